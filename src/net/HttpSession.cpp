#include "net/HttpSession.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "net/HttpFlight.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <array>

namespace {

// Qt holds at most this much of an answer that we have not read yet; past it, it stops reading the
// socket (and the server's sending stalls), so a fast server cannot fill memory behind our back.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// Qt runs all HTTP/1 requests of one manager on one thread, and that thread reads an answer's head
// byte by byte, straight from the socket, for as long as bytes keep coming: a head that never ends
// holds the thread, so no other request of the manager starts, and no abort closes that connection.
// A healthy thread takes a request up within milliseconds (it starts connecting or writes it), so a
// request with no such sign after this long means the thread is held: the session goes on with a
// fresh manager and moves the requests that never left to it. Long enough for a busy machine and
// for a request queued while all of a host's connections are busy (then the move only costs a new
// connection).
constexpr auto kPickUpBound = std::chrono::seconds(10);

// Stores nothing and hands out nothing.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The body of a request that must go out once. Qt sends again by itself a request whose connection
// closed before the answer (a kept-alive one or a fresh one), POSTs included, but only after
// rewinding its body: this body cannot be rewound, so Qt fails the request instead
// (ContentReSendError), and the caller sees a lost connection. Qt only streams from our device, and
// so asks it to rewind, when it may not buffer the body and knows its length.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray bytes, QObject* parent)
        : QIODevice(parent)
        , m_bytes(std::move(bytes)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read == m_bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_read);
        std::copy_n(m_bytes.constData() + m_read, n, data);
        m_read += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_read = 0;
};

QNetworkRequest networkRequest(const HttpSession::Request& request) {
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setTransferTimeout(0);
    for (const HttpSession::Header& header : request.headers) {
        networkRequest.setRawHeader(header.first, header.second);
    }
    return networkRequest;
}

std::unique_ptr<QNetworkAccessManager> plainManager() {
    return std::make_unique<QNetworkAccessManager>();
}

std::chrono::milliseconds remaining(const Clock& clock, Clock::Duration deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()));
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

