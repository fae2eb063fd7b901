#include "core/ProgramModule.h"

#include "core/OnDemandLibrary.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

void* programModuleEntry(const char* fromProgram, const char* entry) {
    // Beside the program, never searched for: the path is the installation's own.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string module = (program.parent_path() / fromProgram).lexically_normal();
    const std::array<const char*, 1> file{module.c_str()};
    try {
        // Bound whole on the thread that opens it, not call by call later.
        return onDemandSymbol(file, entry);
    } catch (const std::runtime_error&) {
        const char* const reason = dlerror();
        std::fprintf(stderr, "velarin: cannot open %s: %s\n", module.c_str(), reason ? reason : entry);
        std::abort();
    }
}
