/*
 * Sends HTTP/1.1 requests through a connection pool and gives back the whole answer from send(),
 * or a stream as soon as the head is there from open(). Both call start(), which builds the wire
 * bytes, lists the flight in m_inFlight, starts its time-out and queues it in the pool; then they
 * wait for the flight's signals. The list lets invalidateAndCancel() reach running flights, and a
 * flight leaves it on finishing. The session may be destroyed during a wait, so both ask `alive`
 * before they touch a member again.
 */
#include "net/HttpSession.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"
#include "net/HttpConnectionPool.h"
#include "net/HttpFlight.h"
#include "net/HttpRoutes.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <array>

namespace {

bool hasHeader(const QList<HttpSession::Header>& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(), [name](const HttpSession::Header& h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Host as the URL names it, with its port only when the URL gives one.
QByteArray hostField(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // A colon inside the host means an IPv6 address; brackets keep its colons apart from the
    // port's, as in [::1]:8080.
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

QByteArray requestTarget(const QUrl& url) {
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                                   QUrl::FullyEncoded);
    QUrl copy = url;
    // The request line needs a path: a URL with only a host and "?q=1" asks for "/?q=1". Other
    // paths get their dot segments resolved, so "/a/../b" goes out as "/b".
    if (copy.path().isEmpty()) {
        copy.setPath(QStringLiteral("/"));
    } else {
        format |= QUrl::NormalizePathSegments;
    }
    return copy.toEncoded(format);
}

// The request as it goes on the wire: no cookies, no cache, no credentials of ours; the caller's
// headers exactly as given.
QByteArray requestBytes(const HttpSession::Request& request, bool askForCodings,
                        const QList<HttpSession::Header>& extraHeaders) {
    QByteArray bytes = request.method + ' ' + requestTarget(request.url) + " HTTP/1.1\r\n";
    bytes += "Host: " + hostField(request.url) + "\r\n";
    for (const HttpSession::Header& header : request.headers) {
        bytes += header.first + ": " + header.second + "\r\n";
    }
    if (askForCodings) {
        bytes += "Accept-Encoding: gzip, deflate\r\n";
    }
    // These methods state a length even without a body ("Content-Length: 0"), while a GET without
    // one sends no such field. A length given by the caller is kept and not sent twice.
    const bool expectsBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if ((!request.body.isEmpty() || expectsBody) && !hasHeader(request.headers, "Content-Length")) {
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    }
    for (const HttpSession::Header& header : extraHeaders) {
        bytes += header.first + ": " + header.second + "\r\n";
    }
    bytes += "\r\n";
    bytes += request.body;
    return bytes;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the one form a server sends; none otherwise.
std::optional<QDateTime> parseHttpDate(const QByteArray& field) {
    const QString text = QString::fromLatin1(field).trimmed();
    // The fixed length makes the cuts below exact: 5 characters of weekday, comma and space, 20 of
    // date and time, 4 of " GMT". The weekday itself is not compared with the date.
    if (text.size() != 29 || text.mid(3, 2) != QLatin1String(", ") || !text.endsWith(QLatin1String(" GMT"))) {
        return std::nullopt;
    }
    QDateTime date = QDateTime::fromString(text.mid(5, 20), QStringLiteral("dd MMM yyyy HH:mm:ss"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    // The text was read as local time; this keeps the clock reading and only declares it UTC,
    // without converting.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// Appends what has arrived of `flight`'s body; past `maxBodyBytes` the flight fails and the body empties.
void takeBody(const std::shared_ptr<net::HttpFlight>& flight, QByteArray& body, qint64 maxBodyBytes) {
    // The room shrinks with what is already held: a bound of 1000 with 900 taken leaves 100 for
    // this piece.
    if (flight && !flight->readBody(body, maxBodyBytes - body.size())) {
        body = QByteArray();
    }
}

} // namespace

QByteArray HttpSession::Response::header(QByteArrayView name) const {
    for (const Header& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return {};
}

HttpSession::HttpSession(Clock& clock, std::unique_ptr<net::HttpRoutes> routes, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_routes(routes ? std::move(routes) : std::make_unique<net::HttpRoutes>())
    , m_pool(std::make_unique<net::HttpConnectionPool>(m_clock)) {}

// Runs while the members still exist, since each abort() leads back into forget() and m_inFlight.
HttpSession::~HttpSession() {
    invalidateAndCancel();
}

void HttpSession::invalidateAndCancel() {
    // Set before the aborts, so a receiver that reacts to one by calling send() or open() is
    // refused.
    m_invalidated = true;
    // Aborting emits finished, which takes the flight off the list.
    const auto flights = m_inFlight;
    // Walks a copy because forget() erases from m_inFlight during the loop; the copy also keeps
    // each flight alive through its abort().
    for (const auto& flight : flights) {
        flight->abort(net::AbortReason::Invalidated);
    }
}

std::shared_ptr<net::HttpFlight> HttpSession::start(const Request& request) {
    net::HttpRoute route = m_routes->route(request.url);
    // Asking for the codings ourselves means the flight decodes, with its bound.
    const bool decodeBody = !hasHeader(request.headers, "Accept-Encoding");
    net::HttpOutgoing outgoing;
    outgoing.method = request.method;
    outgoing.bytes = requestBytes(request, decodeBody, route.extraHeaders);
    // A POST, or a request marked sendOnce, must not reach the server twice.
    outgoing.resendable = !request.sendOnce && request.method != "POST";
    // Moved last: requestBytes() above still needed the route's extra headers.
    outgoing.route = std::move(route);
    auto flight = std::make_shared<net::HttpFlight>(std::move(outgoing), decodeBody);
    m_inFlight.push_back(flight);
    // Connected before the flight goes to the pool, so an end during that call already takes it
    // off the list. The raw pointer keeps the connection from owning the flight.
    connect(flight.get(), &net::HttpFlight::finished, this, [this, raw = flight.get()] { forget(raw); });
    // The limit starts before the flight is queued, so time spent waiting for a free connection
    // counts too. Without a clock there is no limit.
    if (Clock* clock = m_clock.get()) {
        flight->startTimeout(*clock, request.timeout);
    }
    m_pool->send(flight);
    return flight;
}

void HttpSession::throwIfUnusable(const std::stop_token& token) const {
    async::throwIfCancelled(token);
    if (m_invalidated) {
        throw net::cancelledError();
    }
}

// Compares addresses only and does nothing when the flight is already off the list, so the
// finished signal and the clean-up in send() and open() may both call it.
void HttpSession::forget(const net::HttpFlight* flight) {
    std::erase_if(m_inFlight, [flight](const auto& f) { return f.get() == flight; });
}

QCoro::Task<HttpSession::Response> HttpSession::send(Request request, std::stop_token token) {
    throwIfUnusable(token);
    const async::Staleness alive(this, {});
    // This reference keeps the flight, its head and its unread bytes after finished has taken it
    // off m_inFlight.
    const std::shared_ptr<net::HttpFlight> flight = start(request);

    // The body is taken as it arrives, so its bound is checked on every piece and little is held;
    // past the bound the request fails at once and its connection closes.
    auto body = std::make_shared<QByteArray>();
    const qint64 maxBodyBytes = request.maxBodyBytes;
    // The flight is its own receiver, so bytes are taken even if the session goes. The lambda
    // holds it weakly, or the flight would keep itself alive.
    const QMetaObject::Connection taking = connect(
        flight.get(), &net::HttpFlight::readyRead, flight.get(),
        [body, maxBodyBytes, weak = std::weak_ptr(flight)] { takeBody(weak.lock(), *body, maxBodyBytes); });

    std::optional<Response> response;
    std::exception_ptr failure;
    try {
        // Built before the co_await: g++ 12 destroys a lambda written inside a co_await expression twice.
        async::WaitAwaitable finished(
            token,
            [flight](const std::shared_ptr<async::Waiter>& waiter) {
                // The flight may have ended inside start(); finished is not emitted again for
                // that, so waiting for it would not return.
                if (flight->isFinished()) {
                    waiter->complete();
                    return;
                }
                QObject::connect(flight.get(), &net::HttpFlight::finished, flight.get(),
                                 [weak = std::weak_ptr(waiter)] {
                                     if (auto w = weak.lock()) {
                                         w->complete();
                                     }
                                 });
            },
            [flight] { flight->abort(net::AbortReason::Cancelled); });
        co_await std::move(finished);
        if (!alive.ownerAlive()) {
            throw net::cancelledError();
        }
        // Has to come before failure(): reading the rest can itself fail the flight as too large
        // or undecodable, and whether a coded body is complete is known only after decoding.
        takeBody(flight, *body, maxBodyBytes); // what is left after the last arrival
        if (auto error = flight->failure()) {
            throw *error;
        }
        response.emplace();
        response->status = flight->status();
        response->headers = flight->headers();
        response->body = std::move(*body);
        const Clock* clock = m_clock.get();
        if (const auto date = parseHttpDate(response->header("Date")); date && clock) {
            // Server time minus local time: with 12:00:00 here and a Date of 12:00:05 the offset
            // is 5000 ms. An answer without a readable Date leaves the earlier offset in place.
            m_serverClockOffset = std::chrono::milliseconds(clock->wallNow().msecsTo(*date));
        }
    } catch (...) {
        // Held until the clean-up below has run, which success and failure share.
        failure = std::current_exception();
    }
    QObject::disconnect(taking);
    // Does nothing to a flight that has ended; one still running when the wait threw is ended here
    // and its connection closed.
    flight->abort(net::AbortReason::Cancelled);
    flight->stopTimeout();
    if (alive.ownerAlive()) {
        forget(flight.get());
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*response);
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpSession::open(Request request, std::stop_token token) {
    throwIfUnusable(token);
    const async::Staleness alive(this, {});
    const std::shared_ptr<net::HttpFlight> flight = start(request);

    std::exception_ptr failure;
    try {
        // Shared because the connections are made inside the waiter's callback but must be cut
        // from this coroutine.
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        async::WaitAwaitable head(
            token,
            [flight, connections](const std::shared_ptr<async::Waiter>& waiter) {
                // True also for a flight that ended without a head, so that case does not wait
                // either.
                if (flight->hasHead()) {
                    waiter->complete();
                    return;
                }
                const auto wake = [weak = std::weak_ptr(waiter)] {
                    if (auto w = weak.lock()) {
                        w->complete();
                    }
                };
                (*connections)[0] =
                    QObject::connect(flight.get(), &net::HttpFlight::headReceived, flight.get(), wake);
                (*connections)[1] =
                    QObject::connect(flight.get(), &net::HttpFlight::finished, flight.get(), wake);
            },
            [flight] { flight->abort(net::AbortReason::Cancelled); });
        std::exception_ptr cancelled;
        // Caught here first, so that the two connections are cut after a cancelled wait as well.
        try {
            co_await std::move(head);
        } catch (...) {
            cancelled = std::current_exception();
        }
        for (const QMetaObject::Connection& connection : *connections) {
            QObject::disconnect(connection);
        }
        if (cancelled) {
            std::rethrow_exception(cancelled);
        }
        // The time-out covers only the wait for the head; the stream is given request.timeout for
        // what follows.
        flight->stopTimeout();
        if (!alive.ownerAlive()) {
            throw net::cancelledError();
        }
        // Asked before the status, so a flight ended by us after its head came still throws
        // instead of giving a stream.
        if (auto own = flight->ownFailure()) {
            throw *own;
        }
        if (flight->status() == 0) {
            // Ended before a head: a failure after the head is the stream's to report, when read.
            throw flight->failure().value_or(net::connectionLostError());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failed open() takes the flight off the list. On success a running one stays there
    // until it finishes, so invalidateAndCancel() ends open streams too.
    if (failure) {
        flight->abort(net::AbortReason::Cancelled);
        if (alive.ownerAlive()) {
            forget(flight.get());
        }
        std::rethrow_exception(failure);
    }
    co_return std::unique_ptr<HttpStream>(new HttpStream(m_clock, flight, request.timeout));
}
