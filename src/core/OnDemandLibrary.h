#pragma once

#include <span>
#include <type_traits>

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

namespace on_demand_detail {

// What a function of a library that cannot be opened answers: `failure` when given, else empty text
// for a text, else null, zero or nothing. Its callers (the media engine's threads among them) take
// the library's own failure value as they would from the library; nothing is thrown through them.
template <class Function, auto... failure>
struct Unavailable;

template <class Result, class... Arguments, auto... failure>
struct Unavailable<Result(Arguments...), failure...> {
    static Result call(Arguments...) noexcept {
        if constexpr (sizeof...(failure) == 1) {
            return static_cast<Result>((failure, ...));
        } else if constexpr (std::is_same_v<Result, const char*>) {
            return "";
        } else if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }
};

template <class Result, class... Arguments, auto... failure>
struct Unavailable<Result(Arguments...) noexcept, failure...>
    : Unavailable<Result(Arguments...), failure...> {};

template <class Function, auto... failure>
[[nodiscard]] Function* functionOrUnavailable(std::span<const char* const> libraries,
                                              const char* name) noexcept {
    try {
        return onDemandFunction<Function>(libraries, name);
    } catch (...) {
        return &Unavailable<Function, failure...>::call;
    }
}

} // namespace on_demand_detail

// The function `name`, declared by the library's own header, from `libraries` (a static array of
// sonames): looked up on its first use, then kept. For definitions that stand in for a library's own.
// Never throws: when no library holds it, a stand-in answers every call with the library's failure
// value, null, zero or nothing (VELARIN_ON_DEMAND_FUNCTION), or `failure` where zero would read as
// success (VELARIN_ON_DEMAND_FUNCTION_OR).
#define VELARIN_ON_DEMAND_FUNCTION(libraries, name)                                                          \
    ([] {                                                                                                    \
        static auto* const resolved =                                                                        \
            on_demand_detail::functionOrUnavailable<decltype(::name)>(libraries, #name);                     \
        return resolved;                                                                                     \
    }())
#define VELARIN_ON_DEMAND_FUNCTION_OR(libraries, name, failure)                                              \
    ([] {                                                                                                    \
        static auto* const resolved =                                                                        \
            on_demand_detail::functionOrUnavailable<decltype(::name), failure>(libraries, #name);            \
        return resolved;                                                                                     \
    }())
