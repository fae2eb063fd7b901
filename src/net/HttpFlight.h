#pragma once

#include "core/Async.h"
#include "core/Errors.h"
#include "net/HttpBodyDecoder.h"
#include "net/HttpResponseHead.h"
#include "net/HttpRoutes.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;

namespace net {

class HttpConnection;

// Why we ended a request ourselves; None while the transport alone decides its outcome.
enum class AbortReason { None, TimedOut, Cancelled, Invalidated, Closed, TooLarge, Undecodable };

// One request as it goes on the wire.
struct HttpOutgoing {
    QByteArray method;
    QByteArray bytes; // request line, header fields and body
    HttpRoute route;
    // May go out a second time, on a fresh connection, when a reused one closes before any byte of
    // the answer (never a POST or a request marked to go out once, unless no byte of it was written).
    bool resendable = false;
};

// One request of the session in flight: its answer as it arrives, its time-out and the reason we
// ended it, if we did. Ending it closes the connection that carries it at once, so nothing more of
// its answer is read and the connection is never reused.
class HttpFlight final : public QObject, public std::enable_shared_from_this<HttpFlight> {
    Q_OBJECT
public:
    // `decodeBody`: the session asked for gzip/deflate itself, so the body is decoded here.
    HttpFlight(HttpOutgoing outgoing, bool decodeBody);
    ~HttpFlight() override;
    HttpFlight(const HttpFlight&) = delete;
    HttpFlight& operator=(const HttpFlight&) = delete;

    // Flights not yet let go, across every session (a test runner waits for none before the next case).
    [[nodiscard]] static int liveCount();

    [[nodiscard]] const HttpOutgoing& outgoing() const { return m_outgoing; }
    [[nodiscard]] AbortReason reason() const { return m_reason; }
    // The answer has not ended yet (body bytes that arrived may still wait to be read after it ended).
    [[nodiscard]] bool isRunning() const { return !m_finished; }
    [[nodiscard]] bool isFinished() const { return m_finished; }

    // Keeps the first reason; a request that has already ended is left as it is.
    void abort(AbortReason reason);
    // Like abort(), but marks an ended request as well.
    void fail(AbortReason reason);

    // Takes what has arrived of the body and appends it, decoded, to `out`. More than `room` bytes
    // fail the request as TooLarge, bytes that do not decode as Undecodable. False once it failed.
    bool readBody(QByteArray& out, qint64 room);
    // Appends at most `maxBytes` bytes of the body, decoded, to `out`. Input that decodes to more is
    // kept for the next call, which takes no new bytes until the kept ones are decoded. Bytes that do
    // not decode fail the request as Undecodable. False once it failed.
    bool readBodyPiece(QByteArray& out, qint64 maxBytes);
    // Body bytes taken still wait to be decoded: readBodyPiece() gives more without a new arrival.
    [[nodiscard]] bool hasHeldBody() const;
    // Body bytes arrived and not read yet.
    [[nodiscard]] qint64 bytesAvailable() const { return m_arrived.size(); }

    // Aborts with TimedOut once `after` has passed on `clock`, unless the limit is restarted or
    // stopped first. Restarting replaces the previous limit.
    void startTimeout(Clock& clock, std::chrono::milliseconds after);
    void stopTimeout();

    // The head has arrived, or the request ended without one.
    [[nodiscard]] bool hasHead() const { return m_head.has_value() || m_finished; }
    [[nodiscard]] int status() const { return m_head ? m_head->status : 0; }
    [[nodiscard]] QList<QPair<QByteArray, QByteArray>> headers() const;
    // How the request ended, once its body has been read: std::nullopt for a complete answer (an HTTP
    // error status is a complete answer too), else the transport failure. An answer cut after its
    // head, or whose coded body did not end, is a failure, never a short answer.
    [[nodiscard]] std::optional<UrlError> failure() const;
    // The failure for a request that we ended; std::nullopt while the transport still decides.
    [[nodiscard]] std::optional<UrlError> ownFailure() const;

    // --- the connection's side ---
    void attach(HttpConnection* connection);
    [[nodiscard]] bool wasSentAgain() const { return m_sentAgain; }
    void markSentAgain() { m_sentAgain = true; }
    void takeHead(const HttpResponseHead& head);
    void takeBody(QByteArrayView bytes);
    // Below the bound of arrived bytes held for the reader: the connection may read on.
    [[nodiscard]] bool hasRoom() const;
    // The answer ended (a transport failure when given); the connection lets go of the flight.
    void end(std::optional<UrlError> transportFailure);

signals:
    void headReceived();
    void readyRead();
    void finished();

private:
    HttpBodyDecoder& decoder(); // made on first use: the head is known by then
    bool settle(HttpBodyDecoder::Result result);
    void resumeConnection();
    void markFinished();

    const HttpOutgoing m_outgoing;
    const bool m_decodeBody;
    QPointer<HttpConnection> m_connection;
    std::optional<HttpResponseHead> m_head;
    QByteArray m_arrived;
    std::unique_ptr<HttpBodyDecoder> m_decoder;
    std::optional<UrlError> m_transportFailure;
    AbortReason m_reason = AbortReason::None;
    bool m_finished = false;
    bool m_sentAgain = false;
    async::TaskHandle m_timeout;
};

// The transport failures this layer raises itself, with their codes and texts.
[[nodiscard]] UrlError cancelledError();
[[nodiscard]] UrlError timedOutError();
[[nodiscard]] UrlError connectionLostError();

} // namespace net
