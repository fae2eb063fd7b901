#include "core/OnDemandLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}

// The handle of `library`, opened on the first call; null when it cannot be opened. Under guard().
void* handleOf(const char* library) {
    // Open handles by soname; never closed, as looked-up pointers are kept in statics. Never destroyed
    // either: a destructor at exit (a key freed by a static) may be the first to call a function.
    static auto* const opened = new std::map<std::string, void*>;
    void*& handle = (*opened)[library];
    if (!handle) {
        handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    }
    return handle;
}

} // namespace

bool onDemandOpen(const char* library) {
    const std::lock_guard lock(guard());
    return handleOf(library) != nullptr;
}

void* onDemandSymbol(std::span<const char* const> libraries, const char* name) {
    const std::lock_guard lock(guard());
    for (const char* library : libraries) {
        // A handle's lookup covers the library and what it depends on, never the program itself.
        if (void* handle = handleOf(library)) {
            if (void* found = dlsym(handle, name)) {
                return found;
            }
        }
    }
    throw std::runtime_error(std::string("shared library function unavailable: ") + name);
}
