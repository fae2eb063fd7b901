#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QUrl;

namespace net {

// Where the session connects for one request, and what it adds to it on the way.
struct HttpRoute {
    QString host;
    quint16 port = 0;
    bool tls = false;
    // Sent after the request's own headers.
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    // Requests with equal targets share one pool of connections.
    [[nodiscard]] bool sameTarget(const HttpRoute& other) const {
        return host == other.host && port == other.port && tls == other.tls;
    }
};

// Chooses the connection target of each request. The plain one connects where the URL says (TLS for
// https); tests and the development launcher send the service origin to a local fake instead.
class HttpRoutes {
public:
    virtual ~HttpRoutes() = default;
    // Asked once per request of the session, before it first goes out.
    [[nodiscard]] virtual HttpRoute route(const QUrl& url);
};

// The target a URL names by itself.
[[nodiscard]] HttpRoute directRoute(const QUrl& url);

} // namespace net
