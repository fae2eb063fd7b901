#include "shell/MediaModule.h"

#include <cstdio>
#include <cstdlib>

// Defined by media/LinkedMediaModule.cpp in the programs that link the module.
extern "C" MediaModule* velarin_linked_media_module() __attribute__((weak));

MediaModule& installedMediaModule() {
    if (!velarin_linked_media_module) {
        std::fputs("velarin: this program has no media module\n", stderr);
        std::abort();
    }
    return *velarin_linked_media_module();
}
