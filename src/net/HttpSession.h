#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;

// The HTTP session of one account: no cookies, no cache, redirects never followed (a 3xx answer is
// the result), no authentication prompts. Time-outs run on the injected clock and surface as a
// time-out UrlError; a stopped token surfaces as CancellationError; invalidateAndCancel() aborts
// everything in flight.
class HttpSession final : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QUrl url;
        QByteArray method = "GET";
        QList<Header> headers;
        QByteArray body;
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
    };

    struct Response {
        int status = 0; // 0 when the answer was not an HTTP answer
        QList<Header> headers;
        QByteArray body;
        // Case-insensitive lookup; empty when absent.
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
    };

    // Takes ownership of `manager` when given (tests route the service origin to a local fake);
    // otherwise makes its own. Either way the manager is configured as above.
    explicit HttpSession(Clock& clock, std::unique_ptr<QNetworkAccessManager> manager = nullptr,
                         QObject* parent = nullptr);
    ~HttpSession() override;

    // Throws UrlError for transport failures, CancellationError when `token` is stopped.
    [[nodiscard]] QCoro::Task<Response> send(Request request, std::stop_token token);

    // Aborts every request in flight (each awaiting coroutine resumes) and refuses new ones.
    void invalidateAndCancel();
    [[nodiscard]] bool isInvalidated() const { return m_invalidated; }
    [[nodiscard]] int requestsInFlight() const { return static_cast<int>(m_inFlight.size()); }

private:
    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QList<QPointer<QNetworkReply>> m_inFlight;
    bool m_invalidated = false;
};
