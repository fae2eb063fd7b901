#pragma once

#include <span>

// A function of shared libraries that are opened on first use instead of linked, so a program that
// seldom needs them neither loads them nor maps what they depend on at launch.
//
// The libraries (sonames) are searched in order, each with what it depends on, each opened the
// first time the search reaches it and then kept for the process. Thread-safe. Throws
// std::runtime_error when no library holds `name`.
[[nodiscard]] void* onDemandSymbol(std::span<const char* const> libraries, const char* name);

// Opens `library` (a soname) as the search above would, and keeps it: a later search, or a library
// that depends on it, finds it already loaded. False when it cannot be opened.
bool onDemandOpen(const char* library);

template <class Function>
[[nodiscard]] Function* onDemandFunction(std::span<const char* const> libraries, const char* name) {
    return reinterpret_cast<Function*>(onDemandSymbol(libraries, name));
}

// The function `name`, declared by the library's own header, from `libraries` (a static array of
// sonames): looked up on its first use, then kept. For definitions that stand in for a library's own.
#define VELARIN_ON_DEMAND_FUNCTION(libraries, name)                                                          \
    ([] {                                                                                                    \
        static auto* const resolved = onDemandFunction<decltype(::name)>(libraries, #name);                  \
        return resolved;                                                                                     \
    }())
