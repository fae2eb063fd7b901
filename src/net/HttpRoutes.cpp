/*
 * Turns a URL into host, port and TLS flag; without a port, https gets 443 and any other scheme
 * 80.
 */
#include "net/HttpRoutes.h"

#include <QUrl>

namespace net {

HttpRoute directRoute(const QUrl& url) {
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    HttpRoute route;
    route.host = url.host();
    route.tls = tls;
    route.port = static_cast<quint16>(url.port(tls ? 443 : 80));
    return route;
}

HttpRoute HttpRoutes::route(const QUrl& url) {
    return directRoute(url);
}

} // namespace net
