#include "shell/MediaModule.h"

#include "core/ProgramModule.h"

// The module's entry (media/MediaModuleEntry.cpp): defined in the programs that link the module
// (development tools, tests), looked up in the module's file by the product.
extern "C" MediaModule* velarin_media_module() __attribute__((weak));

MediaModule& installedMediaModule() {
    return programModule(velarin_media_module, VELARIN_MEDIA_MODULE_FROM_PROGRAM, "velarin_media_module");
}
