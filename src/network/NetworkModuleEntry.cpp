// The module's one entry: looked up by name in the module's file, or linked into the programs that
// carry the module themselves (net/NetworkModule.cpp).
#include "net/NetworkModule.h"
#include "network/QtHttpSocket.h"

namespace {

class ProductNetworkModule final : public NetworkModule {
public:
    net::HttpSocket* makeHttpSocket(QObject* parent) override { return makeQtHttpSocket(parent); }
};

} // namespace

extern "C" __attribute__((visibility("default"))) NetworkModule* velarin_network_module() {
    static ProductNetworkModule module;
    return &module;
}
