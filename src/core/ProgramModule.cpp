#include "core/ProgramModule.h"

#include "core/OnDemandLibrary.h"

#include <array>
#include <filesystem>
#include <string>

ProgramModuleUnavailable::ProgramModuleUnavailable(const std::string& module)
    : std::runtime_error("program module unavailable: " + module) {}

void* programModuleEntry(const char* fromProgram, const char* entry) {
    // Beside the program, never searched for: the path is the installation's own. Without the
    // program's own path there is no installation to look in, and a relative path would be looked for
    // from the working folder.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) {
        throw ProgramModuleUnavailable(fromProgram);
    }
    const std::string module = (program.parent_path() / fromProgram).lexically_normal();
    const std::array<const char*, 1> file{module.c_str()};
    try {
        // Bound whole on the thread that opens it, not call by call later.
        return onDemandSymbol(file, entry);
    } catch (const std::runtime_error&) {
        throw ProgramModuleUnavailable(module);
    }
}
