/*
 * Runs the signalling connection as a state machine over one replaceable socket. connect() and
 * reconnectLoop() both go through open(), which makes a socket and waits on an Attempt until an
 * answer, a loss or the timer ends it. The socket's signals lead to onMessage() and
 * onSocketGone(), which settle the pending attempt or, in a connected session, start a reconnect.
 * The handler decodes the messages, and open() sets its phase before each new socket is made.
 * Staleness objects tell code that goes on after an emit or a suspension whether the client still
 * exists.
 */
#include "calls/livekit/LiveKitSignalClient.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"
#include "core/Wakeup.h"

#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace livekit {

namespace {

using namespace std::chrono_literals;

const QString kUnreachableText = QStringLiteral("Не удалось подключиться к медиасерверу.");
const QString kLostText = QStringLiteral("Соединение с медиасервером потеряно.");
const QString kTimedOutText = QStringLiteral("Медиасервер не ответил вовремя.");
const QString kRemovedText = QStringLiteral("Медиасервер завершил подключение.");

} // namespace

// One socket's way from open() to the join (or resume) answer.
struct LiveKitSignalClient::Attempt {
    async::Wakeup wakeup;
    bool done = false;
    bool reached = false; // the socket opened: the server is there
    std::optional<QString> failure;

    // Does nothing once an outcome stands, so the timer firing after an answer cannot turn a join
    // into a failure. succeed() does not clear an earlier failure, so that one stands as well.
    void fail(const QString& text) {
        if (!done) {
            failure = text;
            done = true;
            wakeup.notify();
        }
    }
    void succeed() {
        done = true;
        wakeup.notify();
    }
};

LiveKitSignalClient::LiveKitSignalClient(Clock& clock, SignalSocketMaker makeSocket, SignalOptions options,
                                         Route route, QObject* parent)
    : QObject(parent)
    , m_clock(&clock)
    , m_options(options)
    , m_makeSocket(std::move(makeSocket))
    , m_route(std::move(route)) {
    Q_ASSERT(m_makeSocket);
}

LiveKitSignalClient::~LiveKitSignalClient() {
    m_ping.cancel();
    m_reconnect.cancel();
    // Wakes the coroutine waiting in open(). It holds its own share of the Attempt and can read it
    // after this object has let go.
    if (m_attempt) {
        m_attempt->fail(kUnreachableText);
    }
    dropSocket();
}

QUrl LiveKitSignalClient::joinURL(const QUrl& serverURL, bool resume) const {
    QUrl url = serverURL;
    QString path = url.path();
    // An empty path becomes /rtc and /media becomes /media/rtc, so a server behind a path prefix
    // is reached under that prefix.
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    url.setPath(path + QStringLiteral("rtc"));
    // The token travels in the Authorization header, not here: URLs end up in proxies' records.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("auto_subscribe"),
                       m_options.autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(m_options.protocolVersion));
    query.addQueryItem(QStringLiteral("adaptive_stream"),
                       m_options.adaptiveStream ? QStringLiteral("1") : QStringLiteral("0"));
    // A resume names the session by the handler's local sid, so this must run while that is still
    // set: beginResume() keeps it, beginJoin() clears it.
    if (resume) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), m_handler.localSid());
        query.addQueryItem(QStringLiteral("reconnect_reason"), QStringLiteral("1"));
    }
    url.setQuery(query);
    return url;
}

QCoro::Task<JoinInfo> LiveKitSignalClient::connect(QUrl serverURL, QString token, std::stop_token stop) {
    // Judged by the client alone: a join the server answered is returned even to a caller that
    // stopped meanwhile, so the connection below never outlives `joined`.
    const async::Staleness alive(this, {});
    // An earlier connection's reconnect task would otherwise go on and replace the socket opened
    // below.
    m_reconnect.cancel();
    m_ping.cancel();
    m_serverURL = std::move(serverURL);
    m_token = std::move(token);
    m_queued.clear();
    m_state = State::Connecting;
    std::optional<JoinInfo> joined;
    // The slot writes to a local of this coroutine, so it must be disconnected before the frame
    // ends; a destroyed client takes the connection with it. onMessage() emits Joined before it
    // calls succeed(), so `joined` is filled by the time open() returns.
    auto keep = QObject::connect(this, &LiveKitSignalClient::event, this, [&joined](const Event& event) {
        if (const auto* join = std::get_if<Joined>(&event)) {
            joined = join->info;
        }
    });
    try {
        auto opening = open(false, stop);
        co_await std::move(opening);
    } catch (...) {
        if (alive.isCurrent()) {
            QObject::disconnect(keep);
            // Put back only from Connecting, so that a state reached meanwhile, such as Closed
            // after close(), is left as it is.
            if (m_state == State::Connecting) {
                m_state = State::Closed;
            }
        }
        throw;
    }
    alive.check();
    QObject::disconnect(keep);
    if (!joined) {
        throw LiveError(kUnreachableText);
    }
    co_return *joined;
}

