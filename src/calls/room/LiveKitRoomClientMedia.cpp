/*
 * Runs a room's media over two peers of one engine: the publisher, where this side makes the
 * offers, and the subscriber, where the server does. Publishing adds a track to the publisher,
 * announces it over the signalling and negotiates once the server has accepted it; remote tracks
 * and encryption states come back from the peers and go on as the room's signals. Offers and
 * answers run as tasks that test after their waits whether they are still current, and they share
 * the flags and the offer queue that wirePeers() resets. Both peers must exist before anything is
 * published or negotiated.
 */
#include "calls/room/LiveKitRoomClient.h"

#include "calls/CallVideoFrameSource.h"
#include "calls/e2ee/FrameCryptor.h"
#include "calls/livekit/LiveKitCandidate.h"
#include "calls/livekit/LiveKitSignalClient.h"
#include "calls/room/RoomVideoBridge_p.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcPeer.h"
#include "calls/rtc/RtcVideo.h"
#include "core/Errors.h"
#include "core/SignalWait.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <functional>

namespace {

// Microphone and camera are both added under this one stream id, which is how WebRTC marks tracks
// that belong together.
const QString kStreamID = QStringLiteral("velarin");

// InternalError leaves through the end of the switch, so a value outside the listed ones maps to
// it too. Without a default label, compilers can warn when a new state is not handled.
RoomEncryptionState stateOf(CallE2EE::FrameCryptorState state) {
    switch (state) {
    case CallE2EE::FrameCryptorState::New:
        return RoomEncryptionState::New;
    case CallE2EE::FrameCryptorState::Ok:
        return RoomEncryptionState::Ok;
    case CallE2EE::FrameCryptorState::KeyRatcheted:
        return RoomEncryptionState::KeyRatcheted;
    case CallE2EE::FrameCryptorState::MissingKey:
        return RoomEncryptionState::MissingKey;
    case CallE2EE::FrameCryptorState::EncryptionFailed:
        return RoomEncryptionState::EncryptionFailed;
    case CallE2EE::FrameCryptorState::DecryptionFailed:
        return RoomEncryptionState::DecryptionFailed;
    case CallE2EE::FrameCryptorState::InternalError:
        break;
    }
    return RoomEncryptionState::InternalError;
}

// Every type other than "answer" counts as an offer, an empty one included.
RtcSessionDescription rtcDescription(const livekit::SessionDescription& description) {
    return RtcSessionDescription{description.type == QStringLiteral("answer") ? RtcSdpType::Answer
                                                                              : RtcSdpType::Offer,
                                 description.sdp};
}

RtcAudioOptions audioOptions(const RoomAudioCaptureOptions& capture) {
    RtcAudioOptions options;
    options.echoCancellation = capture.echoCancellation;
    options.autoGainControl = capture.autoGainControl;
    options.noiseSuppression = capture.noiseSuppression;
    options.highpassFilter = capture.highpassFilter;
    return options;
}

} // namespace

// Holds only the connect options' servers, each URL as an entry of its own without credentials.
// The media server's own list is put on top later by applyIceServers().
RtcPeerConfig LiveKitRoomClient::peerConfig() const {
    RtcPeerConfig config;
    for (const QString& url : m_connectOptions.iceServers) {
        config.iceServers.append(RtcIceServer{{url}, {}, {}});
    }
    config.keyRing = m_keyRing;
    return config;
}

void LiveKitRoomClient::makePeers() {
    m_publisher = m_context.engine->createPeer(peerConfig());
    m_subscriber = m_context.engine->createPeer(peerConfig());
    wirePeers();
}

// Ties a step to this object, to the caller's stop token and to the room not having been left.
// Coroutines take it before their first wait and ask it after each one, before they touch a member
// again.
async::Staleness LiveKitRoomClient::staleness(std::stop_token stop) const {
    return async::Staleness(this, std::move(stop), [this] { return !m_left; });
}

