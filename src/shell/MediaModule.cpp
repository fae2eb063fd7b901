#include "shell/MediaModule.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <dlfcn.h>

// Defined by media/LinkedMediaModule.cpp in the programs that link the module (development tools,
// tests); the product opens its file instead.
extern "C" MediaModule* velarin_linked_media_module() __attribute__((weak));

namespace {

MediaModule* openInstalledModule() {
    if (velarin_linked_media_module) {
        return velarin_linked_media_module();
    }
    // Beside the program, never searched for: the path is the installation's own.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path module =
        (program.parent_path() / VELARIN_MEDIA_MODULE_FROM_PROGRAM).lexically_normal();
    // Bound whole on the thread that opens it (the warm-up's), not call by call later.
    void* const handle = error ? nullptr : dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    using Entry = MediaModule* (*)();
    const auto entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "velarin_media_module")) : nullptr;
    MediaModule* const opened = entry ? entry() : nullptr;
    if (!opened) {
        const char* const reason = dlerror();
        std::fprintf(stderr, "velarin: cannot open %s: %s\n", module.c_str(),
                     reason ? reason : "no media module");
        std::abort();
    }
    return opened;
}

} // namespace

MediaModule& installedMediaModule() {
    static std::once_flag opened;
    static MediaModule* module = nullptr;
    std::call_once(opened, [] { module = openInstalledModule(); });
    return *module;
}
