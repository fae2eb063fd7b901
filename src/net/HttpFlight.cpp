#include "net/HttpFlight.h"

#include "core/Clock.h"
#include "net/HttpConnection.h"

#include <QCoreApplication>

#include <atomic>
#include <functional>

namespace net {

namespace {

// Arrived body bytes held for a reader that has not taken them; past it the connection stops reading
// the socket (and the server's sending stalls), so a fast server cannot fill memory behind our back.
constexpr qint64 kHeldArrivalBytes = 256 * 1024;

std::atomic<int> liveFlights{0};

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

} // namespace

UrlError cancelledError() {
    return UrlError(UrlError::kCancelledCode,
                    QCoreApplication::translate("QNetworkAccessManager", "Operation canceled"));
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

HttpFlight::HttpFlight(HttpOutgoing outgoing, bool decodeBody)
    : m_outgoing(std::move(outgoing))
    , m_decodeBody(decodeBody) {
    liveFlights.fetch_add(1, std::memory_order_relaxed);
}

HttpFlight::~HttpFlight() {
    liveFlights.fetch_sub(1, std::memory_order_relaxed);
    m_timeout.cancel();
    if (m_connection) {
        m_connection->abandon();
    }
}

QList<QPair<QByteArray, QByteArray>> HttpFlight::headers() const {
    return m_head ? m_head->headers : QList<QPair<QByteArray, QByteArray>>();
}

void HttpFlight::abort(AbortReason reason) {
    // A late time-out or cancel must not turn a request that has already ended into a failure.
    if (isRunning()) {
        fail(reason);
    }
}

void HttpFlight::fail(AbortReason reason) {
    const auto keep = shared_from_this(); // the connection may hold the last other owner
    if (m_reason == AbortReason::None) {
        m_reason = reason;
    }
    m_timeout.cancel();
    // Closed before anyone hears of the end: nothing more of this answer is read.
    if (HttpConnection* connection = std::exchange(m_connection, nullptr)) {
        connection->abandon();
    }
    m_arrived = QByteArray();
    if (!m_finished) {
        markFinished();
    }
}

void HttpFlight::markFinished() {
    const auto keep = shared_from_this(); // a receiver may drop the last other owner
    m_finished = true;
    emit finished();
}

bool HttpFlight::readBody(QByteArray& out, qint64 room) {
    if (m_reason != AbortReason::None) {
        return false;
    }
    const QByteArray bytes = std::exchange(m_arrived, QByteArray());
    const bool ok = settle(decoder().feed(bytes, out, room));
    resumeConnection();
    return ok;
}

bool HttpFlight::readBodyPiece(QByteArray& out, qint64 maxBytes) {
    if (m_reason != AbortReason::None) {
        return false;
    }
    HttpBodyDecoder& body = decoder();
    // Nothing new while kept input waits: what is held stays within one read.
    QByteArray bytes;
    if (!body.hasPendingInput()) {
        bytes = m_arrived.left(maxBytes);
        m_arrived.remove(0, bytes.size());
    }
    const bool ok = settle(body.feedHolding(bytes, out, maxBytes));
    resumeConnection();
    return ok;
}

void HttpFlight::resumeConnection() {
    if (m_connection && hasRoom()) {
        m_connection->resume();
    }
}

bool HttpFlight::hasHeldBody() const {
    return m_reason == AbortReason::None && m_decoder && m_decoder->hasPendingInput();
}

HttpBodyDecoder& HttpFlight::decoder() {
    if (!m_decoder) {
        m_decoder = std::make_unique<HttpBodyDecoder>(
            m_decodeBody && m_head ? m_head->header("Content-Encoding") : QByteArray());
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
    m_timeout = async::TaskHandle::start([clock = &clock, after,
                                          flight = weak_from_this()](std::stop_token token) {
        return actAfter(
            *clock, after, flight, [](HttpFlight& f) { f.abort(AbortReason::TimedOut); }, std::move(token));
    });
}

void HttpFlight::stopTimeout() {
    m_timeout.cancel();
}

void HttpFlight::attach(HttpConnection* connection) {
    m_connection = connection;
}

void HttpFlight::takeHead(const HttpResponseHead& head) {
    m_head = head;
    emit headReceived();
}

void HttpFlight::takeBody(QByteArrayView bytes) {
    m_arrived.append(bytes);
    emit readyRead();
}

bool HttpFlight::hasRoom() const {
    return m_arrived.size() < kHeldArrivalBytes;
}

void HttpFlight::end(std::optional<UrlError> transportFailure) {
    m_connection = nullptr;
    if (m_finished) {
        return;
    }
    m_transportFailure = std::move(transportFailure);
    markFinished();
}

std::optional<UrlError> HttpFlight::ownFailure() const {
    switch (m_reason) {
    case AbortReason::TimedOut:
        return timedOutError();
    case AbortReason::Cancelled:
    case AbortReason::Invalidated:
    case AbortReason::Closed:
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
    if (m_transportFailure) {
        return m_transportFailure;
    }
    if (m_decoder && !m_decoder->isComplete()) {
        return connectionLostError();
    }
    return std::nullopt;
}

} // namespace net
