#pragma once

namespace net {
class HttpSocket;
}
class QObject;

// The HTTP layer's socket over Qt's: a QTcpSocket, or a QSslSocket with Qt's defaults for TLS.
[[nodiscard]] net::HttpSocket* makeQtHttpSocket(QObject* parent);
