// The program's media module when it links it: looked up by the shell (installedMediaModule()).
#include "media/ProductMediaModule.h"

extern "C" MediaModule* velarin_linked_media_module() {
    static ProductMediaModule module;
    return &module;
}
