#pragma once

#include "calls/CallMediaSession.h"
#include "calls/media/CallMediaCallbackSequencer.h"
#include "calls/media/RoomClient.h"
#include "core/Async.h"
#include "core/Staleness.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;

// Why a room was refused: it may hold exactly the peer's expected device, publishing only
// frame-encrypted microphone and (in a video call) camera tracks.
enum class RoomTrustRefusal {
    ExtraParticipant,
    UnverifiedDevice,
    ExtraTrack,
    UnknownTrack,
    UnencryptedTrack,
    UnsupportedTrack,
};
[[nodiscard]] QString roomTrustRefusalText(RoomTrustRefusal refusal);

// A tab's call media over a LiveKit room with frame encryption keyed by the call's media key.
//
// Whether work still belongs to the current connection is decided by room identity: connect,
// disconnect, the room's callbacks and the readiness timer each compare the room they started with
// against `m_room` after every wait. Ready is announced only once the client has confirmed working
// frame encryption for the peer's microphone and every local track published ("proofs"); a proof
// counts only while that very publication is still published as it was.
//
//   connect: check grant ─ leave old room ─ devices ─ make room ─ join ─ check room ─ admit peer
//            ─ publish microphone (─ camera) ─ readiness timer (15 s) ─ ready?
class LiveKitCallMediaSession final : public QObject, public CallMediaSession {
    Q_OBJECT
public:
    // How long the peer's microphone may be gone while the peer is still in the room: a peer that
    // hangs up unpublishes it just before it leaves.
    static constexpr std::chrono::seconds kPeerAudioGrace{3};

    // The service's clock minus this machine's, where known; grant expiry is judged on it.
    using ServiceClockOffset = std::function<std::optional<std::chrono::milliseconds>()>;

    // `clock` outlives the session; `rooms` is the process's room client.
    LiveKitCallMediaSession(Clock& clock, std::shared_ptr<RoomClientFactory> rooms,
                            QObject* parent = nullptr);
    ~LiveKitCallMediaSession() override;

    void setServiceClockOffset(ServiceClockOffset offset) { m_serviceClockOffset = std::move(offset); }

    [[nodiscard]] CallDeviceCatalog devices() const override { return m_devices; }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> localVideoSource() const override {
        return m_localVideo;
    }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const override {
        return m_remoteVideo;
    }

    QCoro::Task<void> connect(CallJoinCredentials credentials, QByteArray mediaKey, CallState::Media media,
                              CallDeviceState preferredDevices, std::stop_token stop = {}) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> setMuted(bool muted, std::stop_token stop = {}) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::stop_token stop = {}) override;
    void selectMicrophone(std::optional<QString> id) override;
    void selectSpeaker(std::optional<QString> id) override;
    QCoro::Task<void> selectCamera(std::optional<QString> id, std::stop_token stop = {}) override;
    QCoro::Task<void> switchCamera(std::stop_token stop = {}) override;
    void refreshDevices() override;

    // The options every room of a call is made and joined with (the key is the call's media key).
    [[nodiscard]] static RoomOptions roomOptions(QByteArray mediaKey, std::optional<QString> cameraID);
    [[nodiscard]] static RoomConnectOptions connectOptions();
    // The cameras, sorted by name for the user (case-insensitive, stable).
    [[nodiscard]] QList<CallMediaDevice> cameraDevices() const;