QCoro::Task<void> LiveKitRoomClient::makePeersLater(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    // The engine stays while its transports are being made, whatever becomes of the room.
    const std::shared_ptr<RtcEngine> engine = m_context.engine;
    // The peers are made one after the other, with a check between: peerConfig() reads members,
    // which must not happen for a room that went during the first wait.
    auto publishing = engine->createPeerLater(peerConfig(), stop);
    std::unique_ptr<RtcPeer> publisher = co_await std::move(publishing);
    current.check();
    auto subscribing = engine->createPeerLater(peerConfig(), stop);
    std::unique_ptr<RtcPeer> subscriber = co_await std::move(subscribing);
    current.check();
    // Members are set only when both peers exist and the room is still current. If the second one
    // fails, the first is freed with this coroutine and the room keeps the peers it had.
    m_publisher = std::move(publisher);
    m_subscriber = std::move(subscriber);
    wirePeers();
}

// Needs both peers, since it connects to them without a null test. It runs once for each new pair
// and puts the negotiation state back to the start.
void LiveKitRoomClient::wirePeers() {
    applyIceServers();
    for (RtcPeer* peer : {m_publisher.get(), m_subscriber.get()}) {
        const auto target =
            peer == m_publisher.get() ? livekit::SignalTarget::Publisher : livekit::SignalTarget::Subscriber;
        QObject::connect(
            peer, &RtcPeer::iceCandidateGathered, this, [this, target](const RtcIceCandidate& candidate) {
                // Candidates keep coming while the engine gathers, so one may arrive when the
                // signalling is gone or the room has been left; it is then dropped.
                if (m_signal && !m_left) {
                    m_signal->sendCandidate(livekit::encodeCandidate({candidate.candidate, candidate.sdpMid,
                                                                      candidate.sdpMLineIndex}),
                                            target);
                }
            });
        QObject::connect(peer, &RtcPeer::encryptionStateChanged, this, &LiveKitRoomClient::onEncryptionState);
    }
    QObject::connect(m_subscriber.get(), &RtcPeer::remoteTrackAdded, this,
                     &LiveKitRoomClient::onRemoteTrackAdded);
    QObject::connect(m_subscriber.get(), &RtcPeer::remoteTrackRemoved, this,
                     &LiveKitRoomClient::onRemoteTrackRemoved);
    // A new pair has no offer under way. Were m_offerOutstanding still set from the old pair,
    // offerWhenSettled() would only note further wishes and wait for an answer that
    // onPublisherAnswer() never gets. m_offerScheduled is not touched, because its queued call
    // clears it.
    m_offerOutstanding = false;
    m_offerWanted = false;
    m_subscriberOffers.clear();
    m_answering = false;
}

// An empty list keeps the servers known so far; any other replaces them entirely and reaches
// existing peers at once. For peers made later, wirePeers() applies the stored list.
void LiveKitRoomClient::useServerIceServers(const QList<livekit::IceServer>& servers) {
    if (servers.isEmpty()) {
        return;
    }
    m_serverIceServers.clear();
    for (const livekit::IceServer& server : servers) {
        m_serverIceServers.append(RtcIceServer{server.urls, server.username, server.credential});
    }
    applyIceServers();
}

void LiveKitRoomClient::applyIceServers() {
    // With no list from the media server, the peers keep what peerConfig() gave them.
    if (m_serverIceServers.isEmpty()) {
        return;
    }
    // The media server's first: they are the ones meant for reaching it.
    QList<RtcIceServer> servers = m_serverIceServers;
    // The list set here replaces the one from peerConfig(), so the connect options' URLs are added
    // again. One server entry with two URLs and two option URLs make three entries.
    for (const QString& url : m_connectOptions.iceServers) {
        servers.append(RtcIceServer{{url}, {}, {}});
    }
    for (RtcPeer* peer : {m_publisher.get(), m_subscriber.get()}) {
        // Servers the engine cannot use leave the transport with those it was made with.
        if (peer) {
            peer->setIceServers(servers);
        }
    }
}

