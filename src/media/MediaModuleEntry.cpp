// The module file's one entry, looked up by name when the program opens it.
#include "media/ProductMediaModule.h"

extern "C" __attribute__((visibility("default"))) MediaModule* velarin_media_module() {
    static ProductMediaModule module;
    return &module;
}
