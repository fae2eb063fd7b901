#include "net/HttpFlight.h"

#include "core/Clock.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <atomic>

namespace net {

namespace {

using Error = QNetworkReply::NetworkError;

std::atomic<int> liveFlights{0};

// The error Qt itself gives a complete answer with this status (none below 400).
Error statusError(int status) {
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status > 500) {
            return QNetworkReply::UnknownServerError;
        }
        return status >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
    }
}

// Runs `act` on the flight once `after` has passed on `clock`, unless the token was stopped first or
// the flight is gone.
QCoro::Task<void> actAfter(Clock& clock, std::chrono::milliseconds after, std::weak_ptr<HttpFlight> flight,
                           std::function<void(HttpFlight&)> act, std::stop_token token) {
    try {
        co_await clock.sleep(after, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (auto f = flight.lock(); f && !token.stop_requested()) {
        act(*f);
    }
}

QString describedOr(const QNetworkReply& reply, const UrlError& fallback) {
    const QString text = reply.errorString();
    return text.isEmpty() ? fallback.description() : text;
}

} // namespace

UrlError cancelledError() {
    return UrlError(UrlError::kCancelledCode, QNetworkAccessManager::tr("Operation canceled"));
}

UrlError timedOutError() {
    return UrlError(UrlError::kTimedOutCode, QStringLiteral("Время ожидания запроса истекло."));
}

UrlError connectionLostError() {
    return UrlError(UrlError::kNetworkConnectionLostCode,
                    QCoreApplication::translate("QHttp", "Connection closed"));
}

int HttpFlight::liveCount() {
    return liveFlights.load(std::memory_order_relaxed);
}

HttpFlight::HttpFlight(QNetworkReply* reply, bool decodeBody)
    : m_reply(reply)
    , m_decodeBody(decodeBody) {
    liveFlights.fetch_add(1, std::memory_order_relaxed);
}

HttpFlight::~HttpFlight() {
    liveFlights.fetch_sub(1, std::memory_order_relaxed);
    m_timeout.request_stop();
    m_pickUpWatch.request_stop();
}

QNetworkReply* HttpFlight::reply() const {
    return m_reply.data();
}

bool HttpFlight::isRunning() const {
    return m_reply && m_reply->isRunning();
}

void HttpFlight::abort(AbortReason reason) {
    // A late time-out or cancel must not turn a reply that has already ended into a failure.
    if (isRunning()) {
        fail(reason);
    }
}

void HttpFlight::fail(AbortReason reason) {
    if (m_reason == AbortReason::None) {
        m_reason = reason;
    }
    m_timeout.request_stop();
    m_pickUpWatch.request_stop();
    if (isRunning()) {
        m_reply->abort();
    }
}

bool HttpFlight::readBody(QByteArray& out, qint64 room) {
    if (!m_reply || m_reason != AbortReason::None) {
        return false;
    }
    return settle(decoder().feed(m_reply->readAll(), out, room));
}

bool HttpFlight::readBodyPiece(QByteArray& out, qint64 maxBytes) {
    if (!m_reply || m_reason != AbortReason::None) {
        return false;
    }
    HttpBodyDecoder& body = decoder();
    // Nothing new while kept input waits: what is held stays within one read.
    const QByteArray bytes = body.hasPendingInput() ? QByteArray() : m_reply->read(maxBytes);
    return settle(body.feedHolding(bytes, out, maxBytes));
}

bool HttpFlight::hasHeldBody() const {
    return m_reason == AbortReason::None && m_decoder && m_decoder->hasPendingInput();
}

HttpBodyDecoder& HttpFlight::decoder() {
    if (!m_decoder) {
        m_decoder = std::make_unique<HttpBodyDecoder>(m_decodeBody ? m_reply->rawHeader("Content-Encoding")
                                                                   : QByteArray());
    }
    return *m_decoder;
}

bool HttpFlight::settle(HttpBodyDecoder::Result result) {
    switch (result) {
    case HttpBodyDecoder::Result::Ok:
        return true;
    case HttpBodyDecoder::Result::TooLarge:
        fail(AbortReason::TooLarge);
        return false;
    case HttpBodyDecoder::Result::Corrupt:
        fail(AbortReason::Undecodable);
        return false;
    }
    return false;
}

void HttpFlight::startTimeout(Clock& clock, std::chrono::milliseconds after) {
    m_timeout.request_stop();
    m_timeout = std::stop_source();
    actAfter(
        clock, after, weak_from_this(), [](HttpFlight& f) { f.abort(AbortReason::TimedOut); },
        m_timeout.get_token());
}

void HttpFlight::stopTimeout() {
    m_timeout.request_stop();
}

void HttpFlight::watchPickUp(Clock& clock, std::chrono::milliseconds after, std::function<void()> onStall) {
    if (!m_reply) {
        return;
    }
    const auto pickedUp = [weak = weak_from_this()] {
        if (auto f = weak.lock(); f && !f->m_pickedUp) {
            f->m_pickedUp = true;
            f->m_pickUpWatch.request_stop();
        }
    };
    // Every one of these comes from the network thread once it works on this request.
    QObject::connect(m_reply, &QNetworkReply::socketStartedConnecting, m_reply, pickedUp);
    QObject::connect(m_reply, &QNetworkReply::requestSent, m_reply, pickedUp);
    QObject::connect(m_reply, &QNetworkReply::uploadProgress, m_reply, pickedUp);
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, pickedUp);
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, pickedUp);
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, pickedUp);
    m_pickUpWatch = std::stop_source();
    actAfter(
        clock, after, weak_from_this(),
        [onStall = std::move(onStall)](HttpFlight& f) {
            if (!f.isPickedUp() && f.isRunning()) {
                onStall();
            }
        },
        m_pickUpWatch.get_token());
}