QList<RtcIceServer> LiveKitRoomClient::publisherIceServers() const {
    return m_publisher ? m_publisher->iceServers() : QList<RtcIceServer>();
}

QList<RtcIceServer> LiveKitRoomClient::subscriberIceServers() const {
    return m_subscriber ? m_subscriber->iceServers() : QList<RtcIceServer>();
}

// The tasks hold raw peer pointers across their waits, so they are cancelled before the peers are
// destroyed. Disconnecting before close() keeps what a closing peer emits from reaching the room.
// Null peers are skipped, so a second call does no harm.
void LiveKitRoomClient::closePeers() {
    m_offerTask.cancel();
    m_answerTask.cancel();
    m_answerApplyTask.cancel();
    for (auto* peer : {m_publisher.get(), m_subscriber.get()}) {
        if (peer) {
            QObject::disconnect(peer, nullptr, this, nullptr);
            peer->close();
        }
    }
    m_publisher.reset();
    m_subscriber.reset();
}

void LiveKitRoomClient::onCandidate(const QString& candidateInit, bool forPublisher) {
    RtcPeer* peer = forPublisher ? m_publisher.get() : m_subscriber.get();
    const auto candidate = livekit::decodeCandidate(candidateInit);
    if (!peer || !candidate) {
        return;
    }
    try {
        // The fields go in another order here than in the argument of encodeCandidate() in
        // wirePeers(): the mid and the line index first, the candidate text last.
        peer->addIceCandidate(
            RtcIceCandidate{candidate->sdpMid, candidate->sdpMLineIndex, candidate->candidate});
    } catch (const RtcError&) {
        // One unreadable candidate is dropped; the others may still connect.
    }
}

// Offers are queued and answered by a single task, because a peer can only take the next remote
// offer after the previous one has been answered. An offer that arrives during a run is picked up
// by that run.
void LiveKitRoomClient::onSubscriberOffer(const livekit::SessionDescription& offer) {
    m_subscriberOffers.append(std::make_shared<livekit::SessionDescription>(offer));
    if (m_answering) {
        return;
    }
    // Set before the task starts: should it finish within start(), its own clearing of the flag
    // would otherwise be overwritten and later offers would only pile up.
    m_answering = true;
    m_answerTask = async::TaskHandle::start(std::bind_front(&LiveKitRoomClient::subscriberAnswers, this));
}

// Answers the queued offers in order of arrival, each through three steps: apply the offer, create
// the answer, set it locally. Only then is the answer sent.
QCoro::Task<void> LiveKitRoomClient::subscriberAnswers(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    try {
        // The queue is looked at again after each answer, so offers appended during the waits are
        // handled before the task ends.
        while (current.isCurrent() && !m_subscriberOffers.isEmpty()) {
            const std::shared_ptr<livekit::SessionDescription> offer = m_subscriberOffers.takeFirst();
            RtcPeer* peer = m_subscriber.get();
            auto applying = peer->setRemoteDescription(rtcDescription(*offer), stop);
            co_await std::move(applying);
            current.check();
            auto answering = peer->createAnswer(stop);
            RtcSessionDescription answer = co_await std::move(answering);
            current.check();
            auto setting = peer->setLocalDescription(answer, stop);
            co_await std::move(setting);
            current.check();
            // The offer's id goes back with the answer, which tells the server which of its offers
            // is meant.
            m_signal->sendAnswer(
                livekit::SessionDescription{QStringLiteral("answer"), answer.sdp, offer->id, {}});
        }
    } catch (const VelarinError&) {
        // A refused or cancelled step: the next offer (or the reconnect) starts over.
    }
    // A stale run must leave the flag alone: wirePeers() has cleared it for the new pair, and a
    // newer run may have set it again.
    if (current.isCurrent()) {
        m_answering = false;
    }
}

