#pragma once

class QObject;

namespace net {
class HttpSocket;
}

// What reaches the network through Qt's socket library (with its TLS, Kerberos and proxy libraries):
// built as a module of its own, so that a launch neither maps nor binds those libraries. The HTTP
// layer asks for it with its first connection, which comes after the first window.
class NetworkModule {
public:
    virtual ~NetworkModule() = default;

    [[nodiscard]] virtual net::HttpSocket* makeHttpSocket(QObject* parent) = 0;
};

// The program's own network module: the one linked into it when it links one (development tools and
// tests), else the module file installed beside it, opened the first time and kept for the process.
// Thread-safe. Throws ProgramModuleUnavailable (core/ProgramModule.h) when the module cannot be
// opened: the connection that asked fails as one that cannot reach its server.
[[nodiscard]] NetworkModule& installedNetworkModule();