QCoro::Task<void> LiveKitSignalClient::open(bool resume, std::stop_token stop) {
    // Without the token: a stopped attempt still drops its socket on the way out.
    const async::Staleness alive(this, {});
    dropSocket();
    // The phase has to be set before the new socket can deliver anything, since the handler
    // refuses a join or resume answer it is not waiting for.
    if (resume) {
        m_handler.beginResume();
    } else {
        m_handler.beginJoin();
        m_queued.clear();
    }
    // Shared by this coroutine, the socket's slot and the timer, so each can still reach it after
    // m_attempt has moved on to another one.
    auto attempt = std::make_shared<Attempt>();
    m_attempt = attempt;

    std::unique_ptr<LiveKitSignalSocket> socket = m_makeSocket();
    LiveKitSignalSocket* raw = socket.get();
    QObject::connect(raw, &LiveKitSignalSocket::connected, this, [attempt] { attempt->reached = true; });
    QObject::connect(raw, &LiveKitSignalSocket::binaryMessageReceived, this,
                     [this, raw](const QByteArray& message) {
                         // A message counts only from the current socket: one that was replaced
                         // must not feed a handler that already waits for the next answer.
                         if (m_socket.get() == raw) {
                             onMessage(message);
                         }
                     });
    QObject::connect(raw, &LiveKitSignalSocket::textMessageReceived, this, [this, raw] {
        if (m_socket.get() == raw) {
            Q_EMIT event(InputRefused{Refusal::Malformed});
        }
    });
    QObject::connect(raw, &LiveKitSignalSocket::gone, this, [this, raw] {
        if (m_socket.get() == raw) {
            onSocketGone();
        }
    });
    const QUrl url = m_route ? m_route(joinURL(m_serverURL, resume)) : joinURL(m_serverURL, resume);
    // Stored before the socket is opened, because the slots above ignore a socket that is not
    // m_socket, and a failure reported from within open() would be lost.
    m_socket = std::move(socket);
    raw->open(url, "Bearer " + m_token.toUtf8(), LiveKitSignalHandler::kMaxMessageBytes);

    // The timeout covers the whole way to the join or resume answer, not just the opening of the
    // socket: with the default of 10000 ms, a server that accepts the socket and stays silent
    // fails the attempt after 10 seconds. The task captures the attempt and the clock but not the
    // client, so it does not depend on the client's lifetime.
    auto timer =
        async::TaskHandle::start([attempt, clock = m_clock, timeout = m_options.socketConnectTimeout](
                                     std::stop_token t) -> QCoro::Task<void> {
            auto sleeping = clock->sleep(timeout, t);
            co_await std::move(sleeping);
            attempt->fail(kTimedOutText);
        });
    try {
        // Checked before each wait, so an outcome that came while the socket was being opened is
        // not waited for, and a wake-up without an outcome waits again.
        while (!attempt->done) {
            auto waiting = attempt->wakeup.wait(stop);
            co_await std::move(waiting);
        }
    } catch (...) {
        // Reached when `stop` ends the wait. The comparison keeps a stopped attempt from dropping
        // the socket of a newer one.
        if (alive.isCurrent() && m_attempt == attempt) {
            m_attempt.reset();
            dropSocket();
        }
        throw;
    }
    alive.check();
    if (m_attempt == attempt) {
        m_attempt.reset();
    }
    // Lets reconnectLoop() tell a server that answered but would not resume from one that could
    // not be reached.
    m_lastAttemptReached = attempt->reached;
    if (attempt->failure) {
        if (m_socket.get() == raw) {
            dropSocket();
        }
        throw LiveError(*attempt->failure);
    }
}

