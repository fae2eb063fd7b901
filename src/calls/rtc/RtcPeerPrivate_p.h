#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/MainThreadGate_p.h"
#include "calls/rtc/RtcEnginePrivate_p.h"
#include "calls/rtc/RtcPeer.h"
#include "calls/rtc/RtcVideoSinkAdapter_p.h"
#include "core/Async.h"
#include "core/Staleness.h"

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// The engine's callbacks of one transport. They run on the signalling thread and only post to the
// main thread through the gate.
class RtcPeerObserver final : public webrtc::PeerConnectionObserver {
public:
    // `peer` and `d` are only touched in what is posted, so on the main thread while they live.
    RtcPeerObserver(std::shared_ptr<MainThreadGate> gate, RtcPeer* peer, RtcPeer::Private* d,
                    std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing)
        : m_gate(std::move(gate))
        , m_peer(peer)
        , m_d(d)
        , m_keyRing(std::move(keyRing)) {}

    // Set once the connection exists, before any callback that needs it.
    void setConnection(webrtc::PeerConnectionInterface* connection) { m_connection = connection; }

    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnNegotiationNeededEvent(std::uint32_t eventID) override;
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

private:
    const std::shared_ptr<MainThreadGate> m_gate;
    RtcPeer* const m_peer;
    RtcPeer::Private* const m_d;
    const std::shared_ptr<const CallE2EE::FrameKeyRing> m_keyRing;
    webrtc::PeerConnectionInterface* m_connection = nullptr;
};

struct RtcPeer::Private {
    // A local track being added on the signalling thread: what it left, written there.
    struct PendingSender {
        rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
        std::exception_ptr failure;
    };

    ~Private();

    std::shared_ptr<MainThreadGate> gate;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    // Where the description steps are started: the engine's signalling thread, which outlives
    // every peer of the engine.
    rtc::Thread* signalingThread = nullptr;
    std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing;
    std::unique_ptr<RtcPeerObserver> observer;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    RtcConnectionState state = RtcConnectionState::New;
    bool remoteDescriptionSet = false;
    // The waits of the steps under way; their frames keep no reference to the connection.
    async::WaiterList steps;
    QList<RtcIceCandidate> pendingCandidates;
    QHash<QString, rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders;
    // Adds under way or given up; a close lets go of their senders on the signalling thread.
    std::vector<std::shared_ptr<PendingSender>> pendingSenders;
    QHash<QString, rtc::scoped_refptr<webrtc::RtpReceiverInterface>> receivers;
    // Shared with the queued steps that put them on and take them off their tracks.
    std::map<std::pair<QString, RtcVideoSink*>, std::shared_ptr<RtcVideoSinkAdapter>> sinks;
};

// What a step checks once the engine finished its part: the peer is still there and not closed. The
// task's stop is left out on purpose: a step the engine already carried out is taken into account
// (a sender it added is recorded), however late the stop came.
[[nodiscard]] inline async::Staleness openPeer(const RtcPeer* peer, const RtcPeer::Private* d) {
    return async::Staleness(peer, {}, [d] { return d->state != RtcConnectionState::Closed; });
}

// Puts `adapter` on, or takes it off, the video track `receiver` gets, on the signalling thread: from
// the main thread the engine would hold the caller until its worker thread got round to it. Taken off,
// it passes no frame on from the call's return; a null receiver (a track already gone) only stops it.
void attachSinkLater(RtcPeer::Private& d, rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                     std::shared_ptr<RtcVideoSinkAdapter> adapter);
void detachSinkLater(RtcPeer::Private& d, rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                     std::shared_ptr<RtcVideoSinkAdapter> adapter);

// What RtcEngine::createPeer and createPeerLater do.
[[nodiscard]] std::unique_ptr<RtcPeer> createRtcPeer(RtcEngine::Private& engine, const RtcPeerConfig& config,
                                                     QObject* parent);
[[nodiscard]] QCoro::Task<std::unique_ptr<RtcPeer>>
createRtcPeerLater(RtcEngine::Private& engine, RtcPeerConfig config, std::stop_token stop);

class RtcFrameTransformer;

// Seals (local) or opens a track's frames with the key ring; its state changes reach `peer`'s
// encryptionStateChanged through the gate.
[[nodiscard]] rtc::scoped_refptr<RtcFrameTransformer>
makeReportingTransformer(RtcMediaKind kind, bool local, std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing,
                         std::shared_ptr<MainThreadGate> gate, RtcPeer* peer, const QString& trackID);

// The msid of the media section `mid` in a session description: (stream id, track id).
[[nodiscard]] std::pair<QString, QString> msidOfMedia(const QString& sdp, const QString& mid);