bool HttpFlight::hasHead() const {
    return m_reply &&
           (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || m_reply->isFinished());
}

std::optional<UrlError> HttpFlight::ownFailure() const {
    if (!m_reply) {
        return cancelledError();
    }
    switch (m_reason) {
    case AbortReason::TimedOut:
        return timedOutError();
    case AbortReason::Cancelled:
    case AbortReason::Invalidated:
    case AbortReason::Closed:
    case AbortReason::Moved:
        return cancelledError();
    case AbortReason::TooLarge:
    case AbortReason::Undecodable:
        return connectionLostError();
    case AbortReason::None:
        break;
    }
    return std::nullopt;
}

std::optional<UrlError> HttpFlight::failure() const {
    if (auto own = ownFailure()) {
        return own;
    }
    const QNetworkReply& reply = *m_reply;
    const Error error = reply.error();
    if (error == QNetworkReply::NoError) {
        if (m_decoder && !m_decoder->isComplete()) {
            return connectionLostError();
        }
        return std::nullopt;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports an HTTP error status through error() as well; only a different error is a failure of
    // the transfer itself (a cut body, a body that does not decode).
    if (status.isValid() && status.toInt() >= 400 && error == statusError(status.toInt())) {
        if (m_decoder && !m_decoder->isComplete()) {
            return connectionLostError();
        }
        return std::nullopt;
    }
    switch (error) {
    case QNetworkReply::TimeoutError:
        return UrlError(UrlError::kTimedOutCode, reply.errorString());
    case QNetworkReply::OperationCanceledError:
        return UrlError(UrlError::kCancelledCode, reply.errorString());
    case QNetworkReply::RemoteHostClosedError:
        return UrlError(UrlError::kNetworkConnectionLostCode, reply.errorString());
    case QNetworkReply::ContentReSendError:
        // A send-once request whose connection closed before the answer (see HttpSession).
        return connectionLostError();
    default:
        break;
    }
    if (status.isValid()) {
        return UrlError(UrlError::kNetworkConnectionLostCode, describedOr(reply, connectionLostError()));
    }
    return UrlError(static_cast<int>(error), reply.errorString());
}

} // namespace net