HttpSession::HttpSession(Clock& clock, std::unique_ptr<QNetworkAccessManager> manager, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_makeManager(manager ? ManagerFactory() : ManagerFactory(plainManager))
    , m_manager(manager ? std::move(manager) : plainManager()) {
    configure(*m_manager);
}

HttpSession::HttpSession(Clock& clock, ManagerFactory makeManager, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_makeManager(std::move(makeManager))
    , m_manager(m_makeManager()) {
    configure(*m_manager);
}

HttpSession::~HttpSession() {
    invalidateAndCancel();
}

void HttpSession::configure(QNetworkAccessManager& manager) {
    manager.setCookieJar(new NoCookieJar(&manager));
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false);
    manager.setAutoDeleteReplies(false);
    manager.setTransferTimeout(0);
}

void HttpSession::invalidateAndCancel() {
    m_invalidated = true;
    // Aborting emits finished, which takes the flight off the list.
    const auto flights = m_inFlight;
    for (const auto& flight : flights) {
        flight->abort(net::AbortReason::Invalidated);
    }
}

std::shared_ptr<net::HttpFlight> HttpSession::start(const Request& request,
                                                    std::chrono::milliseconds timeout) {
    QNetworkRequest outgoing = networkRequest(request);
    // Asking for the codings ourselves keeps Qt from decoding: the flight decodes, with its bound.
    const bool decodeBody = !outgoing.hasRawHeader("Accept-Encoding");
    if (decodeBody) {
        outgoing.setRawHeader("Accept-Encoding", "gzip, deflate");
    }
    QNetworkReply* reply = nullptr;
    if (request.sendOnce || request.method == "POST") {
        outgoing.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        auto* body = new OneShotBody(request.body, nullptr);
        reply = m_manager->sendCustomRequest(outgoing, request.method, body);
        body->setParent(reply);
    } else if (request.body.isEmpty()) {
        // Without a body no upload device is made at all.
        reply = m_manager->sendCustomRequest(outgoing, request.method);
    } else {
        reply = m_manager->sendCustomRequest(outgoing, request.method, request.body);
    }
    // Set before the request leaves (Qt starts it from the event loop).
    reply->setReadBufferSize(kReadBufferBytes);
    auto flight = std::make_shared<net::HttpFlight>(reply, decodeBody);
    m_inFlight.push_back(flight);
    connect(reply, &QNetworkReply::finished, this, [this, raw = flight.get()] { forget(raw); });
    flight->startTimeout(m_clock, timeout);
    if (m_makeManager) {
        flight->watchPickUp(m_clock, kPickUpBound, [self = QPointer(this), manager = m_manager.get()] {
            if (self) {
                self->leaveHeldManager(manager);
            }
        });
    }
    return flight;
}

void HttpSession::leaveHeldManager(QNetworkAccessManager* held) {
    if (m_invalidated) {
        return;
    }
    if (held == m_manager.get()) {
        // Not deleted: its destructor waits for the held thread.
        m_heldManagers.push_back(std::move(m_manager));
        m_manager = m_makeManager();
        configure(*m_manager);
    }
    // Requests the held thread never took up never left: they go out again on the fresh manager.
    const auto flights = m_inFlight;
    for (const auto& flight : flights) {
        if (flight->reply() && flight->reply()->manager() == held && !flight->isPickedUp()) {
            flight->fail(net::AbortReason::Moved);
        }
    }
}

void HttpSession::throwIfUnusable(const std::stop_token& token) const {
    async::throwIfCancelled(token);
    if (m_invalidated) {
        throw net::cancelledError();
    }
}

void HttpSession::release(const QPointer<HttpSession>& session, const net::HttpFlight& flight,
                          const QPointer<QNetworkReply>& reply) {
    if (session) {
        session->forget(&flight);
    }
    if (reply) {
        reply->deleteLater();
    }
}

void HttpSession::forget(const net::HttpFlight* flight) {
    std::erase_if(m_inFlight, [flight](const auto& f) { return f.get() == flight; });
}

QCoro::Task<HttpSession::Response> HttpSession::send(Request request, std::stop_token token) {
    throwIfUnusable(token);
    QPointer<HttpSession> self(this);
    const Clock::Duration deadline = m_clock.now() + request.timeout;
    for (;;) {
        const std::shared_ptr<net::HttpFlight> flight = start(request, remaining(m_clock, deadline));
        QNetworkReply* const reply = flight->reply();
        const QPointer<QNetworkReply> guarded(reply);

        // The body is taken as it arrives, so its bound is checked on every piece and Qt's buffer stays
        // small; past the bound the reply is aborted at once.
        auto body = std::make_shared<QByteArray>();
        const qint64 maxBodyBytes = request.maxBodyBytes;
        const auto take = [body, maxBodyBytes, weak = std::weak_ptr(flight)] {
            if (auto f = weak.lock(); f && !f->readBody(*body, maxBodyBytes - body->size())) {
                *body = QByteArray();
            }
        };
        connect(reply, &QNetworkReply::readyRead, reply, take);

        std::optional<Response> response;
        std::exception_ptr failure;
        bool moved = false;
        try {
            // Built before the co_await: g++ 12 destroys a lambda written inside a co_await expression twice.
            async::WaitAwaitable finished(
                token,
                [reply](const std::shared_ptr<async::Waiter>& waiter) {
                    if (reply->isFinished()) {
                        waiter->complete();
                        return;
                    }
                    QObject::connect(reply, &QNetworkReply::finished, reply, [weak = std::weak_ptr(waiter)] {
                        if (auto w = weak.lock()) {
                            w->complete();
                        }
                    });
                },
                [flight] { flight->abort(net::AbortReason::Cancelled); });
            co_await std::move(finished);
            if (!self) {
                throw net::cancelledError();
            }
            moved = flight->reason() == net::AbortReason::Moved;
            if (!moved) {
                take(); // what is left after the last readyRead
                if (auto error = flight->failure()) {
                    throw *error;
                }
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                response.emplace();
                response->status = status.isValid() ? status.toInt() : 0; // 0: an answer that is not HTTP
                response->headers = reply->rawHeaderPairs();
                response->body = std::move(*body);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The reply is deleted only now that nothing awaits it.
        flight->stopTimeout();
        release(self, *flight, guarded);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (!moved) {
            co_return std::move(*response);
        }
        throwIfUnusable(token);
    }
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpSession::open(Request request, std::stop_token token) {
    throwIfUnusable(token);
    QPointer<HttpSession> self(this);
    const Clock::Duration deadline = m_clock.now() + request.timeout;
    for (;;) {
        const std::shared_ptr<net::HttpFlight> flight = start(request, remaining(m_clock, deadline));
        QNetworkReply* const reply = flight->reply();
        const QPointer<QNetworkReply> guarded(reply);

        std::exception_ptr failure;
        bool moved = false;
        try {
            auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
            async::WaitAwaitable head(
                token,
                [flight, reply, connections](const std::shared_ptr<async::Waiter>& waiter) {
                    if (flight->hasHead()) {
                        waiter->complete();
                        return;
                    }
                    const auto wake = [weakFlight = std::weak_ptr(flight), weak = std::weak_ptr(waiter)] {
                        const auto f = weakFlight.lock();
                        if (auto w = weak.lock(); w && f && f->hasHead()) {
                            w->complete();
                        }
                    };
                    (*connections)[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake);
                    (*connections)[1] = QObject::connect(reply, &QNetworkReply::finished, reply, wake);
                },
                [flight] { flight->abort(net::AbortReason::Cancelled); });
            std::exception_ptr cancelled;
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
            flight->stopTimeout();
            if (!self) {
                throw net::cancelledError();
            }
            moved = flight->reason() == net::AbortReason::Moved;
            if (moved) {
                // Not a failure: the request goes out again below.
            } else if (auto own = flight->ownFailure()) {
                throw *own;
            } else if (reply->isFinished() &&
                       !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                // A failure after the head is the stream's to report, when it is read.
                if (auto error = flight->failure()) {
                    throw *error;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || moved) {
            flight->abort(net::AbortReason::Cancelled);
            release(self, *flight, guarded);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (!moved) {
            co_return std::unique_ptr<HttpStream>(new HttpStream(m_clock, flight, request.timeout));
        }
        throwIfUnusable(token);
    }
}
