// The module's one entry: looked up by name in the module's file, or linked into the programs that
// carry the module themselves (shell/MediaModule.cpp).
#include "media/ProductMediaModule.h"

extern "C" __attribute__((visibility("default"))) MediaModule* velarin_media_module() {
    static ProductMediaModule module;
    return &module;
}