void LiveKitSignalClient::onMessage(const QByteArray& message) {
    // A listener may destroy the client while an event is emitted.
    const async::Staleness alive(this, {});
    // The returned vector lives as long as the loop, so `each` stays valid even when a listener
    // destroys the client and its handler.
    for (Event& each : m_handler.handle(message)) {
        if (!alive.isCurrent()) {
            return;
        }
        if (auto* joined = std::get_if<Joined>(&each)) {
            // Must be read before the next line overwrites the state: only a join that arrives
            // while Reconnecting is marked as following a full reconnect.
            joined->afterFullReconnect = m_state == State::Reconnecting;
            m_state = State::Connected;
            startPing(joined->info);
            Q_EMIT event(each);
            if (alive.isCurrent() && m_attempt) {
                m_attempt->succeed();
            }
            continue;
        }
        if (std::holds_alternative<Resumed>(each)) {
            m_state = State::Connected;
            m_ping.cancel();
            m_lastPong = m_clock->now();
            Q_EMIT event(each);
            if (!alive.isCurrent()) {
                return;
            }
            if (m_attempt) {
                m_attempt->succeed();
            }
            // The state is already Connected, so send() writes these to the socket instead of
            // queueing them again. Listeners have run by now, so what they send on Resumed, a sync
            // state for instance, goes out ahead of the queued requests.
            const QList<QByteArray> queued = std::exchange(m_queued, {});
            for (const QByteArray& request : queued) {
                send(request);
            }
            continue;
        }
        if (const auto* left = std::get_if<Left>(&each)) {
            Q_EMIT event(each);
            if (!alive.isCurrent()) {
                return;
            }
            if (m_attempt) {
                // A join or resume the server turned down.
                m_attempt->fail(kRemovedText);
                return;
            }
            switch (left->action) {
            case LeaveAction::Resume:
                startReconnect(false);
                break;
            case LeaveAction::Reconnect:
                startReconnect(true);
                break;
            case LeaveAction::Disconnect:
                finish(kRemovedText);
                break;
            }
            // Each action above has dropped the socket, so nothing after the leave is processed.
            return;
        }
        if (std::holds_alternative<Pong>(each)) {
            m_lastPong = m_clock->now();
        }
        Q_EMIT event(each);
    }
}

// During an attempt the loss is only reported to open(), whose caller decides about another try; a
// reconnect started here as well would compete with it. With no attempt pending, only a connected
// session reconnects, so a loss in state Closed has no effect.
void LiveKitSignalClient::onSocketGone() {
    if (m_attempt) {
        m_attempt->fail(m_attempt->reached ? kRemovedText : kUnreachableText);
        return;
    }
    if (m_state == State::Connected) {
        startReconnect(false);
    }
}

// Called from pingLoop() and from within the socket's own signals, so a caller must return right
// after it: the ping task is cancelled and the socket dropped here.
void LiveKitSignalClient::startReconnect(bool full) {
    m_ping.cancel();
    dropSocket();
    // A resume has to name a session; without a sid there is none to name.
    if (m_handler.localSid().isEmpty()) {
        full = true;
    }
    m_state = State::Reconnecting;
    m_reconnect = async::TaskHandle::start(
        [this, full](std::stop_token stop) { return reconnectLoop(full, std::move(stop)); });
}

QCoro::Task<void> LiveKitSignalClient::reconnectLoop(bool full, std::stop_token stop) {
    const async::Staleness alive(this, {});
    Q_EMIT event(Reconnecting{full});
    auto delay = std::chrono::duration_cast<Clock::Duration>(m_options.reconnectDelay);
    for (int attempt = 0; attempt < m_options.reconnectAttempts; ++attempt) {
        auto pause = m_clock->sleep(delay, stop);
        co_await std::move(pause);
        if (!alive.isCurrent()) {
            co_return;
        }
        // With the defaults the pauses are 300, 600, 1200, 2400 and 4800 ms, then 7000 ms five
        // times, since 9600 is cut to the maximum. Ten attempts thus spend about 44 seconds
        // pausing, plus the time the attempts themselves take.
        delay = std::min<Clock::Duration>(delay * 2, m_options.reconnectMaxDelay);
        bool refused = false;
        try {
            auto opening = open(!full, stop);
            co_await std::move(opening);
            co_return;
        } catch (const LiveError&) {
            refused = true;
        }
        if (!alive.isCurrent()) {
            co_return;
        }
        // A server that is there but will not resume the session has forgotten it: join afresh.
        if (refused && !full && m_lastAttemptReached) {
            // The pause is not reset, so the fresh join follows after the next, longer one. When
            // the socket never opened, `full` stays false and the next attempt tries to resume
            // again.
            full = true;
            Q_EMIT event(Reconnecting{true});
            if (!alive.isCurrent()) {
                co_return;
            }
        }
    }
    finish(kLostText);
}

