// The room's trust rules, the readiness rule with its timer, and what the room's callbacks do.
#include "calls/media/LiveKitCallMediaSession.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Uuid.h"

#include <algorithm>
#include <functional>
#include <utility>

using namespace std::chrono_literals;

namespace {

// How long a started wait gives encryptionReady() to become true before awaitReadiness() delivers
// EncryptionFailed.
constexpr auto kReadinessTimeout = 15s;

// Gcm is part of the shape, so a recorded proof stops counting as soon as the room lists its
// publication with another encryption type.
bool hasShape(const RoomPublication& publication, RoomTrackKind kind, RoomTrackSource source) {
    return publication.kind == kind && publication.source == source &&
           publication.encryption == RoomEncryptionType::Gcm;
}

// Returns a copy because callers search participants the room hands out by value: a pointer into
// such a temporary list would dangle.
std::optional<RoomPublication> findPublication(const RoomParticipant& participant, RoomPublicationID id) {
    for (const RoomPublication& publication : participant.publications) {
        if (publication.id == id) {
            return publication;
        }
    }
    return std::nullopt;
}

// Never returns, so the checks below need no return after it. Thrown inside a coroutine, the error
// surfaces where the caller awaits the task.
[[noreturn]] void refuse(RoomTrustRefusal refusal) {
    throw LiveError(roomTrustRefusalText(refusal));
}

} // namespace

QString roomTrustRefusalText(RoomTrustRefusal refusal) {
    switch (refusal) {
    case RoomTrustRefusal::ExtraParticipant:
        return QStringLiteral("В 1:1-комнате появился лишний участник.");
    case RoomTrustRefusal::UnverifiedDevice:
        return QStringLiteral("LiveKit подключил неподтверждённое устройство.");
    case RoomTrustRefusal::ExtraTrack:
        return QStringLiteral("Собеседник опубликовал лишний медиапоток.");
    case RoomTrustRefusal::UnknownTrack:
        return QStringLiteral("LiveKit вернул неизвестный медиапоток.");
    case RoomTrustRefusal::UnencryptedTrack:
        return QStringLiteral("Незашифрованный или неподтверждённый медиапоток отклонён.");
    case RoomTrustRefusal::UnsupportedTrack:
        return QStringLiteral("Неподдерживаемый медиапоток отклонён.");
    }
    // Reaching this is undefined behaviour, so a new RoomTrustRefusal value needs its own case
    // above.
    Q_UNREACHABLE();
}

bool LiveKitCallMediaSession::isExpectedRemote(const RoomParticipant& participant) const {
    // No expected device or no identity means no match. Only the participant's side is lowercased
    // here, so the comparison relies on canonicalUuid() giving lower-case text in the same form.
    return m_expectedRemoteDeviceID && participant.identity &&
           participant.identity->toLower() == canonicalUuid(*m_expectedRemoteDeviceID);
}

// Works on one snapshot of the room's participants. An empty room passes, since the peer may still
// be on its way; onParticipantConnected() runs the check again when someone joins.
QCoro::Task<void>
LiveKitCallMediaSession::validateAndSubscribeRemoteParticipants(std::shared_ptr<RoomClient> room) {
    const QList<RoomParticipant> participants = room->remoteParticipants();
    // Two remote participants are refused even if one of them is the expected device, and before
    // either is subscribed to in this pass.
    if (participants.size() > 1) {
        refuse(RoomTrustRefusal::ExtraParticipant);
    }
    if (participants.isEmpty()) {
        co_return;
    }
    auto validating = validateAndSubscribe(room, participants.first());
    co_await std::move(validating);
}