// Asks for a new offer; it may be called any number of times. Without a published track there is
// nothing to offer, and the request ends here.
void LiveKitRoomClient::negotiatePublisher(bool iceRestart) {
    if (!m_publisher || m_localTracks.isEmpty()) {
        return;
    }
    // A wish for an ICE restart outlives plain requests that follow it. A call with true and then
    // one with false in the same turn give false || true, then true || false, so the single offer
    // that results restarts ICE.
    m_iceRestartWanted = m_iceRestartWanted || iceRestart;
    // One turn of the event loop first: a caller publishing its tracks one after the other (the
    // microphone, then at once the camera) gets them into one offer rather than two.
    if (m_offerScheduled) {
        return;
    }
    m_offerScheduled = true;
    QPointer<LiveKitRoomClient> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->m_offerScheduled = false;
                self->offerWhenSettled();
            }
        },
        Qt::QueuedConnection);
}

// Decides whether an offer can go out now. It starts one only when each local track has its sid
// and no earlier offer waits for its answer.
void LiveKitRoomClient::offerWhenSettled() {
    if (!m_publisher || m_left) {
        return;
    }
    // A track the server has not accepted yet negotiates when it is.
    const bool pending = std::any_of(m_localTracks.begin(), m_localTracks.end(),
                                     [](const LocalTrack& track) { return track.sid.isEmpty(); });
    // Nothing needs to be noted: publish() calls negotiatePublisher() again after the
    // acknowledgement, and a wanted ICE restart stays in m_iceRestartWanted, which is read further
    // down.
    if (pending) {
        return;
    }
    // Only one offer may be open at a time. Wishes that come meanwhile fold into one flag, and
    // applyPublisherAnswer() comes back here for them.
    if (m_offerOutstanding) {
        m_offerWanted = true;
        return;
    }
    m_offerOutstanding = true;
    m_offerWanted = false;
    // The restart wish is taken and cleared in one step, so it goes into this offer and not into
    // the next one as well.
    const bool restart = std::exchange(m_iceRestartWanted, false);
    m_offerTask =
        async::TaskHandle::start(std::bind_front(&LiveKitRoomClient::publisherOffer, this, restart));
}

QCoro::Task<void> LiveKitRoomClient::publisherOffer(bool iceRestart, std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    try {
        RtcPeer* peer = m_publisher.get();
        auto creating = peer->createOffer(stop, iceRestart);
        RtcSessionDescription offer = co_await std::move(creating);
        current.check();
        // The text is changed before it is set locally, so the local description and the one sent
        // to the server are the same.
        if (m_options.defaultAudioPublish.dtx) {
            offer.sdp = withOpusDtx(offer.sdp);
        }
        auto setting = peer->setLocalDescription(offer, stop);
        co_await std::move(setting);
        current.check();
        // After sending, m_offerOutstanding stays set until the answer has been dealt with.
        m_signal->sendOffer(livekit::SessionDescription{QStringLiteral("offer"), offer.sdp, 0, {}});
    } catch (const VelarinError&) {
        // A stale step leaves the flag to whoever replaced the transport.
        if (current.isCurrent()) {
            // Without this, a failed offer would block the publisher: no answer would ever come to
            // clear the flag.
            m_offerOutstanding = false;
        }
    }
}

void LiveKitRoomClient::onPublisherAnswer(const livekit::SessionDescription& answer) {
    // An answer is taken only while an offer is open. A late one for a replaced transport finds
    // the flag reset by wirePeers() and is ignored, as long as the new transport has not offered
    // yet.
    if (!m_publisher || !m_offerOutstanding) {
        return;
    }
    m_answerApplyTask = async::TaskHandle::start(
        std::bind_front(&LiveKitRoomClient::applyPublisherAnswer, this, rtcDescription(answer)));
}

