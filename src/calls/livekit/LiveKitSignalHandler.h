#pragma once

#include "calls/livekit/LiveKitSignalTypes.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace velarin::livekit {
class SignalResponse;
}

namespace livekit {

// Turns the server's signalling messages into events, one message at a time, and keeps what the
// session knows to judge them: which tracks were announced, which the client subscribed to, which
// publish requests are outstanding. Every message is refused whole (InputRefused) or taken whole;
// nothing of a refused message reaches the room client.
//
//   beginJoin()    join   ─▶ Joined, then updates, offers, answers, candidates …
//   beginResume()  reconnect ─▶ Resumed (announced tracks and subscriptions carry over)
class LiveKitSignalHandler final {
public:
    static constexpr qsizetype kMaxMessageBytes = 1 << 20;
    static constexpr qsizetype kMaxSdpBytes = 256 * 1024;
    static constexpr qsizetype kMaxCandidateBytes = 4096;
    static constexpr qsizetype kMaxIdBytes = 256;
    static constexpr int kMaxParticipants = 32;
    static constexpr int kMaxTracksPerParticipant = 16;
    static constexpr int kMaxIceServers = 8;
    static constexpr int kMaxIceServerUrls = 8;
    static constexpr int kMaxMediaSections = 64;
    static constexpr int kMaxPingSeconds = 3600;

    enum class Phase { Idle, AwaitingJoin, AwaitingResume, Joined };

    // A new session: everything known of the last one is forgotten.
    void beginJoin();
    // The same session on a new socket.
    void beginResume();
    void close() { m_phase = Phase::Idle; }

    // What the client sent, so that the answers can be judged.
    void noteAddTrack(const QString& cid) { m_pendingCids.insert(cid); }
    void noteSubscription(const QStringList& trackSids, bool subscribe);

    [[nodiscard]] std::vector<Event> handle(const QByteArray& message);

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const QString& localSid() const { return m_localSid; }
    [[nodiscard]] bool isAnnounced(const QString& trackSid) const { return m_announced.contains(trackSid); }
    [[nodiscard]] QStringList subscribedTracks() const { return m_subscribed.values(); }

private:
    [[nodiscard]] std::vector<Event> sessionMessage(const ::velarin::livekit::SignalResponse& wire);
    void announce(const ParticipantInfo& participant);

    Phase m_phase = Phase::Idle;
    QString m_localSid;
    bool m_recording = false;
    QHash<QString, QString> m_announced; // remote track sid -> participant sid
    QSet<QString> m_subscribed;
    QSet<QString> m_pendingCids;
};

} // namespace livekit
