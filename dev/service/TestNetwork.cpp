#include "dev/service/TestNetwork.h"

#include "dev/service/FakeService.h"

#include <QNetworkReply>

#include <atomic>

namespace devservice {

TestNetwork::TestNetwork(const QUrl& origin, quint16 port, QObject* parent)
    : QNetworkAccessManager(parent)
    , m_origin(origin)
    , m_port(port) {}

TestNetwork::TestNetwork(const QUrl& origin, const FakeService& fake, QObject* parent)
    : TestNetwork(origin, fake.port(), parent) {}

QUrl TestNetwork::rewritten(const QUrl& url) const {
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

QUrl TestNetwork::originalUrl(const QNetworkReply& reply) {
    return reply.request().attribute(kOriginalUrlAttribute).toUrl();
}

QNetworkReply* TestNetwork::createRequest(Operation op, const QNetworkRequest& request,
                                          QIODevice* outgoingData) {
    m_requestedUrls.append(request.url());
    QNetworkRequest local = request;
    local.setAttribute(kOriginalUrlAttribute, request.url());
    local.setUrl(rewritten(request.url()));
    if (local.url() != request.url()) {
        // Process-wide, so that two managers talking to one fake never share a mark.
        static std::atomic<quint64> serial = 0;
        local.setRawHeader(FakeService::kClientRequestHeader, QByteArray::number(++serial));
    }
    return QNetworkAccessManager::createRequest(op, local, outgoingData);
}

} // namespace devservice