QCoro::Task<void> LiveKitRoomClient::applyPublisherAnswer(RtcSessionDescription answer,
                                                          std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    try {
        auto setting = m_publisher->setRemoteDescription(std::move(answer), stop);
        co_await std::move(setting);
    } catch (const VelarinError&) {
        // A refused answer leaves the transport as it was; the next change offers again.
    }
    // The catch above also swallows a cancellation, so whether this run still counts has to be
    // asked here rather than with check().
    if (!current.isCurrent()) {
        co_return;
    }
    // Cleared for a refused answer too, and before offerWhenSettled(), which would otherwise see
    // an open offer and only note the wish again.
    m_offerOutstanding = false;
    if (m_offerWanted) {
        offerWhenSettled();
    }
}

// Turns on Opus discontinuous transmission in the SDP. With "a=rtpmap:111 opus/48000/2" the
// payload type is 111, and "a=fmtp:111 minptime=10" becomes "a=fmtp:111 minptime=10;usedtx=1". A
// type without an fmtp line is left as it is.
QString LiveKitRoomClient::withOpusDtx(const QString& sdp) {
    static const QRegularExpression opus(QStringLiteral("a=rtpmap:(\\d+) opus/48000"));
    QString result = sdp;
    // The matches run over the untouched `sdp` while insertions go into `result`, so an insertion
    // cannot shift them.
    auto matches = opus.globalMatch(sdp);
    while (matches.hasNext()) {
        const QString type = matches.next().captured(1);
        // The space at the end of the prefix matters: without it, type 11 would also find the line
        // of type 111.
        const QString prefix = QStringLiteral("a=fmtp:%1 ").arg(type);
        const qsizetype at = result.indexOf(prefix);
        if (at < 0) {
            continue;
        }
        const qsizetype end = result.indexOf(QStringLiteral("\r\n"), at);
        // A last line without a line break gives end = -1, and the length -1 makes mid() take all
        // that remains.
        const QString line = result.mid(at, end < 0 ? -1 : end - at);
        // A usedtx value that is already there stands, even usedtx=0.
        if (!line.contains(QStringLiteral("usedtx="))) {
            result.insert(at + line.size(), QStringLiteral(";usedtx=1"));
        }
    }
    return result;
}

// Gives null when nothing is published from that source. The pointer goes into m_localTracks, so
// it must not be kept over a change to that list.
LiveKitRoomClient::LocalTrack* LiveKitRoomClient::localTrack(RoomTrackSource source) {
    for (LocalTrack& track : m_localTracks) {
        if (track.source == source) {
            return &track;
        }
    }
    return nullptr;
}

// Only the first enabling publishes; after that the track is muted and unmuted, and the options
// passed are not used. Disabling a microphone that was never published does nothing.
QCoro::Task<void> LiveKitRoomClient::setMicrophoneEnabled(bool enabled,
                                                          std::optional<RoomAudioCaptureOptions> capture,
                                                          std::optional<RoomAudioPublishOptions> publish) {
    if (localTrack(RoomTrackSource::Microphone) || !enabled) {
        setMuted(RoomTrackSource::Microphone, !enabled);
        co_return;
    }
    auto publishing =
        this->publish(RoomTrackSource::Microphone, capture, std::nullopt, publish, std::nullopt);
    co_await std::move(publishing);
}

// Works like setMicrophoneEnabled(). Disabling only mutes the track; the feed in m_camera stays.
QCoro::Task<void> LiveKitRoomClient::setCameraEnabled(bool enabled,
                                                      std::optional<RoomCameraCaptureOptions> capture,
                                                      std::optional<RoomVideoPublishOptions> publish) {
    if (localTrack(RoomTrackSource::Camera) || !enabled) {
        setMuted(RoomTrackSource::Camera, !enabled);
        co_return;
    }
    auto publishing = this->publish(RoomTrackSource::Camera, std::nullopt, capture, std::nullopt, publish);
    co_await std::move(publishing);
}

