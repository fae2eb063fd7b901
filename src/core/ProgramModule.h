#pragma once

// The entry `entry` (an `extern "C"` function taking nothing) of a module of the program's own
// installation: the file `fromProgram`, relative to the program's folder, opened the first time and
// kept for the process. Thread-safe. A module that cannot be opened ends the program with the
// loader's reason, as a missing library would at launch.
[[nodiscard]] void* programModuleEntry(const char* fromProgram, const char* entry);

template <class Module>
[[nodiscard]] Module& openProgramModule(const char* fromProgram, const char* entry) {
    return *reinterpret_cast<Module* (*)()>(programModuleEntry(fromProgram, entry))();
}
