#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "dev/media/MediaJoinToken.h"

#include <memory>
#include <optional>

class Clock;
class QWebSocket;
class QWebSocketServer;

namespace velarin::livekit {
class SignalRequest;
} // namespace velarin::livekit

namespace devmedia {

// A small media server of the LiveKit signalling protocol on 127.0.0.1, for tests and velarin-dev.
// It is no media server of its own: media flows straight between the two clients' transports, so
// it relays each publisher offer as the other side's subscriber offer (once that side subscribed to
// every track the offer carries), relays the answers back and the candidates across, and keeps the
// room's participants and tracks.
//
//   GET /rtc?protocol=16&auto_subscribe=0…   Authorization: Bearer <join token>   (upgrade)
//   ◀ join (room, participant, others, ping times)          or, with reconnect=1&sid=…, ◀ reconnect
//   ▶ add_track ◀ track_published; others ◀ update
//   ▶ offer (publisher) … other side ▶ subscription ── other side ◀ offer (subscriber) ── ▶ answer ── ◀
//   answer ▶ trickle (publisher) ── other side ◀ trickle (subscriber), and back the other way ▶ ping_req ◀
//   pong_resp;  ▶ leave ── others ◀ update (disconnected)
//
// A join whose path, options or token is wrong is closed at once with a policy-violation code.
class DevelopmentMediaServer final : public QObject {
    Q_OBJECT

public:
    static constexpr int kPingInterval = 5;
    static constexpr int kPingTimeout = 15;

    // `clock` gives the wall time tokens are judged on; the system time when null.
    explicit DevelopmentMediaServer(const Clock* clock = nullptr, QObject* parent = nullptr);
    ~DevelopmentMediaServer() override;

    [[nodiscard]] quint16 port() const;
    // ws://127.0.0.1:<port>/
    [[nodiscard]] QUrl url() const;
    // The same URL on this server: what a media server URL of the product is routed to.
    [[nodiscard]] QUrl route(const QUrl& url) const { return routeTo(url, port()); }
    // The same URL on a server of this kind listening on `port` (of another process, say).
    [[nodiscard]] static QUrl routeTo(const QUrl& url, quint16 port);
    // A join token for the room, in force until `expiresAt`.
    [[nodiscard]] QString mintToken(const QString& room, const QString& identity,
                                    const QDateTime& expiresAt) const;
    // What a join with `token` would be let in as, now; nothing when it would be turned down.
    [[nodiscard]] std::optional<MediaJoinGrant> admits(const QString& token) const;

    // --- scripts
    struct IceServer {
        QStringList urls;
        QString username;
        QString credential;
    };
    // Join and resume answers hand out these STUN and TURN servers (none by default).
    void setIceServers(QList<IceServer> servers) { m_iceServers = std::move(servers); }
    // Join answers name this trailer for the blank frames a media server injects (12 random bytes
    // by default; empty names none). This server injects no frame itself.
    void setFrameTrailer(QByteArray trailer) { m_frameTrailer = std::move(trailer); }
    // The room is recorded: joins say so, and members already in get a room update.
    void setRecording(const QString& room, bool recording);
    // A participant without a socket joins the room (with one encrypted microphone track when
    // `withTrack`), and every member hears of it.
    void addParticipant(const QString& room, const QString& identity, bool withTrack = false);
    // The next track published is announced to the others as unencrypted.
    void announceNextTrackUnencrypted() { m_nextTrackUnencrypted = true; }
    // The participant's socket breaks; the session stays for a resume.
    void dropSocket(const QString& identity);
    // Everyone in the participant's room is told to leave and join afresh; their sessions and what
    // was relayed between them are forgotten.
    void leaveWithReconnect(const QString& identity);
    // Resumes are turned down (the session is forgotten when the socket breaks).
    void setRefuseResume(bool refuse) { m_refuseResume = refuse; }
    // Pings go unanswered.
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    void setPingTimes(int interval, int timeout);
    // Sends raw bytes to the participant as one message.
    void sendRaw(const QString& identity, const QByteArray& message);

    // --- what happened
    struct Request {
        QString identity;
        QString kind; // "offer", "answer", "trickle", "add_track", "subscription", "mute", "leave", "ping",
                      // "sync"
    };
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] int requestCount(const QString& identity, const QString& kind) const;
    // Joins turned down, with why: "path", "options", "token", "room".
    [[nodiscard]] const QStringList& refusals() const { return m_refusals; }
    [[nodiscard]] int joins() const { return m_joins; }
    [[nodiscard]] int resumes() const { return m_resumes; }
    [[nodiscard]] QString participantSid(const QString& identity) const;

Q_SIGNALS:
    void requestReceived(const QString& identity, const QString& kind);

private:
    struct Track;
    struct Participant;
    struct PendingOffer;

    void onConnection();
    void accept(QWebSocket* socket);
    void sendJoin(QWebSocket* socket, const std::shared_ptr<Participant>& who);
    void sendResume(QWebSocket* socket, const std::shared_ptr<Participant>& who);
    void onRequest(const std::shared_ptr<Participant>& from, const QByteArray& message);
    void addTrack(const std::shared_ptr<Participant>& from, const velarin::livekit::SignalRequest& request);
    void holdOffer(const std::shared_ptr<Participant>& from, const velarin::livekit::SignalRequest& request);
    void relayAnswer(const std::shared_ptr<Participant>& from,
                     const velarin::livekit::SignalRequest& request);
    void relayTrickle(const std::shared_ptr<Participant>& from,
                      const velarin::livekit::SignalRequest& request);
    void onSocketClosed(QWebSocket* socket);
    void relayOffers(const QString& room);
    void announce(const std::shared_ptr<Participant>& who, bool gone = false);
    void send(const std::shared_ptr<Participant>& to, const QByteArray& message);
    void remove(std::shared_ptr<Participant> who);
    [[nodiscard]] std::shared_ptr<Participant> find(const QString& identity) const;
    [[nodiscard]] QList<std::shared_ptr<Participant>> members(const QString& room) const;
    [[nodiscard]] QDateTime now() const;

    const Clock* m_clock;
    std::unique_ptr<QWebSocketServer> m_server;
    QByteArray m_secret;
    QList<std::shared_ptr<Participant>> m_participants;
    QSet<QString> m_recordedRooms;
    QList<IceServer> m_iceServers;
    QByteArray m_frameTrailer;
    int m_nextID = 1;
    int m_pingInterval = kPingInterval;
    int m_pingTimeout = kPingTimeout;
    bool m_nextTrackUnencrypted = false;
    bool m_refuseResume = false;
    bool m_answerPings = true;
    QList<Request> m_requests;
    QStringList m_refusals;
    int m_joins = 0;
    int m_resumes = 0;
};

} // namespace devmedia