// Both parameters are taken by value: the coroutine frame keeps the room alive and the participant
// snapshot unchanged across each suspension.
QCoro::Task<void> LiveKitCallMediaSession::validateAndSubscribe(std::shared_ptr<RoomClient> room,
                                                                RoomParticipant participant) {
    if (!isCurrent(room) || !isExpectedRemote(participant)) {
        refuse(RoomTrustRefusal::UnverifiedDevice);
    }
    qsizetype audio = 0;
    qsizetype video = 0;
    // Counted over the whole participant before the first subscription, so a surplus track is
    // refused without subscribing to its siblings in this pass. A publication of kind Other adds
    // to neither count and is refused as unsupported in the loop below.
    for (const RoomPublication& publication : std::as_const(participant.publications)) {
        audio += publication.kind == RoomTrackKind::Audio ? 1 : 0;
        video += publication.kind == RoomTrackKind::Video ? 1 : 0;
    }
    const bool videoCall = m_requestedMedia == CallState::Media::Video;
    // Upper limits only: a peer that has published nothing yet passes. One audio and one video
    // give 1 and 1, which a video call accepts and an audio call refuses because video > 0.
    if (audio > 1 || (!videoCall && video > 0) || video > 1) {
        refuse(RoomTrustRefusal::ExtraTrack);
    }

    const async::Staleness current = roomStaleness(room);
    // One at a time; publications admitted before a refusal stay subscribed.
    for (const RoomPublication& publication : participant.publications) {
        if (!publication.remote) {
            refuse(RoomTrustRefusal::UnknownTrack);
        }
        // Read again after every subscription: the room may have been replaced meanwhile.
        if (!current.isCurrent() || !isExpectedRemote(participant) ||
            publication.encryption != RoomEncryptionType::Gcm) {
            // This refusal also covers a replaced room and a changed expected device, so its text
            // does not prove that the track itself was unencrypted.
            refuse(RoomTrustRefusal::UnencryptedTrack);
        }
        // Kind and source must agree: a Video publication from ScreenShare or an Audio one from
        // ScreenShareAudio is not admitted, even in a video call.
        const bool admitted =
            (publication.kind == RoomTrackKind::Video && videoCall &&
             publication.source == RoomTrackSource::Camera) ||
            (publication.kind == RoomTrackKind::Audio && publication.source == RoomTrackSource::Microphone);
        if (!admitted) {
            refuse(RoomTrustRefusal::UnsupportedTrack);
        }
        // Each revalidation comes through here again for publications already subscribed, so this
        // depends on a repeated subscription being harmless.
        auto subscribing = room->setSubscribed(publication.id, true);
        co_await std::move(subscribing);
    }
}

// Reads the room anew on each call instead of caching, so a peer that has left is no longer found.
// The result is a snapshot and should not be kept across a suspension.
std::optional<RoomParticipant> LiveKitCallMediaSession::expectedRemoteParticipant() const {
    if (!m_room || !m_expectedRemoteDeviceID) {
        return std::nullopt;
    }
    for (const RoomParticipant& participant : m_room->remoteParticipants()) {
        if (isExpectedRemote(participant)) {
            return participant;
        }
    }
    return std::nullopt;
}

bool LiveKitCallMediaSession::isExpectedRemotePublication(RoomPublicationID publication) const {
    const auto participant = expectedRemoteParticipant();
    return participant && findPublication(*participant, publication).has_value();
}

bool LiveKitCallMediaSession::isLocalPublication(RoomPublicationID publication) const {
    return m_room && findPublication(m_room->localParticipant(), publication).has_value();
}

// Filters encryption reports: an id that neither the local participant nor the expected peer lists
// now belongs to a replaced publication or to someone else.
bool LiveKitCallMediaSession::isCurrentCallPublication(RoomPublicationID publication) const {
    return isLocalPublication(publication) || isExpectedRemotePublication(publication);
}

// A recorded id proves nothing by itself. It must still be listed under the expected peer with the
// same kind, source and Gcm, so a proof lapses when its publication goes, even if nobody reset the
// id.
bool LiveKitCallMediaSession::publicationIsCurrentRemote(std::optional<RoomPublicationID> publication,
                                                         RoomTrackKind kind, RoomTrackSource source) const {
    if (!publication) {
        return false;
    }
    const auto participant = expectedRemoteParticipant();
    if (!participant) {
        return false;
    }
    const auto found = findPublication(*participant, *publication);
    return found && hasShape(*found, kind, source);
}

// The local counterpart needs no identity check, because the room itself says which participant is
// local.
bool LiveKitCallMediaSession::publicationIsCurrentLocal(std::optional<RoomPublicationID> publication,
                                                        RoomTrackKind kind, RoomTrackSource source) const {
    if (!publication || !m_room) {
        return false;
    }
    const auto found = findPublication(m_room->localParticipant(), *publication);
    return found && hasShape(*found, kind, source);
}