private:
    // Connect's steps after the room is stored; throws on any failure, the caller cleans up.
    QCoro::Task<void> joinAndPublish(std::shared_ptr<RoomClient> room, CallJoinCredentials credentials,
                                     std::optional<QString> cameraID, std::stop_token stop);
    [[nodiscard]] bool isCurrent(const std::shared_ptr<RoomClient>& room) const;
    // Stale once the session is gone, `room` is no longer its room, or `stop` was stopped. Holds the
    // room weakly.
    [[nodiscard]] async::Staleness roomStaleness(const std::shared_ptr<RoomClient>& room,
                                                 std::stop_token stop = {}) const;
    void watch(const std::shared_ptr<RoomClient>& room);
    void resetConnectionState();

    // Trust rules (LiveKitCallMediaSessionTrust.cpp).
    [[nodiscard]] bool isExpectedRemote(const RoomParticipant& participant) const;
    QCoro::Task<void> validateAndSubscribeRemoteParticipants(std::shared_ptr<RoomClient> room);
    // Validates the room's participants again: false when the room stopped being current meanwhile,
    // or when they were refused (then encryptionFailed went out).
    QCoro::Task<bool> revalidateRemoteParticipants(std::shared_ptr<RoomClient> room);
    QCoro::Task<void> validateAndSubscribe(std::shared_ptr<RoomClient> room, RoomParticipant participant);
    [[nodiscard]] std::optional<RoomParticipant> expectedRemoteParticipant() const;
    [[nodiscard]] bool isExpectedRemotePublication(RoomPublicationID publication) const;
    [[nodiscard]] bool isCurrentCallPublication(RoomPublicationID publication) const;
    [[nodiscard]] bool isLocalPublication(RoomPublicationID publication) const;
    [[nodiscard]] bool publicationIsCurrentRemote(std::optional<RoomPublicationID> publication,
                                                  RoomTrackKind kind, RoomTrackSource source) const;
    [[nodiscard]] bool publicationIsCurrentLocal(std::optional<RoomPublicationID> publication,
                                                 RoomTrackKind kind, RoomTrackSource source) const;

    // Readiness.
    void markLocalEncryptedReady(const RoomPublication& publication);
    void invalidateProofsForFullReconnect();
    [[nodiscard]] bool encryptionReady() const;
    void emitReadyIfPossible();
    void startReadinessTimeout(const std::shared_ptr<RoomClient>& room);
    QCoro::Task<void> awaitReadiness(std::weak_ptr<RoomClient> room, std::stop_token stop);
    void cancelReadinessTimeout();

    // The room's callbacks, run one at a time through the sequencer, each for the room it came from.
    using Callback = std::function<QCoro::Task<void>(LiveKitCallMediaSession&, std::shared_ptr<RoomClient>)>;
    void enqueueCallback(const std::weak_ptr<RoomClient>& room, Callback callback);
    static QCoro::Task<void> runCallback(QPointer<LiveKitCallMediaSession> self, async::Staleness current,
                                         std::shared_ptr<RoomClient> room, Callback callback);
    QCoro::Task<void> onReconnectCompleted(std::shared_ptr<RoomClient> room);
    QCoro::Task<void> onParticipantConnected(std::shared_ptr<RoomClient> room);
    QCoro::Task<void> onTrackPublished(std::shared_ptr<RoomClient> room);
    void onReconnectStarted(RoomReconnectMode mode);
    void onReconnectModeUpdated();
    void onTrackUnpublished(const std::shared_ptr<RoomClient>& room, const RoomParticipant& participant,
                            const RoomPublication& publication);
    void onParticipantDisconnected(const RoomParticipant& participant);
    // The peer's microphone went while the peer is still listed: a failure unless it leaves first.
    void startPeerAudioGrace(const std::shared_ptr<RoomClient>& room);
    QCoro::Task<void> awaitPeerAudio(std::weak_ptr<RoomClient> room, std::stop_token stop);
    void onTrackSubscribed(const RoomParticipant& participant, const RoomPublication& publication);
    void onTrackUnsubscribed(const std::shared_ptr<RoomClient>& room, const RoomParticipant& participant,
                             const RoomPublication& publication);
    void onEncryptionStateChanged(const RoomPublication& publication, RoomEncryptionState state);

    // Devices and video (LiveKitCallMediaSessionDevices.cpp).
    void applyAudioDevice(std::optional<QString> id, bool input);
    [[nodiscard]] std::optional<CallMediaDevice> cameraDevice(const std::optional<QString>& id) const;
    // Connect's camera choice: the preferred one when listed, else none; the first when none preferred.
    [[nodiscard]] std::optional<QString> preferredCamera(const std::optional<QString>& id) const;
    void startDeviceMonitoring();
    void stopDeviceMonitoring();
    QCoro::Task<void> followAudioDevices();
    // Takes the microphone and speaker in use, chosen in whichever tab, as this catalogue's choice.
    void followCurrentAudio();
    QCoro::Task<void> followCameras();
    void updateVideoSources();
    void clearVideoSources();

    [[nodiscard]] QDateTime serviceNow() const;

    Clock& m_clock;
    const std::shared_ptr<RoomClientFactory> m_rooms;
    ServiceClockOffset m_serviceClockOffset;

    CallDeviceCatalog m_devices;
    std::shared_ptr<CallVideoRenderSource> m_localVideo;
    std::shared_ptr<CallVideoRenderSource> m_remoteVideo;
    // The room of the current connection; none when idle.
    std::shared_ptr<RoomClient> m_room;
    QList<QMetaObject::Connection> m_deviceWatches;
    async::TaskHandle m_readinessTask;
    async::TaskHandle m_peerAudioGraceTask;
    CallState::Media m_requestedMedia = CallState::Media::Audio;
    bool m_microphoneEnabled = false;
    bool m_cameraEnabled = false;
    std::optional<QUuid> m_expectedRemoteDeviceID;
    bool m_localPublishReady = false;
    // Proofs: publications whose frame encryption the client reported working.
    std::optional<RoomPublicationID> m_peerEncryptedAudioPublicationID;
    std::optional<RoomPublicationID> m_localMicrophoneEncryptedPublicationID;
    std::optional<RoomPublicationID> m_localCameraEncryptedPublicationID;
    // Local publications replaced by a full reconnect: their reports never count again.
    QList<RoomPublicationID> m_invalidatedLocalPublications;
    bool m_reconnectInProgress = false;
    bool m_reconnectTransportReady = false;
    // This connection has announced ready once; later confirmations after a reconnect are reconnected.
    bool m_readyDelivered = false;
    // Last: destroyed first, so no queued callback outlives the state it reads.
    CallMediaCallbackSequencer m_callbackSequencer;
};
