#include "net/HttpSession.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Stores nothing and hands out nothing.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

enum class AbortReason { None, TimedOut, Invalidated, Cancelled };

struct Flight {
    AbortReason reason = AbortReason::None;
    std::stop_source timeout;
};

QString timedOutDescription() {
    return QStringLiteral("Время ожидания запроса истекло.");
}

QString cancelledDescription() {
    return QNetworkAccessManager::tr("Operation canceled");
}

// Aborts the reply when it outlives its time; ends quietly when the flight stops the watch.
QCoro::Task<void> watchTimeout(Clock& clock, std::chrono::milliseconds after, std::shared_ptr<Flight> flight,
                               QPointer<QNetworkReply> reply) {
    bool cancelled = false;
    try {
        co_await clock.sleep(after, flight->timeout.get_token());
    } catch (const CancellationError&) {
        cancelled = true;
    }
    if (!cancelled && reply && reply->isRunning() && flight->reason == AbortReason::None) {
        flight->reason = AbortReason::TimedOut;
        reply->abort();
    }
}

UrlError transportError(const QNetworkReply& reply, AbortReason reason) {
    switch (reason) {
    case AbortReason::TimedOut:
        return UrlError(UrlError::kTimedOutCode, timedOutDescription());
    case AbortReason::Invalidated:
    case AbortReason::Cancelled:
        return UrlError(UrlError::kCancelledCode, cancelledDescription());
    case AbortReason::None:
        break;
    }
    switch (reply.error()) {
    case QNetworkReply::RemoteHostClosedError:
        return UrlError(UrlError::kNetworkConnectionLostCode, reply.errorString());
    case QNetworkReply::TimeoutError:
        return UrlError(UrlError::kTimedOutCode, reply.errorString());
    case QNetworkReply::OperationCanceledError:
        return UrlError(UrlError::kCancelledCode, reply.errorString());
    default:
        return UrlError(static_cast<int>(reply.error()), reply.errorString());
    }
}

// The session may be gone by now (its manager then took the reply along).
HttpSession::Response readResponse(const QPointer<HttpSession>& self, const QPointer<QNetworkReply>& reply,
                                   Flight& flight) {
    if (!self || !reply) {
        throw UrlError(UrlError::kCancelledCode, cancelledDescription());
    }
    if (reply->property("velarinInvalidated").toBool() && flight.reason == AbortReason::None) {
        flight.reason = AbortReason::Invalidated;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (flight.reason != AbortReason::None ||
        (!status.isValid() && reply->error() != QNetworkReply::NoError)) {
        throw transportError(*reply, flight.reason);
    }
    HttpSession::Response response;
    response.status = status.isValid() ? status.toInt() : 0; // 0: an answer that is not HTTP
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    return response;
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
    , m_manager(manager ? std::move(manager) : std::make_unique<QNetworkAccessManager>()) {
    m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setStrictTransportSecurityEnabled(false);
    m_manager->setAutoDeleteReplies(false);
    m_manager->setTransferTimeout(0);
}

HttpSession::~HttpSession() {
    invalidateAndCancel();
}

void HttpSession::invalidateAndCancel() {
    m_invalidated = true;
    const auto flights = m_inFlight;
    for (const QPointer<QNetworkReply>& reply : flights) {
        if (reply && reply->isRunning()) {
            reply->setProperty("velarinInvalidated", true);
            reply->abort();
        }
    }
}

QCoro::Task<HttpSession::Response> HttpSession::send(Request request, std::stop_token token) {
    async::throwIfCancelled(token);
    if (m_invalidated) {
        throw UrlError(UrlError::kCancelledCode, cancelledDescription());
    }

    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setTransferTimeout(0);
    for (const Header& header : request.headers) {
        networkRequest.setRawHeader(header.first, header.second);
    }

    // Without a body no upload device is made at all.
    QNetworkReply* reply = request.body.isEmpty()
                               ? m_manager->sendCustomRequest(networkRequest, request.method)
                               : m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    QPointer<QNetworkReply> guarded(reply);
    m_inFlight.append(guarded);
    auto flight = std::make_shared<Flight>();
    watchTimeout(m_clock, request.timeout, flight, guarded);

    QPointer<HttpSession> self(this);
    std::optional<Response> response;
    std::exception_ptr failure;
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
            [guarded, flight] {
                if (guarded && guarded->isRunning()) {
                    flight->reason = AbortReason::Cancelled;
                    guarded->abort();
                }
            });
        co_await std::move(finished);
        response = readResponse(self, guarded, *flight);
    } catch (...) {
        failure = std::current_exception();
    }
    // The reply is deleted only now that nothing awaits it.
    flight->timeout.request_stop();
    if (self) {
        self->m_inFlight.removeAll(guarded);
    }
    if (guarded) {
        guarded->deleteLater();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*response);
}
