#pragma once

#include <stdexcept>
#include <string>

// A module of the program that cannot be opened (missing, unloadable, or without its entry). The
// feature that needed it fails with its own error; the program goes on.
class ProgramModuleUnavailable final : public std::runtime_error {
public:
    explicit ProgramModuleUnavailable(const std::string& module);
};

// The entry `entry` (an `extern "C"` function taking nothing) of a module of the program's own
// installation: the file `fromProgram`, relative to the program's folder, opened the first time and
// kept for the process. Thread-safe. Throws ProgramModuleUnavailable when the module cannot be opened
// (tried again at the next call).
[[nodiscard]] void* programModuleEntry(const char* fromProgram, const char* entry);

// The program's module: the one linked into it when it links one (`linked`, the entry's weak
// declaration: development tools and tests), else the module file installed beside it, opened as
// above the first time. Thread-safe; throws ProgramModuleUnavailable as above.
template <class Module>
[[nodiscard]] Module& programModule(Module* (*linked)(), const char* fromProgram, const char* entry) {
    if (linked) {
        return *linked();
    }
    static Module& opened = *reinterpret_cast<Module* (*)()>(programModuleEntry(fromProgram, entry))();
    return opened;
}
