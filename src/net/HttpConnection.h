#pragma once

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "net/HttpBodyReader.h"
#include "net/HttpResponseHead.h"
#include "net/HttpRoutes.h"
#include "net/HttpSocket.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace net {

class HttpFlight;

// One HTTP/1.1 connection on the main thread's event loop: writes one request at a time and reads its
// answer in bounded pieces, never blocking. The head is bounded in size and, once it has begun, in
// time; a head past a bound fails the request and closes the connection at once. The body is read
// only while the flight has room for it, so a reader that does not keep up stops the socket.
//
//   send(flight) -> [connect, TLS] -> write request -> head (1xx skipped) -> body -> idle | closed
//   idle -> stillUsable() -> send(flight) | closed
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    // A head that has begun must end within this on the session's clock (while that clock lives),
    // counted from the first byte of the first head: interim answers do not restart it.
    static constexpr auto kHeadTimeBound = std::chrono::seconds(10);
    // Interim (1xx) answers taken before the real one; one more fails the request.
    static constexpr int kMaxInterimAnswers = 8;
    // An idle connection older than this is not reused: servers close kept-alive connections after
    // an idle time of their own (often 5 s), and one closing as our request goes out loses it.
    static constexpr auto kIdleLimit = std::chrono::seconds(4);

    // `onIdle`: the answer was read whole and the connection may carry another request.
    // `onClosed`: the connection is gone; `resend` is a request that it closed before any byte of
    // the answer and that may go out once more: one that may be repeated, or one of which no byte
    // was written.
    using IdleHandler = std::function<void(HttpConnection*)>;
    using ClosedHandler = std::function<void(HttpConnection*, std::shared_ptr<HttpFlight> resend)>;

    HttpConnection(ClockRef clock, HttpRoute target, IdleHandler onIdle, ClosedHandler onClosed,
                   QObject* parent = nullptr);
    ~HttpConnection() override;

    [[nodiscard]] const HttpRoute& target() const { return m_target; }
    [[nodiscard]] bool isIdle() const { return !m_flight && !m_closed; }
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // Whether this idle connection may carry another request: the server has not closed it, sent
    // anything on it, or left it idle past kIdleLimit. One that may not closes here.
    bool stillUsable();
    // Writes the flight's request (connecting first when not yet connected).
    void send(std::shared_ptr<HttpFlight> flight);
    // The flight gives up: the connection closes at once and tells the flight nothing more.
    void abandon();
    // The flight has room again: reading goes on (from the event loop, never inside the reader).
    void resume();

private:
    void connectSocket();
    void onConnected();
    void onSocketClosed();
    void readSocket();
    void takeAnswerBytes(QByteArrayView bytes);
    // False when the head failed or is not complete yet.
    bool takeHeadBytes(QByteArrayView& bytes);
    void answerEnded(bool reusable);
    void failAnswer(const UrlError& error);
    void finishAtClose();
    void headTimedOut();
    void startHeadTimer();
    void close(std::shared_ptr<HttpFlight> resend = nullptr);

    ClockRef m_clock;
    const HttpRoute m_target;
    const IdleHandler m_onIdle;
    const ClosedHandler m_onClosed;
    HttpSocket* m_socket = nullptr; // a child
    std::shared_ptr<HttpFlight> m_flight;
    std::optional<HttpHeadParser> m_head;
    std::optional<HttpBodyReader> m_body;
    bool m_connected = false;
    bool m_closed = false;
    bool m_peerClosed = false; // the socket ended; what it still holds is read first
    std::optional<HttpSocket::Failure> m_socketError;
    bool m_answerStarted = false;  // some byte of the current answer came
    bool m_requestWritten = false; // some byte of the current request left for the server
    int m_interimAnswers = 0;
    Clock::Duration m_idleSince{};
    bool m_resumePosted = false;
    int m_answersRead = 0;
    async::TaskHandle m_headTimer;
};

} // namespace net
