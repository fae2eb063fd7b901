#include "net/NetworkModule.h"

#include "core/ProgramModule.h"

// The module's entry (network/NetworkModuleEntry.cpp): defined in the programs that link the module
// (development tools, tests), looked up in the module's file by the product.
extern "C" NetworkModule* velarin_network_module() __attribute__((weak));

NetworkModule& installedNetworkModule() {
    return programModule(velarin_network_module, VELARIN_NETWORK_MODULE_FROM_PROGRAM,
                         "velarin_network_module");
}
