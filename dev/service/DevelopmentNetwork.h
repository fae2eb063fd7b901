#pragma once

#include "net/HttpRoutes.h"

#include <QList>
#include <QUrl>

namespace devservice {

class DevelopmentService;

// The routes tests and velarin-dev hand to the product: requests to `origin` (same scheme, host and
// port) go to the fake service instead, over plain HTTP, with path and query exactly as the product
// built them; every other URL is left alone, so a request to a wrong host still goes where it says
// (and fails). Rewritten requests carry DevelopmentService::kClientRequestHeader, which the development
// service strips before recording.
//
// Nothing of the session's policy (redirects, cookies, cache) lives here: the product must hold to it
// by itself, and tests see it if it does not.
class DevelopmentNetwork final : public net::HttpRoutes {
public:
    DevelopmentNetwork(const QUrl& origin, quint16 port);
    DevelopmentNetwork(const QUrl& origin, const DevelopmentService& fake);

    // Where a request for `url` is sent.
    [[nodiscard]] QUrl rewritten(const QUrl& url) const;
    // Every URL the product asked for, in order, before any rewrite (including other hosts).
    [[nodiscard]] const QList<QUrl>& requestedUrls() const { return m_requestedUrls; }

    [[nodiscard]] net::HttpRoute route(const QUrl& url) override;

private:
    QUrl m_origin;
    quint16 m_port;
    QList<QUrl> m_requestedUrls;
};

} // namespace devservice