// Setting the state a track already has sends nothing. The peer knows a track by its cid and the
// server by its sid, so without a sid only the peer is told here.
void LiveKitRoomClient::setMuted(RoomTrackSource source, bool muted) {
    LocalTrack* track = localTrack(source);
    if (!track || track->muted == muted) {
        return;
    }
    track->muted = muted;
    if (m_publisher) {
        m_publisher->setTrackEnabled(track->cid, !muted);
    }
    if (m_signal && !track->sid.isEmpty()) {
        m_signal->sendMute(track->sid, muted);
    }
}

// Opens the source, adds the track to the publisher, announces it and waits for the server's
// acknowledgement before it asks for an offer. Options not given fall back to the room's defaults.
// It ends with LiveError when the camera does not open and with CancellationError when the room
// has no media to publish on.
QCoro::Task<void> LiveKitRoomClient::publish(RoomTrackSource source,
                                             std::optional<RoomAudioCaptureOptions> audio,
                                             std::optional<RoomCameraCaptureOptions> camera,
                                             std::optional<RoomAudioPublishOptions> audioPublish,
                                             std::optional<RoomVideoPublishOptions> videoPublish) {
    if (m_left || !m_signal || !m_publisher) {
        throw CancellationError();
    }
    const std::stop_token stop = m_stop.get_token();
    const async::Staleness current = staleness(stop);
    LocalTrack track;
    track.source = source;
    // The counter makes the cid unique within the room, for example TC_3 and then TC_4. It names
    // the track at the peer, in the announcement and in the acknowledgement.
    track.cid = QStringLiteral("TC_%1").arg(m_nextCid++);
    track.audio = audio.value_or(m_options.defaultAudioCapture);
    track.camera = camera.value_or(m_options.defaultCameraCapture);
    track.audioPublish = audioPublish.value_or(m_options.defaultAudioPublish);
    track.videoPublish = videoPublish.value_or(m_options.defaultVideoPublish);
    track.publication.id = nextPublicationID();
    track.publication.kind = source == RoomTrackSource::Camera ? RoomTrackKind::Video : RoomTrackKind::Audio;
    track.publication.source = source;
    track.publication.encryption = m_keyRing ? RoomEncryptionType::Gcm : RoomEncryptionType::None;
    track.publication.hasTrack = true;
    if (source == RoomTrackSource::Camera) {
        // The feed is kept in the room, not in the track, since startTrackLater(),
        // makeVideoSource() and setCameraCaptureOptions() all reach it there.
        m_camera = m_context.openCamera ? m_context.openCamera(*m_context.engine, track.camera) : nullptr;
        if (!m_camera) {
            throw LiveError(QStringLiteral("Камера недоступна."));
        }
    }
    const QString cid = track.cid;
    auto starting = startTrackLater(track, stop);
    co_await std::move(starting);
    current.check();
    // Added only after the transport has taken the track, so a failed start leaves no entry
    // behind. From here until its sid arrives, the entry holds back offers.
    m_localTracks.append(track);
    sendAddTrack(m_localTracks.last());
    // The signal is shared by all tracks. When microphone and camera are published together, the
    // acknowledgement of TC_0 also wakes the wait for TC_1, which sees another cid and waits
    // again.
    for (;;) {
        auto acknowledged = async::waitForSignal(this, &LiveKitRoomClient::localTrackAcknowledged, stop);
        const QString published = co_await std::move(acknowledged);
        current.check();
        if (published == cid) {
            break;
        }
    }
    negotiatePublisher();
}

