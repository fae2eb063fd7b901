#include "core/OnDemandLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

void* onDemandSymbol(std::span<const char* const> libraries, const char* name) {
    static std::mutex guard;
    // Open handles by soname; never closed, as looked-up pointers are kept in statics. Never destroyed
    // either: a destructor at exit (a key freed by a static) may be the first to call a function.
    static auto* const opened = new std::map<std::string, void*>;
    const std::lock_guard lock(guard);
    for (const char* library : libraries) {
        void*& handle = (*opened)[library];
        if (!handle) {
            handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        }
        // A handle's lookup covers the library and what it depends on, never the program itself.
        if (handle) {
            if (void* found = dlsym(handle, name)) {
                return found;
            }
        }
    }
    throw std::runtime_error(std::string("shared library function unavailable: ") + name);
}