// Computed from current state on each call. The peer's microphone proof is always required, while
// the local ones count only for devices switched on. In a video call with the microphone off and
// the camera on, the peer's audio and the local camera must be proven. The peer's camera is never
// waited for.
bool LiveKitCallMediaSession::encryptionReady() const {
    if (!m_localPublishReady) {
        return false;
    }
    if (!publicationIsCurrentRemote(m_peerEncryptedAudioPublicationID, RoomTrackKind::Audio,
                                    RoomTrackSource::Microphone)) {
        return false;
    }
    if (m_microphoneEnabled &&
        !publicationIsCurrentLocal(m_localMicrophoneEncryptedPublicationID, RoomTrackKind::Audio,
                                   RoomTrackSource::Microphone)) {
        return false;
    }
    return m_requestedMedia == CallState::Media::Audio || !m_cameraEnabled ||
           publicationIsCurrentLocal(m_localCameraEncryptedPublicationID, RoomTrackKind::Video,
                                     RoomTrackSource::Camera);
}

void LiveKitCallMediaSession::markLocalEncryptedReady(const RoomPublication& publication) {
    // A publication replaced by a full reconnect never counts again, however late its report.
    if (m_invalidatedLocalPublications.contains(publication.id)) {
        return;
    }
    // Another combination of kind and source records no proof, but readiness is still evaluated
    // below.
    if (publication.kind == RoomTrackKind::Audio && publication.source == RoomTrackSource::Microphone) {
        m_localMicrophoneEncryptedPublicationID = publication.id;
    } else if (publication.kind == RoomTrackKind::Video && publication.source == RoomTrackSource::Camera) {
        m_localCameraEncryptedPublicationID = publication.id;
    }
    emitReadyIfPossible();
}

// Must run while the old local publications are still listed, because their ids are collected from
// the room. Without that list, a late Ok about an old publication could overwrite the proof of its
// successor.
void LiveKitCallMediaSession::invalidateProofsForFullReconnect() {
    if (m_room) {
        for (const RoomPublication& publication : m_room->localParticipant().publications) {
            // A reconnect that starts as full and then reports a mode update comes here twice; the
            // check keeps each id in the list once.
            if (!m_invalidatedLocalPublications.contains(publication.id)) {
                m_invalidatedLocalPublications.append(publication.id);
            }
        }
    }
    m_peerEncryptedAudioPublicationID.reset();
    m_localMicrophoneEncryptedPublicationID.reset();
    m_localCameraEncryptedPublicationID.reset();
}

// Called whenever a proof or the transport may have completed the rule. Outside a reconnect it
// delivers Ready each time the rule holds, also after an earlier Ready, so receivers must accept
// repeats.
void LiveKitCallMediaSession::emitReadyIfPossible() {
    if (!encryptionReady()) {
        return;
    }
    cancelReadinessTimeout();
    if (m_reconnectInProgress) {
        // Proofs can be complete before the transport is back. The reconnect flags then stay set,
        // and onReconnectCompleted() calls again to finish the job.
        if (!m_reconnectTransportReady) {
            return;
        }
        m_reconnectInProgress = false;
        m_reconnectTransportReady = false;
        // A reconnect before the first confirmation still ends in the connection's first ready: the
        // call waits for that one to connect.
        if (m_readyDelivered) {
            deliver(CallMediaSessionEvent::Reconnected{});
            return;
        }
    }
    m_readyDelivered = true;
    deliver(CallMediaSessionEvent::Ready{});
}

// Replaces a wait already running, so each start gives the full 15 seconds and at most one wait
// can report a failure.
void LiveKitCallMediaSession::startReadinessTimeout(const std::shared_ptr<RoomClient>& room) {
    cancelReadinessTimeout();
    m_readinessTask = async::TaskHandle::start(
        std::bind_front(&LiveKitCallMediaSession::awaitReadiness, this, std::weak_ptr<RoomClient>(room)));
}

QCoro::Task<void> LiveKitCallMediaSession::awaitReadiness(std::weak_ptr<RoomClient> room,
                                                          std::stop_token stop) {
    // Taken before the first wait, while the session surely lives; the room is held only weakly.
    const async::Staleness current = roomStaleness(room.lock(), stop);
    // A cancelled sleep ends the task with a cancellation, which nobody sees.
    auto sleeping = m_clock.sleep(kReadinessTimeout, stop);
    co_await std::move(sleeping);
    // Readiness is read again instead of assumed missing: switching off a microphone whose proof
    // was outstanding can satisfy the rule without a new report. Staleness is asked first, so a
    // wait left over from an earlier room reports nothing.
    if (current.isCurrent() && !encryptionReady()) {
        deliver(CallMediaSessionEvent::EncryptionFailed{});
    }
}

void LiveKitCallMediaSession::cancelReadinessTimeout() {
    m_readinessTask = async::TaskHandle();
}