// Adds the track without waiting, unlike startTrackLater().
void LiveKitRoomClient::startTrack(LocalTrack& track) {
    if (track.source == RoomTrackSource::Camera) {
        // A room that lost its camera with its media sends no picture rather than failing.
        if (m_camera) {
            m_publisher->addVideoTrack(track.cid, kStreamID, m_camera->source());
        }
    } else {
        m_publisher->addAudioTrack(track.cid, kStreamID, audioOptions(track.audio));
    }
    // Adding carries no mute state, so a muted track has to be switched off right after it.
    if (track.muted) {
        m_publisher->setTrackEnabled(track.cid, false);
    }
}

// The track is taken by value, because a reference might not last over the waits. The publisher is
// held by a QPointer, as it can be closed and destroyed meanwhile.
QCoro::Task<void> LiveKitRoomClient::startTrackLater(LocalTrack track, std::stop_token stop) {
    QPointer<RtcPeer> publisher(m_publisher.get());
    if (track.source == RoomTrackSource::Camera) {
        auto adding = publisher->addVideoTrackLater(track.cid, kStreamID, m_camera->source(), stop);
        co_await std::move(adding);
    } else {
        auto adding = publisher->addAudioTrackLater(track.cid, kStreamID, audioOptions(track.audio), stop);
        co_await std::move(adding);
    }
    // A closed or replaced publisher ended the wait above with CancellationError.
    if (track.muted && publisher) {
        publisher->setTrackEnabled(track.cid, false);
    }
}

// Tells the server about a track before it appears in an offer. The cid links the two: it is also
// the id under which the publisher got the track.
void LiveKitRoomClient::sendAddTrack(const LocalTrack& track) {
    livekit::AddTrack add;
    add.cid = track.cid;
    add.muted = track.muted;
    if (track.source == RoomTrackSource::Camera) {
        add.name = QStringLiteral("camera");
        add.kind = livekit::TrackKind::Video;
        add.source = livekit::TrackSource::Camera;
        // Limited to zero before the cast, since -1 would turn into 4294967295.
        add.width = quint32(std::max(track.camera.width, 0));
        add.height = quint32(std::max(track.camera.height, 0));
        // The transport sends one VP8 encoding: announcing layers it never sends would mislead a
        // forwarding server, so the publish option's simulcast is not passed on.
        add.simulcast = false;
    } else {
        add.name = QStringLiteral("microphone");
        add.kind = livekit::TrackKind::Audio;
        add.source = livekit::TrackSource::Microphone;
        add.dtx = track.audioPublish.dtx;
        add.red = track.audioPublish.red;
    }
    m_signal->sendAddTrack(add);
}

bool LiveKitRoomClient::hasCameraCapturer() const {
    const auto it = std::find_if(m_localTracks.begin(), m_localTracks.end(), [](const LocalTrack& track) {
        return track.source == RoomTrackSource::Camera;
    });
    return it != m_localTracks.end() && m_camera && m_camera->canAim();
}

// Points the open feed elsewhere instead of publishing again, so track and offer stay as they are.
// The first test also guards against a null m_camera; a feed that refuses the options fails the
// call too.
QCoro::Task<void> LiveKitRoomClient::setCameraCaptureOptions(RoomCameraCaptureOptions options) {
    if (!hasCameraCapturer() || !m_camera->aim(options)) {
        throw LiveError(QStringLiteral("Камера недоступна."));
    }
    co_return;
}

// Matches the peer's track to a known publication by its sid. The hasTrack test lets a repeated
// report pass without a second signal, and a track id that no remote has is ignored.
void LiveKitRoomClient::onRemoteTrackAdded(const RtcRemoteTrack& added) {
    for (Remote& remote : m_remotes) {
        for (RemoteTrack& track : remote.tracks) {
            if (track.sid == added.trackID && !track.publication.hasTrack) {
                track.publication.hasTrack = true;
                track.publication.subscribed = true;
                const RoomParticipant value = participantValue(remote);
                const RoomPublication publication = track.publication;
                // Participant and publication are captured as copies, so the signal carries the
                // state of this moment even if m_remotes has changed by the time it is emitted.
                later([value, publication](LiveKitRoomClient& room) {
                    Q_EMIT room.trackSubscribed(value, publication);
                });
                return;
            }
        }
    }
}

