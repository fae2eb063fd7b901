#include "dev/service/DevelopmentNetwork.h"

#include "dev/service/DevelopmentService.h"

#include <atomic>

namespace devservice {

DevelopmentNetwork::DevelopmentNetwork(const QUrl& origin, quint16 port)
    : m_origin(origin)
    , m_port(port) {}

DevelopmentNetwork::DevelopmentNetwork(const QUrl& origin, const DevelopmentService& fake)
    : DevelopmentNetwork(origin, fake.port()) {}

QUrl DevelopmentNetwork::rewritten(const QUrl& url) const {
    if (url.scheme() != m_origin.scheme() || url.host() != m_origin.host() || url.port() != m_origin.port()) {
        return url;
    }
    // Only scheme and authority change; QUrl keeps path and query in their encoded form as given.
    QUrl local = url;
    local.setScheme(QStringLiteral("http"));
    local.setHost(QStringLiteral("127.0.0.1"));
    local.setPort(m_port);
    return local;
}

net::HttpRoute DevelopmentNetwork::route(const QUrl& url) {
    m_requestedUrls.append(url);
    const QUrl local = rewritten(url);
    net::HttpRoute route = net::directRoute(local);
    if (local != url) {
        // Process-wide, so that two sessions talking to one fake never share a mark. A request the
        // session sends again carries the same mark.
        static std::atomic<quint64> serial = 0;
        route.extraHeaders.append({DevelopmentService::kClientRequestHeader, QByteArray::number(++serial)});
    }
    return route;
}

} // namespace devservice