void LiveKitCallMediaSession::onReconnectStarted(RoomReconnectMode mode) {
    m_reconnectInProgress = true;
    m_reconnectTransportReady = false;
    // The time spent reconnecting must not count against readiness; onReconnectCompleted() starts
    // a fresh wait if one is still needed.
    cancelReadinessTimeout();
    // A quick reconnect keeps its publications, so their proofs stay valid and completion can lead
    // straight to Reconnected.
    if (mode == RoomReconnectMode::Full) {
        invalidateProofsForFullReconnect();
    }
    deliver(CallMediaSessionEvent::Reconnecting{});
}

void LiveKitCallMediaSession::onReconnectModeUpdated() {
    // Read before the flag is set below, so a quick reconnect that escalates announces
    // Reconnecting once, not twice.
    const bool wasReconnecting = m_reconnectInProgress;
    m_reconnectInProgress = true;
    m_reconnectTransportReady = false;
    // Takes no mode and treats each update as a change to full, the stricter reading: all proofs
    // are dropped and must be earned again.
    invalidateProofsForFullReconnect();
    cancelReadinessTimeout();
    if (!wasReconnecting) {
        deliver(CallMediaSessionEvent::Reconnecting{});
    }
}

// Returns true only when the checks passed and the room is still current. On false the caller must
// stop without reporting: the failure has already been delivered, or the room no longer matters.
QCoro::Task<bool> LiveKitCallMediaSession::revalidateRemoteParticipants(std::shared_ptr<RoomClient> room) {
    const async::Staleness current = roomStaleness(room);
    bool refused = false;
    try {
        auto validating = validateAndSubscribeRemoteParticipants(room);
        co_await std::move(validating);
    } catch (const VelarinError&) {
        refused = true;
    }
    // Nothing more for a room left meanwhile, not even the failure its validation met.
    if (!current.isCurrent()) {
        co_return false;
    }
    if (refused) {
        deliver(CallMediaSessionEvent::EncryptionFailed{});
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> LiveKitCallMediaSession::onReconnectCompleted(std::shared_ptr<RoomClient> room) {
    const async::Staleness current = roomStaleness(room);
    auto checking = revalidateRemoteParticipants(room);
    if (!co_await std::move(checking) || !current.isCurrent()) {
        co_return;
    }
    updateVideoSources();
    // Must be set before emitReadyIfPossible(), which otherwise returns early and leaves the
    // reconnect open. It comes after revalidation, so Reconnected is not delivered for a room
    // whose participants were refused.
    m_reconnectTransportReady = true;
    // Proofs for republished tracks may have arrived before completion, in which case there is
    // nothing to wait for.
    if (encryptionReady()) {
        emitReadyIfPossible();
    } else {
        startReadinessTimeout(room);
    }
}

// A second remote participant also arrives here; the revalidation then counts two, and the call
// gets EncryptionFailed instead of VideoChanged.
QCoro::Task<void> LiveKitCallMediaSession::onParticipantConnected(std::shared_ptr<RoomClient> room) {
    const async::Staleness current = roomStaleness(room);
    auto checking = revalidateRemoteParticipants(room);
    if (!co_await std::move(checking) || !current.isCurrent()) {
        co_return;
    }
    updateVideoSources();
    deliver(CallMediaSessionEvent::VideoChanged{});
}

// Checks the peer as a whole, not just the new track: a second microphone makes the audio count 2
// and is refused.
QCoro::Task<void> LiveKitCallMediaSession::onTrackPublished(std::shared_ptr<RoomClient> room) {
    // A refusal has already gone out as encryptionFailed; an admitted track needs nothing more here.
    auto checking = revalidateRemoteParticipants(std::move(room));
    co_await std::move(checking);
}

void LiveKitCallMediaSession::onTrackUnpublished(const std::shared_ptr<RoomClient>& room,
                                                 const RoomParticipant& participant,
                                                 const RoomPublication& publication) {
    if (!isExpectedRemote(participant)) {
        return;
    }
    // Losing the peer's video is a normal change in a call, so it only refreshes the sources; no
    // wait is started.
    if (publication.kind == RoomTrackKind::Video) {
        updateVideoSources();
        deliver(CallMediaSessionEvent::VideoChanged{});
        return;
    }
    // A peer that hangs up takes its microphone away before, or together with, leaving the room: only
    // a microphone that stays away while the peer stays is the failure.
    if (expectedRemoteParticipant()) {
        startPeerAudioGrace(room);
    }
}

void LiveKitCallMediaSession::startPeerAudioGrace(const std::shared_ptr<RoomClient>& room) {
    m_peerAudioGraceTask = async::TaskHandle::start(
        std::bind_front(&LiveKitCallMediaSession::awaitPeerAudio, this, std::weak_ptr<RoomClient>(room)));
}

QCoro::Task<void> LiveKitCallMediaSession::awaitPeerAudio(std::weak_ptr<RoomClient> room,
                                                          std::stop_token stop) {
    const async::Staleness current = roomStaleness(room.lock(), stop);
    auto sleeping = m_clock.sleep(kPeerAudioGrace, stop);
    co_await std::move(sleeping);
    // Gone meanwhile: its leave, or the call's end (which leaves the room), already spoke.
    if (current.isCurrent() && expectedRemoteParticipant()) {
        deliver(CallMediaSessionEvent::Disconnected{QStringLiteral("Аудиопоток собеседника завершён.")});
    }
}

void LiveKitCallMediaSession::onParticipantDisconnected(const RoomParticipant& participant) {
    if (!isExpectedRemote(participant)) {
        return;
    }
    // Dropped before PeerLeft goes out, so a peer that unpublishes its microphone and then leaves
    // is not reported as Disconnected as well.
    m_peerAudioGraceTask = async::TaskHandle();
    deliver(CallMediaSessionEvent::PeerLeft{});
}

// Checks the track once more on arrival. Arrival is no proof of encryption: readiness still waits
// for onEncryptionStateChanged() to report the peer's microphone.
void LiveKitCallMediaSession::onTrackSubscribed(const RoomParticipant& participant,
                                                const RoomPublication& publication) {
    if (!isExpectedRemote(participant) || publication.encryption != RoomEncryptionType::Gcm) {
        deliver(CallMediaSessionEvent::EncryptionFailed{});
        return;
    }
    if (publication.source == RoomTrackSource::Microphone ||
        (publication.source == RoomTrackSource::Camera && m_requestedMedia == CallState::Media::Video)) {
        updateVideoSources();
        deliver(CallMediaSessionEvent::VideoChanged{});
        return;
    }
    deliver(CallMediaSessionEvent::EncryptionFailed{});
}

void LiveKitCallMediaSession::onTrackUnsubscribed(const std::shared_ptr<RoomClient>& room,
                                                  const RoomParticipant& participant,
                                                  const RoomPublication& publication) {
    if (!isExpectedRemote(participant)) {
        return;
    }
    if (publication.kind == RoomTrackKind::Audio && publication.source == RoomTrackSource::Microphone) {
        // Compared by id so that a late report about a replaced track spares its successor. With 9
        // proven, an unsubscribe for 7 leaves the proof; the wait started below then finds the
        // rule met, if the local proofs hold too, and stays silent.
        if (m_peerEncryptedAudioPublicationID == publication.id) {
            m_peerEncryptedAudioPublicationID.reset();
        }
        // The peer's audio has to prove itself again.
        startReadinessTimeout(room);
    }
    updateVideoSources();
    deliver(CallMediaSessionEvent::VideoChanged{});
}

void LiveKitCallMediaSession::onEncryptionStateChanged(const RoomPublication& reported,
                                                       RoomEncryptionState state) {
    // Applies to failures as well: a late error about a publication no longer listed must not fail
    // the current call.
    if (!isCurrentCallPublication(reported.id)) {
        return;
    }
    switch (state) {
    case RoomEncryptionState::New:
        return;
    case RoomEncryptionState::Ok:
    case RoomEncryptionState::KeyRatcheted:
        // Judged by the publication as the room lists it now, not by the report's copy.
        if (const auto local =
                m_room ? findPublication(m_room->localParticipant(), reported.id) : std::nullopt) {
            markLocalEncryptedReady(*local);
            return;
        }
        if (const auto participant = expectedRemoteParticipant()) {
            const auto remote = findPublication(*participant, reported.id);
            // An Ok for the peer's camera is passed over, because encryptionReady() does not ask
            // for it.
            if (remote && remote->kind == RoomTrackKind::Audio &&
                remote->source == RoomTrackSource::Microphone) {
                m_peerEncryptedAudioPublicationID = remote->id;
                emitReadyIfPossible();
            }
        }
        return;
    case RoomEncryptionState::MissingKey:
    case RoomEncryptionState::EncryptionFailed:
    case RoomEncryptionState::DecryptionFailed:
    case RoomEncryptionState::InternalError:
        break;
    }
    // Reached by the four failure states for a listed publication of either side. The peer's
    // camera counts here too, although readiness never waits for it.
    deliver(CallMediaSessionEvent::EncryptionFailed{});
}
