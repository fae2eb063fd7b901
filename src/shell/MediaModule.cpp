#include "shell/MediaModule.h"

#include "core/OnDemandLibrary.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// The module's entry (media/MediaModuleEntry.cpp): defined in the programs that link the module
// (development tools, tests), looked up in the module's file by the product.
extern "C" MediaModule* velarin_media_module() __attribute__((weak));

namespace {

MediaModule& openInstalledModule() {
    // Beside the program, never searched for: the path is the installation's own.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string module = (program.parent_path() / VELARIN_MEDIA_MODULE_FROM_PROGRAM).lexically_normal();
    const std::array<const char*, 1> file{module.c_str()};
    try {
        // Bound whole on the thread that opens it (the warm-up's), not call by call later.
        return *onDemandFunction<MediaModule*()>(file, "velarin_media_module")();
    } catch (const std::runtime_error&) {
        const char* const reason = dlerror();
        std::fprintf(stderr, "velarin: cannot open %s: %s\n", module.c_str(),
                     reason ? reason : "no media module");
        std::abort();
    }
}

} // namespace

MediaModule& installedMediaModule() {
    if (velarin_media_module) {
        return *velarin_media_module();
    }
    static MediaModule& module = openInstalledModule();
    return module;
}