void LiveKitRoomClient::onRemoteTrackRemoved(const QString& trackID) {
    for (Remote& remote : m_remotes) {
        for (RemoteTrack& track : remote.tracks) {
            if (track.sid == trackID && track.publication.hasTrack) {
                // Copied before the flag is cleared: listeners get the publication as it was while
                // it still had its track, whereas the participant is taken after the change.
                const RoomPublication before = track.publication;
                track.publication.hasTrack = false;
                const RoomParticipant value = participantValue(remote);
                later([value, before](LiveKitRoomClient& room) {
                    Q_EMIT room.trackUnsubscribed(value, before);
                });
                return;
            }
        }
    }
}

void LiveKitRoomClient::onEncryptionState(const QString& trackID, bool local,
                                          CallE2EE::FrameCryptorState state) {
    std::optional<RoomPublication> publication;
    if (local) {
        for (const LocalTrack& track : m_localTracks) {
            // Local tracks are reported under their cid and remote ones under their sid. A local
            // track without a sid has not been accepted yet, so its state is not passed on.
            if (track.cid == trackID && !track.sid.isEmpty()) {
                publication = track.publication;
            }
        }
    } else {
        for (const Remote& remote : m_remotes) {
            for (const RemoteTrack& track : remote.tracks) {
                if (track.sid == trackID) {
                    publication = track.publication;
                }
            }
        }
    }
    if (!publication) {
        return;
    }
    later([publication = *publication, state = stateOf(state)](LiveKitRoomClient& room) {
        Q_EMIT room.encryptionStateChanged(publication, state);
    });
}

// Gives a picture source for a publication, or null when it has no picture to show. The own camera
// is shown straight from its feed, without passing through the transport; remote pictures come
// from the subscriber.
std::shared_ptr<CallVideoRenderSource> LiveKitRoomClient::makeVideoSource(RoomPublicationID publication) {
    auto source = std::make_shared<CallVideoFrameSource>();
    // The bridge holds a plain pointer to the source. The handlers on destroyed below keep the
    // bridge alive until then and detach it, so no frame is sent to a source that is gone.
    auto bridge = std::make_shared<RoomVideoBridge>(source.get());
    for (const LocalTrack& track : m_localTracks) {
        if (track.publication.id == publication && track.source == RoomTrackSource::Camera && m_camera) {
            const std::shared_ptr<RtcVideoSource> video = m_camera->source();
            video->attachSink(std::static_pointer_cast<RtcVideoSink>(bridge));
            // The picture source and the bridge part when the render source goes.
            std::weak_ptr<RtcVideoSource> weak = video;
            QObject::connect(source.get(), &QObject::destroyed, [weak, bridge] {
                if (const auto still = weak.lock()) {
                    still->detachSink(bridge.get());
                }
            });
            return source;
        }
    }
    for (const Remote& remote : m_remotes) {
        for (const RemoteTrack& track : remote.tracks) {
            if (track.publication.id != publication || track.publication.kind != RoomTrackKind::Video ||
                !track.publication.hasTrack || !m_subscriber) {
                continue;
            }
            if (!m_subscriber->attachVideoSink(track.sid, std::static_pointer_cast<RtcVideoSink>(bridge))) {
                return nullptr;
            }
            // The subscriber may be replaced while the view is still open; the QPointer is then
            // null and there is nothing to detach from. The sid is copied because the remote's
            // entry may be gone by then.
            QPointer<RtcPeer> peer(m_subscriber.get());
            const QString sid = track.sid;
            QObject::connect(source.get(), &QObject::destroyed, [peer, sid, bridge] {
                if (peer) {
                    peer->detachVideoSink(sid, bridge.get());
                }
            });
            return source;
        }
    }
    return nullptr;
}
