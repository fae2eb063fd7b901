/*
 * Turns the engine's callbacks for one transport into RtcPeer signals. Each handler maps or copies
 * what it needs on the calling thread, then posts a closure through the gate; the peer's state,
 * receivers and sinks are touched only inside those closures. A remote track is recorded under the
 * id worked out in OnTrack, and OnRemoveTrack finds it again by its receiver and drops its sinks
 * before the signal goes out.
 */
#include "calls/rtc/RtcPeerPrivate_p.h"

#include "calls/rtc/RtcFrameTransformer_p.h"

#include <api/jsep.h>

namespace {

RtcConnectionState connectionStateOf(webrtc::PeerConnectionInterface::PeerConnectionState state) {
    using State = webrtc::PeerConnectionInterface::PeerConnectionState;
    switch (state) {
    case State::kNew:
        return RtcConnectionState::New;
    case State::kConnecting:
        return RtcConnectionState::Connecting;
    case State::kConnected:
        return RtcConnectionState::Connected;
    case State::kDisconnected:
        return RtcConnectionState::Disconnected;
    case State::kFailed:
        return RtcConnectionState::Failed;
    case State::kClosed:
        return RtcConnectionState::Closed;
    }
    // Reached only for a value outside the enumerators above, which then counts as a failed
    // connection.
    return RtcConnectionState::Failed;
}

} // namespace

void RtcPeerObserver::OnNegotiationNeededEvent(std::uint32_t) {
    m_gate->post([peer = m_peer] { Q_EMIT peer->negotiationNeeded(); });
}

void RtcPeerObserver::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
    const RtcConnectionState mapped = connectionStateOf(state);
    m_gate->post([peer = m_peer, d = m_d, mapped] {
        // Repeats are swallowed, and Closed is final: a change posted before the close but run
        // after it neither alters the state nor emits.
        if (d->state == mapped || d->state == RtcConnectionState::Closed) {
            return;
        }
        d->state = mapped;
        Q_EMIT peer->connectionStateChanged(mapped);
    });
}

void RtcPeerObserver::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
    std::string text;
    if (candidate == nullptr || !candidate->ToString(&text)) {
        return;
    }
    RtcIceCandidate out{QString::fromStdString(candidate->sdp_mid()), candidate->sdp_mline_index(),
                        QString::fromStdString(text)};
    m_gate->post([peer = m_peer, out] { Q_EMIT peer->iceCandidateGathered(out); });
}

void RtcPeerObserver::OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
    const rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver = transceiver->receiver();
    RtcRemoteTrack track;
    track.kind =
        receiver->media_type() == cricket::MEDIA_TYPE_VIDEO ? RtcMediaKind::Video : RtcMediaKind::Audio;
    // A transceiver without a mid yet gives an empty string here.
    track.mid = QString::fromStdString(transceiver->mid().value_or(std::string()));
    // The sender's own ids, as its description names them; the receiving track's id is local.
    if (m_connection != nullptr) {
        if (const webrtc::SessionDescriptionInterface* remote = m_connection->remote_description()) {
            std::string sdp;
            if (remote->ToString(&sdp)) {
                // Both ids stay empty when no section has this mid or its msid lacks a part; the
                // receiver's own id then stands in for the track id.
                std::tie(track.streamID, track.trackID) = msidOfMedia(QString::fromStdString(sdp), track.mid);
            }
        }
    }
    if (track.trackID.isEmpty()) {
        track.trackID = QString::fromStdString(receiver->id());
    }
    // Installed before the first frame can arrive: a frame never reaches the decoder unopened.
    if (m_keyRing) {
        receiver->SetDepacketizerToDecoderFrameTransformer(
            makeReportingTransformer(track.kind, false, m_keyRing, m_gate, m_peer, track.trackID));
    }
    // Recorded before the signal, so a slot can attach a sink to the track at once.
    m_gate->post([peer = m_peer, d = m_d, track, receiver] {
        d->receivers.insert(track.trackID, receiver);
        Q_EMIT peer->remoteTrackAdded(track);
    });
}

void RtcPeerObserver::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
    m_gate->post([peer = m_peer, d = m_d, receiver] {
        // The hash is keyed by track id but the engine names only the receiver, hence the search
        // by value. An unrecorded receiver causes no signal.
        for (auto it = d->receivers.begin(); it != d->receivers.end(); ++it) {
            if (it.value() == receiver) {
                // Copied because erasing the entry destroys its key, which the signal still needs.
                const QString trackID = it.key();
                for (auto sink = d->sinks.begin(); sink != d->sinks.end();) {
                    if (sink->first.first == trackID) {
                        detachSinkLater(*d, receiver, sink->second);
                        sink = d->sinks.erase(sink);
                    } else {
                        ++sink;
                    }
                }
                d->receivers.erase(it);
                Q_EMIT peer->remoteTrackRemoved(trackID);
                return;
            }
        }
    });
}
