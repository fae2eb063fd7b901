#pragma once

#include "calls/livekit/LiveKitSignalHandler.h"
#include "calls/livekit/LiveKitSignalRequests.h"
#include "calls/livekit/LiveKitSignalSocket.h"
#include "calls/livekit/LiveKitSignalTypes.h"
#include "core/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

class Clock;

namespace async {
class Wakeup;
}

namespace livekit {

// The options a join carries and the client's reconnect policy.
struct SignalOptions {
    bool autoSubscribe = false;
    bool adaptiveStream = true;
    int protocolVersion = 16;
    int reconnectAttempts = 10;
    std::chrono::milliseconds reconnectDelay{300};
    std::chrono::milliseconds reconnectMaxDelay{7000};
    std::chrono::milliseconds socketConnectTimeout{10000};
};

// The signalling half of a room connection: one socket to the media server at a time, each made by
// `makeSocket`.
//
//   connect() ── join ──▶ Joined ─ offers, answers, candidates, updates … (event())
//      socket lost / ping time-out / leave(resume) ──▶ Reconnecting{quick} ─ reconnect=1&sid ─▶ Resumed
//      resume refused / leave(reconnect)           ──▶ Reconnecting{full}  ─ join ─▶ Joined{after full}
//      attempts used up / leave(disconnect)        ──▶ Disconnected
//
// Every event is emitted on the thread the client lives on (the main thread), in the order the
// server sent the messages. Requests made while reconnecting wait and go out after a resume; a full
// reconnect drops them, since they belonged to the old session.
class LiveKitSignalClient final : public QObject {
    Q_OBJECT

public:
    // Where the socket for a URL really goes (the development setup maps the product's media server
    // onto loopback); identity when empty.
    using Route = std::function<QUrl(const QUrl&)>;

    enum class State { Idle, Connecting, Connected, Reconnecting, Closed };

    static constexpr int kMaxQueuedRequests = 256;

    LiveKitSignalClient(Clock& clock, SignalSocketMaker makeSocket, SignalOptions options = {},
                        Route route = {}, QObject* parent = nullptr);
    ~LiveKitSignalClient() override;

    // Opens the signalling socket with `token` and waits for the join answer. Fails with LiveError
    // (refused, closed or timed out), or CancellationError when `stop` stops first.
    [[nodiscard]] QCoro::Task<JoinInfo> connect(QUrl serverURL, QString token, std::stop_token stop);
    // Sends a leave and closes; no event follows.
    void close();

    void sendOffer(const SessionDescription& offer);
    void sendAnswer(const SessionDescription& answer);
    void sendCandidate(const QString& candidateInit, SignalTarget target);
    void sendAddTrack(const AddTrack& track);
    void sendSubscription(const QStringList& trackSids, bool subscribe);
    void sendMute(const QString& trackSid, bool muted);
    void sendSyncState(const requests::SyncState& state);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const LiveKitSignalHandler& handler() const { return m_handler; }
    // The join URL for a join or a resume, before the route.
    [[nodiscard]] QUrl joinURL(const QUrl& serverURL, bool resume) const;

Q_SIGNALS:
    void event(const livekit::Event& event);

private:
    struct Attempt;

    QCoro::Task<void> open(bool resume, std::stop_token stop);
    void onMessage(const QByteArray& message);
    void onSocketGone();
    void startReconnect(bool full);
    QCoro::Task<void> reconnectLoop(bool full, std::stop_token stop);
    void startPing(const JoinInfo& info);
    QCoro::Task<void> pingLoop(std::chrono::seconds interval, std::chrono::seconds timeout,
                               std::stop_token stop);
    void send(const QByteArray& request);
    void dropSocket();
    void finish(const QString& reason);

    Clock* const m_clock;
    const SignalOptions m_options;
    const SignalSocketMaker m_makeSocket;
    const Route m_route;
    QUrl m_serverURL;
    QString m_token;
    State m_state = State::Idle;
    LiveKitSignalHandler m_handler;
    std::unique_ptr<LiveKitSignalSocket> m_socket;
    std::shared_ptr<Attempt> m_attempt;
    bool m_lastAttemptReached = false;
    QList<QByteArray> m_queued;
    std::chrono::nanoseconds m_lastPong{0};
    async::TaskHandle m_ping;
    async::TaskHandle m_reconnect;
};

} // namespace livekit
