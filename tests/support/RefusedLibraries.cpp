// Loaded first (LD_PRELOAD) into a process whose test makes shared libraries missing: dlopen() of a
// library named in VELARIN_TEST_REFUSED_LIBRARIES (sonames separated by ':') fails as it would for a
// library that is not installed. Everything else is opened as usual.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

bool refused(const char* file) {
    const char* const list = std::getenv("VELARIN_TEST_REFUSED_LIBRARIES");
    if (!list || !file) {
        return false;
    }
    const char* const name = std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file;
    const std::size_t length = std::strlen(name);
    for (const char* entry = list; *entry;) {
        const char* const end = std::strchr(entry, ':');
        const std::size_t size = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        if (size == length && std::strncmp(entry, name, size) == 0) {
            return true;
        }
        if (!end) {
            break;
        }
        entry = end + 1;
    }
    return false;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (refused(file)) {
        return nullptr;
    }
    return real(file, mode);
}
