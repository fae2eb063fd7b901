#pragma once

#include "core/Clock.h"
#include "net/HttpRoutes.h"
#include "net/HttpStream.h"
#include "net/RequestTimeout.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace net {
class HttpConnectionPool;
class HttpFlight;
} // namespace net

// The HTTP session of one account: no cookies, no cache, redirects never followed (a 3xx answer is
// the result), no authentication prompts. Time-outs run on the injected clock and surface as a
// time-out UrlError; a stopped token surfaces as CancellationError; invalidateAndCancel() aborts
// everything in flight. A time-out or a cancel drops the connection of that request, so nothing of
// its answer is read afterwards and no later request waits behind it.
//
// Its HTTP/1.1 transport runs on this thread's event loop and never blocks: an answer's head is
// bounded in size (64 KiB, 100 fields) and, once begun, in time (10 s); past a bound the request fails
// and its connection closes, so one hostile answer never holds the session's other requests. A kept
// connection is reused only while the server has not ended it and for at most 4 s of idleness, and a
// request that meets a reused connection's end before any byte of it was written goes out again,
// once, on a fresh connection (POST included: the server cannot have seen it).
class HttpSession final : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QUrl url;
        QByteArray method = "GET";
        QList<Header> headers;
        QByteArray body;
        std::chrono::milliseconds timeout = kRequestTimeout;
        // send() fails as a lost connection, at once, when the body grows past this.
        qint64 maxBodyBytes = qint64(8) * 1024 * 1024;
        // Goes out at most once: a connection that closes before the answer fails the request as a
        // lost connection instead of letting the network layer send it again. Always so for POST.
        bool sendOnce = false;
    };

    struct Response {
        int status = 0;        // 0 when the answer was not an HTTP answer
        QList<Header> headers; // as they came
        QByteArray body;       // decoded when it came as gzip or deflate
        // Case-insensitive lookup; empty when absent.
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
    };

    // `routes` chooses where each request connects (tests send the service origin to a local fake);
    // without it every request goes where its URL says.
    explicit HttpSession(Clock& clock, std::unique_ptr<net::HttpRoutes> routes = nullptr,
                         QObject* parent = nullptr);
    ~HttpSession() override;

    // The whole answer. Throws UrlError for transport failures (an answer cut after its head, or one
    // whose body does not decode, included: an HTTP error status is an answer, never a failure),
    // CancellationError when `token` is stopped.
    [[nodiscard]] QCoro::Task<Response> send(Request request, std::stop_token token);

    // Starts the request and resumes once the head has arrived (the request's time-out bounds the
    // wait for the head). Transport failures before the head throw UrlError as send() does; a stopped
    // token throws CancellationError and aborts the request. maxBodyBytes does not apply.
    [[nodiscard]] QCoro::Task<std::unique_ptr<HttpStream>> open(Request request, std::stop_token token);

    // Aborts every request in flight, streams included (each awaiting coroutine resumes), and
    // refuses new ones.
    void invalidateAndCancel();
    [[nodiscard]] bool isInvalidated() const { return m_invalidated; }
    // Requests whose answer has not ended yet, open streams included.
    [[nodiscard]] int requestsInFlight() const { return static_cast<int>(m_inFlight.size()); }
    // How far the server's clock ran ahead of the clock's wall time (negative: behind), from the
    // "Date" field of the latest whole answer that carried a valid one; none before any.
    [[nodiscard]] std::optional<std::chrono::milliseconds> serverClockOffset() const {
        return m_serverClockOffset;
    }

private:
    std::shared_ptr<net::HttpFlight> start(const Request& request);
    void forget(const net::HttpFlight* flight);
    // A stopped token or an invalidated session ends a request before it goes out.
    void throwIfUnusable(const std::stop_token& token) const;

    // Requests of tasks that outlived the session's owner end without the clock once it is gone.
    ClockRef m_clock;
    std::unique_ptr<net::HttpRoutes> m_routes;
    std::unique_ptr<net::HttpConnectionPool> m_pool;
    std::vector<std::shared_ptr<net::HttpFlight>> m_inFlight;
    bool m_invalidated = false;
    std::optional<std::chrono::milliseconds> m_serverClockOffset;
};
