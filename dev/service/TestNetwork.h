#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace devservice {

class FakeService;

// The networking object tests and velarin-dev hand to the product: requests to `origin` (same scheme, host
// and port) go to the fake service instead, with path and query exactly as the product built them; every
// other URL is left alone, so a request to a wrong host still goes where it says (and fails). Rewritten
// requests carry FakeService::kClientRequestHeader, which the fake strips before recording.
//
// Manager settings stay Qt's defaults: whatever the product needs (redirect policy, no cookies, no
// cache) it must set on its requests itself, and tests see it if it does not.
class TestNetwork final : public QNetworkAccessManager {
    Q_OBJECT
public:
    // Request attribute holding the URL the product asked for, before any rewrite.
    static constexpr auto kOriginalUrlAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x7e57);

    TestNetwork(const QUrl& origin, quint16 port, QObject* parent = nullptr);
    TestNetwork(const QUrl& origin, const FakeService& fake, QObject* parent = nullptr);

    // Where a request for `url` is sent.
    [[nodiscard]] QUrl rewritten(const QUrl& url) const;
    // Every URL the product asked for, in order, before any rewrite (including other hosts).
    [[nodiscard]] const QList<QUrl>& requestedUrls() const { return m_requestedUrls; }
    // The URL the product asked for on `reply`.
    [[nodiscard]] static QUrl originalUrl(const QNetworkReply& reply);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QUrl m_origin;
    quint16 m_port;
    QList<QUrl> m_requestedUrls;
};

} // namespace devservice
