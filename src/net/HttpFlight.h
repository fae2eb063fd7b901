#pragma once

#include "core/Errors.h"
#include "net/HttpBodyDecoder.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class QNetworkReply;

namespace net {

// Why we ended a reply ourselves; None while Qt alone decides its outcome.
// Moved: the reply never left a stuck network thread and is sent again on another (see HttpSession).
enum class AbortReason { None, TimedOut, Cancelled, Invalidated, Closed, TooLarge, Undecodable, Moved };

// One reply of the session in flight: its time-out and the reason we aborted it, if we did.
//
// QNetworkReply::abort() makes Qt drop the connection that carries the reply (an HTTP/1 connection
// cannot be reused while an answer on it is unread), so nothing more of an aborted answer is read.
class HttpFlight final : public std::enable_shared_from_this<HttpFlight> {
public:
    // `decodeBody`: the request asked for gzip/deflate itself, so the body is decoded here.
    HttpFlight(QNetworkReply* reply, bool decodeBody);
    ~HttpFlight();
    HttpFlight(const HttpFlight&) = delete;
    HttpFlight& operator=(const HttpFlight&) = delete;

    // Flights not yet let go, across every session (a test runner waits for none before the next case).
    [[nodiscard]] static int liveCount();

    // Null once the manager that owned the reply is gone.
    [[nodiscard]] QNetworkReply* reply() const;
    [[nodiscard]] AbortReason reason() const { return m_reason; }
    [[nodiscard]] bool isRunning() const;

    // Keeps the first reason; a reply that has already finished is left as it is.
    void abort(AbortReason reason);
    // Like abort(), but marks a finished reply as well.
    void fail(AbortReason reason);

    // Takes what has arrived of the body and appends it, decoded, to `out`. More than `room` bytes
    // fail the reply as TooLarge, bytes that do not decode as Undecodable (both abort it at once).
    // False once the reply has failed.
    bool readBody(QByteArray& out, qint64 room);
    // Appends at most `maxBytes` bytes of the body, decoded, to `out`. Input that decodes to more is
    // kept for the next call, which takes no new bytes from the reply until the kept ones are
    // decoded; so at most `maxBytes` raw bytes are held besides the reply's own buffer. Bytes that
    // do not decode fail the reply as Undecodable. False once the reply has failed.
    bool readBodyPiece(QByteArray& out, qint64 maxBytes);
    // Body bytes taken from the reply still wait to be decoded: readBodyPiece() gives more without
    // any new arrival.
    [[nodiscard]] bool hasHeldBody() const;

    // Aborts with TimedOut once `after` has passed on `clock`, unless the limit is restarted or
    // stopped first. Restarting replaces the previous limit.
    void startTimeout(Clock& clock, std::chrono::milliseconds after);
    void stopTimeout();

    // Calls `onStall` once `after` has passed on `clock` without a sign from Qt's network thread that
    // it took the request up (started connecting, wrote some of it, or answered).
    void watchPickUp(Clock& clock, std::chrono::milliseconds after, std::function<void()> onStall);
    // Qt's network thread has taken the request up: some of it may have reached the server.
    [[nodiscard]] bool isPickedUp() const { return m_pickedUp; }

    // The head has arrived (a status, or an answer that is not HTTP but has ended).
    [[nodiscard]] bool hasHead() const;
    // How the reply ended, for a finished reply whose body has been read: std::nullopt for a complete
    // answer (an HTTP error status is a complete answer too), else the transport failure. A reply cut
    // after its head, or whose coded body did not end, is a failure, never a short answer.
    [[nodiscard]] std::optional<UrlError> failure() const;
    // The failure for a reply that is gone or that we aborted; std::nullopt while Qt still decides.
    [[nodiscard]] std::optional<UrlError> ownFailure() const;

private:
    HttpBodyDecoder& decoder(); // made on first use: the head is known by then
    // Fails the reply for a decoding failure; true for Ok.
    bool settle(HttpBodyDecoder::Result result);

    QPointer<QNetworkReply> m_reply;
    const bool m_decodeBody;
    std::unique_ptr<HttpBodyDecoder> m_decoder; // made once the head is known
    AbortReason m_reason = AbortReason::None;
    std::stop_source m_timeout;
    std::stop_source m_pickUpWatch;
    bool m_pickedUp = false;
};

// The transport failures this layer raises itself, with their codes and texts.
[[nodiscard]] UrlError cancelledError();
[[nodiscard]] UrlError timedOutError();
[[nodiscard]] UrlError connectionLostError();

} // namespace net
