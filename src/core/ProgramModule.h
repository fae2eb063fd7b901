#pragma once

// The entry `entry` (an `extern "C"` function taking nothing) of a module of the program's own
// installation: the file `fromProgram`, relative to the program's folder, opened the first time and
// kept for the process. Thread-safe. A module that cannot be opened ends the program with the
// loader's reason, as a missing library would at launch.
[[nodiscard]] void* programModuleEntry(const char* fromProgram, const char* entry);

// The program's module: the one linked into it when it links one (`linked`, the entry's weak
// declaration: development tools and tests), else the module file installed beside it, opened as
// above the first time. Thread-safe.
template <class Module>
[[nodiscard]] Module& programModule(Module* (*linked)(), const char* fromProgram, const char* entry) {
    if (linked) {
        return *linked();
    }
    static Module& opened = *reinterpret_cast<Module* (*)()>(programModuleEntry(fromProgram, entry))();
    return opened;
}