void LiveKitSignalClient::startPing(const JoinInfo& info) {
    // Counted from the join, as no pong can have come yet; a value left from an earlier session
    // could time out at the first check.
    m_lastPong = m_clock->now();
    // An interval of 0 would make the loop run without a pause and a timeout of 0 would take any
    // delay for a loss, so either turns pinging off.
    if (info.pingInterval <= 0s || info.pingTimeout <= 0s) {
        m_ping.cancel();
        return;
    }
    m_ping =
        async::TaskHandle::start([this, interval = info.pingInterval, timeout = info.pingTimeout](
                                     std::stop_token stop) { return pingLoop(interval, timeout, stop); });
}

QCoro::Task<void> LiveKitSignalClient::pingLoop(std::chrono::seconds interval, std::chrono::seconds timeout,
                                                std::stop_token stop) {
    const async::Staleness connected(this, {}, [this] { return m_state == State::Connected; });
    while (true) {
        auto pause = m_clock->sleep(interval, stop);
        co_await std::move(pause);
        if (!connected.isCurrent()) {
            co_return;
        }
        // With an interval of 5 s and a timeout of 15 s, a last pong at 0 s still passes the
        // checks at 5, 10 and 15 s and fails the one at 20 s. A loss is therefore noticed up to
        // one interval after the timeout.
        if (m_clock->now() - m_lastPong > timeout) {
            startReconnect(false);
            co_return;
        }
        if (m_socket) {
            m_socket->sendBinaryMessage(requests::ping(m_clock->wallNow().toMSecsSinceEpoch(), 0));
        }
    }
}

// A request is sent, queued or dropped according to the state. It is dropped when the client is
// Idle or Closed and when 256 requests already wait, and the caller is not told.
void LiveKitSignalClient::send(const QByteArray& request) {
    if (m_state == State::Connected && m_socket) {
        m_socket->sendBinaryMessage(request);
    } else if ((m_state == State::Reconnecting || m_state == State::Connecting) &&
               m_queued.size() < kMaxQueuedRequests) {
        m_queued.append(request);
    }
}

void LiveKitSignalClient::sendOffer(const SessionDescription& offer) {
    send(requests::offer(offer));
}

void LiveKitSignalClient::sendAnswer(const SessionDescription& answer) {
    send(requests::answer(answer));
}

void LiveKitSignalClient::sendCandidate(const QString& candidateInit, SignalTarget target) {
    send(requests::trickle(candidateInit, target));
}

void LiveKitSignalClient::sendAddTrack(const AddTrack& track) {
    // Noted before sending, so that the handler knows the cid by the time the server's answer
    // names it.
    m_handler.noteAddTrack(track.cid);
    send(requests::addTrack(track));
}

void LiveKitSignalClient::sendSubscription(const QStringList& trackSids, bool subscribe) {
    // The handler must know the subscription before the server's offer comes in, because it
    // refuses an offer with a track that was not subscribed.
    m_handler.noteSubscription(trackSids, subscribe);
    send(requests::subscription(trackSids, subscribe));
}

void LiveKitSignalClient::sendMute(const QString& trackSid, bool muted) {
    send(requests::mute(trackSid, muted));
}

void LiveKitSignalClient::sendSyncState(const requests::SyncState& state) {
    send(requests::syncState(state));
}

void LiveKitSignalClient::close() {
    m_reconnect.cancel();
    m_ping.cancel();
    if (m_state == State::Connected && m_socket) {
        // Written to the socket directly and flushed, because dropSocket() aborts the connection a
        // few lines below.
        m_socket->sendBinaryMessage(requests::leave());
        m_socket->flush();
    }
    if (m_attempt) {
        m_attempt->fail(kUnreachableText);
        m_attempt.reset();
    }
    m_queued.clear();
    m_handler.close();
    dropSocket();
    m_state = State::Closed;
}

// State and socket are settled before Disconnected goes out, so a listener finds the client
// Closed. The reconnect task is cancelled last because this may be running inside it, called from
// reconnectLoop().
void LiveKitSignalClient::finish(const QString& reason) {
    const async::Staleness alive(this, {});
    m_ping.cancel();
    dropSocket();
    m_queued.clear();
    m_handler.close();
    m_state = State::Closed;
    Q_EMIT event(Disconnected{reason});
    if (alive.isCurrent()) {
        m_reconnect.cancel();
    }
}

void LiveKitSignalClient::dropSocket() {
    if (!m_socket) {
        return;
    }
    // Not deleted here: this may run inside one of the socket's own signals.
    LiveKitSignalSocket* socket = m_socket.release();
    // Disconnected before the abort, so that the signals it causes are not taken for a lost
    // connection.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace livekit
