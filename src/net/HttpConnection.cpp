#include "net/HttpConnection.h"

#include "core/Clock.h"
#include "core/ProgramModule.h"
#include "net/HttpFlight.h"
#include "net/NetworkModule.h"

#include <QCoreApplication>
#include <QPointer>

#include <QCoroTask>

#include <sys/socket.h>

#include <cerrno>

namespace net {

namespace {

// Most bytes taken from the socket in one step, and most the socket holds for us unread: the head
// parser and the body reader see bounded pieces, however much the server sends.
constexpr qint64 kReadChunkBytes = 16 * 1024;
constexpr qint64 kSocketBufferBytes = 64 * 1024;

// The codes and texts the session has always given these failures (as Qt's HTTP layer numbers them).
constexpr int kConnectionRefusedCode = 1;
constexpr int kHostNotFoundCode = 3;
constexpr int kSocketTimeoutCode = 4;
constexpr int kTlsHandshakeFailedCode = 6;
constexpr int kUnknownNetworkErrorCode = 99;

UrlError socketFailure(const HttpSocket& socket, HttpSocket::Failure failure, const QString& host) {
    switch (failure) {
    case HttpSocket::Failure::RemoteClosed:
        return connectionLostError();
    case HttpSocket::Failure::Refused:
        return UrlError(kConnectionRefusedCode, QCoreApplication::translate("QHttp", "Connection refused"));
    case HttpSocket::Failure::HostNotFound:
        return UrlError(kHostNotFoundCode,
                        QCoreApplication::translate("QHttp", "Host %1 not found").arg(host));
    case HttpSocket::Failure::TimedOut:
        return UrlError(kSocketTimeoutCode,
                        QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    case HttpSocket::Failure::TlsHandshake:
        return UrlError(kTlsHandshakeFailedCode,
                        QCoreApplication::translate("QHttp", "SSL handshake failed") + QStringLiteral(": ") +
                            socket.errorString());
    case HttpSocket::Failure::Other:
        break;
    }
    return UrlError(kUnknownNetworkErrorCode, socket.errorString());
}

// Whether the kernel holds anything from the server on a connection that awaits no answer: its end
// (a close or a reset) or bytes nobody asked for. The socket reports either only once the event loop
// has run, which may be after the next request was written onto a connection already gone; a peek
// asks the kernel now, without blocking and without taking anything from the socket.
bool serverEndedOrSpoke(qintptr descriptor) {
    if (descriptor < 0) {
        return true;
    }
    char byte = 0;
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got >= 0) {
            return true; // 0 is the end of the stream
        }
        if (errno != EINTR) {
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
}

QCoro::Task<void> headBound(Clock& clock, QPointer<HttpConnection> connection,
                            std::function<void(HttpConnection&)> act, std::stop_token token) {
    try {
        co_await clock.sleep(HttpConnection::kHeadTimeBound, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (connection && !token.stop_requested()) {
        act(*connection);
    }
}

} // namespace

HttpConnection::HttpConnection(ClockRef clock, HttpRoute target, IdleHandler onIdle, ClosedHandler onClosed,
                               QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_target(std::move(target))
    , m_onIdle(std::move(onIdle))
    , m_onClosed(std::move(onClosed)) {}

HttpConnection::~HttpConnection() {
    m_headTimer.cancel();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool HttpConnection::stillUsable() {
    if (!isIdle()) {
        return false;
    }
    const Clock* clock = m_clock.get();
    const bool expired = clock && clock->now() - m_idleSince >= kIdleLimit;
    if (expired || !m_socket || !m_socket->isConnected() || m_socket->bytesAvailable() > 0 ||
        serverEndedOrSpoke(m_socket->descriptor())) {
        close();
        return false;
    }
    return true;
}

void HttpConnection::send(std::shared_ptr<HttpFlight> flight) {
    m_flight = std::move(flight);
    m_flight->attach(this);
    m_head.emplace();
    m_body.reset();
    m_answerStarted = false;
    m_requestWritten = false;
    m_interimAnswers = 0;
    if (!m_socket) {
        connectSocket();
    } else if (m_connected) {
        m_socket->write(m_flight->outgoing().bytes);
    }
}

void HttpConnection::connectSocket() {
    try {
        m_socket = installedNetworkModule().makeHttpSocket(this);
    } catch (const ProgramModuleUnavailable&) {
        // No socket can be made: the request fails as one whose network cannot be reached, after this
        // step, as a socket's own failure would come.
        QMetaObject::invokeMethod(
            this,
            [this] {
                failAnswer(
                    UrlError(kUnknownNetworkErrorCode,
                             QCoreApplication::translate("QNativeSocketEngine", "Network unreachable")));
            },
            Qt::QueuedConnection);
        return;
    }
    connect(m_socket, &HttpSocket::ready, this, &HttpConnection::onConnected);
    m_socket->connectTo(m_target.host, m_target.port, m_target.tls, kSocketBufferBytes);
    connect(m_socket, &HttpSocket::readyRead, this, &HttpConnection::readSocket);
    connect(m_socket, &HttpSocket::bytesWritten, this, [this] {
        if (m_flight) {
            m_requestWritten = true;
        }
    });
    connect(m_socket, &HttpSocket::disconnected, this, &HttpConnection::onSocketClosed);
    connect(m_socket, &HttpSocket::failed, this, [this](HttpSocket::Failure failure) {
        if (!m_socketError) {
            m_socketError = failure;
        }
        onSocketClosed();
    });
}

void HttpConnection::onConnected() {
    m_connected = true;
    if (m_flight) {
        m_socket->write(m_flight->outgoing().bytes);
    }
}

void HttpConnection::onSocketClosed() {
    if (m_closed || m_peerClosed) {
        return;
    }
    m_peerClosed = true;
    readSocket();
}

void HttpConnection::resume() {
    if (m_resumePosted || m_closed) {
        return;
    }
    m_resumePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumePosted = false;
            readSocket();
        },
        Qt::QueuedConnection);
}

void HttpConnection::readSocket() {
    while (!m_closed && m_flight && m_socket->bytesAvailable() > 0) {
        if (m_body && !m_flight->hasRoom()) {
            return; // resume() comes back once the reader took some
        }
        takeAnswerBytes(m_socket->read(kReadChunkBytes));
    }
    if (m_closed) {
        return;
    }
    if (!m_flight && m_socket->bytesAvailable() > 0) {
        close(); // bytes nobody asked for: the connection is out of step
        return;
    }
    if (m_peerClosed && m_socket->bytesAvailable() == 0) {
        finishAtClose();
    }
}

void HttpConnection::takeAnswerBytes(QByteArrayView bytes) {
    const std::shared_ptr<HttpFlight> flight = m_flight;
    if (!m_body && !takeHeadBytes(bytes)) {
        return;
    }
    if (m_flight != flight || m_closed) {
        return; // the flight ended on hearing of the head
    }
    if (!bytes.isEmpty()) {
        QByteArray body;
        bytes = bytes.sliced(m_body->feed(bytes, body));
        if (m_body->state() == HttpBodyReader::State::Invalid) {
            failAnswer(connectionLostError());
            return;
        }
        if (!body.isEmpty()) {
            flight->takeBody(body);
            if (m_flight != flight || m_closed) {
                return;
            }
        }
    }
    if (m_body->state() == HttpBodyReader::State::Done) {
        answerEnded(bytes.isEmpty());
    }
}

bool HttpConnection::takeHeadBytes(QByteArrayView& bytes) {
    for (;;) {
        if (!m_answerStarted && !bytes.isEmpty()) {
            // Once per answer: a server sending interim answers cannot hold the request past the bound.
            m_answerStarted = true;
            startHeadTimer();
        }
        bytes = bytes.sliced(m_head->feed(bytes));
        switch (m_head->state()) {
        case HttpHeadParser::State::Incomplete:
            return false;
        case HttpHeadParser::State::Invalid:
            failAnswer(connectionLostError());
            return false;
        case HttpHeadParser::State::Complete:
            break;
        }
        const HttpResponseHead& head = m_head->head();
        if (head.status < 200 && head.status != 101) {
            if (++m_interimAnswers > kMaxInterimAnswers) {
                failAnswer(connectionLostError());
                return false;
            }
            m_head.emplace(); // an interim answer: the real one follows
            continue;
        }
        m_headTimer.cancel();
        m_body = HttpBodyReader::forHead(head, m_flight->outgoing().method);
        if (!m_body) {
            failAnswer(connectionLostError());
            return false;
        }
        m_flight->takeHead(head);
        return true;
    }
}

void HttpConnection::answerEnded(bool reusable) {
    const HttpResponseHead& head = m_head->head();
    reusable = reusable && !m_peerClosed && head.minorVersion == 1 && head.status != 101 &&
               !head.connectionHas("close") && m_body->framing() != HttpBodyReader::Framing::UntilClose &&
               m_socket->bytesAvailable() == 0 && m_socket->bytesToWrite() == 0;
    const std::shared_ptr<HttpFlight> flight = std::exchange(m_flight, nullptr);
    m_head.reset();
    m_body.reset();
    m_answerStarted = false;
    ++m_answersRead;
    if (const Clock* clock = m_clock.get()) {
        m_idleSince = clock->now();
    }
    if (!reusable) {
        close();
    }
    flight->end(std::nullopt);
    if (reusable && !m_closed) {
        m_onIdle(this);
    }
}

void HttpConnection::finishAtClose() {
    if (!m_flight) {
        close(); // an idle connection the server ended
        return;
    }
    if (!m_answerStarted) {
        // Nothing of the answer came: a request on a reused connection may have met the server's own
        // close of an idle connection, so one that may be repeated goes out once more. So does any
        // request of which no byte left us: the server cannot have seen it.
        if (m_answersRead > 0 && !m_flight->wasSentAgain() &&
            (m_flight->outgoing().resendable || !m_requestWritten)) {
            std::shared_ptr<HttpFlight> resend = std::exchange(m_flight, nullptr);
            resend->attach(nullptr);
            resend->markSentAgain();
            close(std::move(resend));
            return;
        }
        const HttpSocket::Failure error = m_socketError.value_or(HttpSocket::Failure::RemoteClosed);
        failAnswer(socketFailure(*m_socket, error, m_target.host));
        return;
    }
    if (m_body) {
        m_body->closed();
        if (m_body->state() == HttpBodyReader::State::Done) {
            answerEnded(false);
            return;
        }
    }
    failAnswer(connectionLostError());
}

void HttpConnection::failAnswer(const UrlError& error) {
    const std::shared_ptr<HttpFlight> flight = std::exchange(m_flight, nullptr);
    close();
    if (flight) {
        flight->end(error);
    }
}

void HttpConnection::abandon() {
    m_flight.reset();
    close();
}

void HttpConnection::startHeadTimer() {
    m_headTimer.cancel();
    Clock* clock = m_clock.get();
    if (!clock) {
        return; // a request that outlived its clock: nothing bounds its head in time any more
    }
    m_headTimer = async::TaskHandle::start([clock, self = QPointer(this)](std::stop_token token) {
        return headBound(
            *clock, self, [](HttpConnection& c) { c.headTimedOut(); }, std::move(token));
    });
}

void HttpConnection::headTimedOut() {
    if (m_flight && !m_body) {
        failAnswer(timedOutError());
    }
}

void HttpConnection::close(std::shared_ptr<HttpFlight> resend) {
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_headTimer.cancel();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_onClosed(this, std::move(resend));
}

} // namespace net
