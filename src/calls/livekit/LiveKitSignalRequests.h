#pragma once

#include "calls/livekit/LiveKitSignalTypes.h"

#include <QByteArray>
#include <QStringList>

// The client's signalling requests in their wire form.
namespace livekit::requests {

[[nodiscard]] QByteArray offer(const SessionDescription& offer);
[[nodiscard]] QByteArray answer(const SessionDescription& answer);
[[nodiscard]] QByteArray trickle(const QString& candidateInit, SignalTarget target);
// Always with frame encryption GCM.
[[nodiscard]] QByteArray addTrack(const AddTrack& track);
[[nodiscard]] QByteArray subscription(const QStringList& trackSids, bool subscribe);
[[nodiscard]] QByteArray mute(const QString& trackSid, bool muted);
[[nodiscard]] QByteArray leave();
[[nodiscard]] QByteArray ping(qint64 timestamp, qint64 rtt);

// What a resumed session tells the server it had: the last subscriber answer and offer, the
// subscriptions and the published tracks.
struct SyncState {
    SessionDescription answer;
    SessionDescription offer;
    QStringList subscribedTracks;
    QList<TrackPublished> publishedTracks;
};
[[nodiscard]] QByteArray syncState(const SyncState& state);

} // namespace livekit::requests
