#include "calls/media/LiveKitCallMediaSession.h"

#include "calls/core/CallLabels.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Uuid.h"

#include <QPointer>

#include <exception>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kMediaKeySize = 32;
constexpr int kSignallingProtocolVersion = 16;

RoomCameraCaptureOptions sessionCameraCapture(std::optional<QString> cameraID) {
    return RoomCameraCaptureOptions{std::move(cameraID), 1280, 720, 30};
}

// A room that is left behind still leaves; the task holds it until its disconnect has ended.
QCoro::Task<void> leaveRoom(std::shared_ptr<RoomClient> room) {
    auto leaving = room->disconnect();
    co_await std::move(leaving);
}

} // namespace

LiveKitCallMediaSession::LiveKitCallMediaSession(Clock& clock, std::shared_ptr<RoomClientFactory> rooms,
                                                 QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_rooms(std::move(rooms)) {
    Q_ASSERT(m_rooms);
    // No handler is set yet, so this only seeds the catalogue.
    refreshDevices();
    // The microphone and speaker in use are the process's: a choice made in another tab is this
    // tab's too. Posted, so the choosing tab's own step ends first.
    const QPointer<LiveKitCallMediaSession> self(this);
    QObject::connect(&m_rooms->devices(), &RoomMediaDevices::currentAudioChanged, this, [self] {
        async::post([self] {
            if (self) {
                self->followCurrentAudio();
            }
        });
    });
}

LiveKitCallMediaSession::~LiveKitCallMediaSession() {
    stopDeviceMonitoring();
    m_readinessTask.cancel();
    if (m_room) {
        // The room keeps its own leaving: this session is going.
        const std::shared_ptr<RoomClient> room = std::exchange(m_room, nullptr);
        async::detach(*room, leaveRoom(room));
    }
}

RoomOptions LiveKitCallMediaSession::roomOptions(QByteArray mediaKey, std::optional<QString> cameraID) {
    RoomOptions options;
    options.defaultCameraCapture = sessionCameraCapture(std::move(cameraID));
    options.defaultScreenShareCapture = RoomScreenShareCaptureOptions{1920, 1080, 30, true, false, false};
    options.defaultAudioCapture = RoomAudioCaptureOptions{true, true, true, false, false};
    options.defaultVideoPublish = RoomVideoPublishOptions{true};
    options.defaultAudioPublish = RoomAudioPublishOptions{true, true};
    options.defaultDataPublish = RoomDataPublishOptions{false};
    options.adaptiveStream = true;
    options.dynacast = true;
    options.stopLocalTrackOnUnpublish = true;
    options.suspendLocalVideoTracksInBackground = true;
    options.reportRemoteTrackStatistics = false;
    options.singlePeerConnection = false;

    RoomEncryptionOptions encryption;
    encryption.keyProvider.sharedKey = true;
    encryption.keyProvider.ratchetSalt =
        QByteArray(CallLabels::kFrameSalt.data(), qsizetype(CallLabels::kFrameSalt.size()));
    encryption.keyProvider.ratchetWindowSize = 0;
    encryption.keyProvider.uncryptedMagicBytes = QByteArray(kRoomDefaultUncryptedMagicBytes);
    encryption.keyProvider.failureTolerance = -1;
    encryption.keyProvider.keyRingSize = 16;
    encryption.keyProvider.discardFrameWhenCryptorNotReady = true;
    encryption.keyProvider.keyDerivation = RoomKeyDerivation::Hkdf;
    encryption.sharedKey = std::move(mediaKey);
    // The provider's current index: 0 on a new provider.
    encryption.keyIndex = std::nullopt;
    encryption.type = RoomEncryptionType::Gcm;
    options.encryption = std::move(encryption);
    return options;
}

RoomConnectOptions LiveKitCallMediaSession::connectOptions() {
    RoomConnectOptions options;
    // Every remote track is checked before it is subscribed (see the trust rules).
    options.autoSubscribe = false;
    options.reconnectAttempts = 10;
    options.reconnectAttemptDelay = 300ms;
    options.reconnectMaxDelay = 7s;
    options.socketConnectTimeout = 10s;
    options.primaryTransportConnectTimeout = 10s;
    options.publisherTransportConnectTimeout = 10s;
    options.iceServers = {};
    options.iceTransportPolicy = RoomIceTransportPolicy::Default;
    options.dscp = false;
    // Published after the room has passed its checks, not while joining.
    options.enableMicrophone = false;
    options.protocolVersion = kSignallingProtocolVersion;
    options.clientProtocol = 0;
    return options;
}

QDateTime LiveKitCallMediaSession::serviceNow() const {
    QDateTime now = m_clock.wallNow();
    if (m_serviceClockOffset) {
        if (const auto offset = m_serviceClockOffset()) {
            now = now.addMSecs(offset->count());
        }
    }
    return now;
}

async::Staleness LiveKitCallMediaSession::roomStaleness(const std::shared_ptr<RoomClient>& room,
                                                        std::stop_token stop) const {
    // A disconnect or a newer connect takes the room away while an operation waits.
    return async::Staleness(this, std::move(stop), [this, weak = std::weak_ptr<RoomClient>(room)] {
        return isCurrent(weak.lock());
    });
}

bool LiveKitCallMediaSession::isCurrent(const std::shared_ptr<RoomClient>& room) const {
    return room && m_room == room;
}

void LiveKitCallMediaSession::resetConnectionState() {
    m_localPublishReady = false;
    m_peerEncryptedAudioPublicationID.reset();
    m_localMicrophoneEncryptedPublicationID.reset();
    m_localCameraEncryptedPublicationID.reset();
    m_invalidatedLocalPublications.clear();
    m_reconnectInProgress = false;
    m_reconnectTransportReady = false;
    m_readyDelivered = false;
    m_peerAudioGraceTask = async::TaskHandle();
}

QCoro::Task<void> LiveKitCallMediaSession::connect(CallJoinCredentials credentials, QByteArray mediaKey,
                                                   CallState::Media media, CallDeviceState preferredDevices,
                                                   std::stop_token stop) {
    async::throwIfCancelled(stop);
    // Refused before anything is touched, an existing room included.
    if (mediaKey.size() != kMediaKeySize || !credentials.expiresAt.isValid() ||
        credentials.expiresAt <= serviceNow() || credentials.localDeviceID == credentials.remoteDeviceID) {
        throw CallTransportFailure::invalidResponse();
    }
    const async::Staleness alive(this, stop);
    if (m_room) {
        auto leaving = disconnect();
        co_await std::move(leaving);
        alive.check();
    }

    m_requestedMedia = media;
    m_microphoneEnabled = true;
    m_cameraEnabled = media == CallState::Media::Video;
    m_expectedRemoteDeviceID = credentials.remoteDeviceID;
    resetConnectionState();

    startDeviceMonitoring();
    refreshDevices();
    // A computer without a microphone or speaker still joins: its microphone track carries silence and
    // what it cannot play goes unheard. Monitoring stays on until the next connect or disconnect.
    if (!m_devices.microphones.isEmpty()) {
        applyAudioDevice(preferredDevices.selectedMicrophoneID, true);
    }
    if (!m_devices.speakers.isEmpty()) {
        applyAudioDevice(preferredDevices.selectedSpeakerID, false);
    }

    const std::optional<QString> cameraID = preferredCamera(preferredDevices.selectedCameraID);
    const std::shared_ptr<RoomClient> room = m_rooms->makeRoom(roomOptions(std::move(mediaKey), cameraID));
    watch(room);
    m_room = room;

    std::exception_ptr failure;
    try {
        auto joining = joinAndPublish(room, std::move(credentials), cameraID, stop);
        co_await std::move(joining);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The clean-up is owed even when the task was stopped: only the owner is asked for.
    if (alive.ownerAlive() && m_room == room) {
        m_room = nullptr;
    }
    auto leaving = room->disconnect();
    co_await std::move(leaving);
    // A newer connect that stored its room meanwhile keeps its monitoring, timer and sources.
    if (alive.ownerAlive() && !m_room) {
        stopDeviceMonitoring();
        cancelReadinessTimeout();
        clearVideoSources();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> LiveKitCallMediaSession::joinAndPublish(std::shared_ptr<RoomClient> room,
                                                          CallJoinCredentials credentials,
                                                          std::optional<QString> cameraID,
                                                          std::stop_token stop) {
    const async::Staleness current = roomStaleness(room, stop);

    auto joining = room->connect(credentials.serverURL.toString(QUrl::FullyEncoded),
                                 credentials.participantToken, connectOptions());
    co_await std::move(joining);
    current.check();

    const std::optional<QString> name = room->name();
    const std::optional<QString> identity = room->localParticipant().identity;
    if (!name || *name != credentials.roomName || !identity ||
        identity->toLower() != canonicalUuid(credentials.localDeviceID) || room->isRecording()) {
        throw CallTransportFailure::invalidResponse();
    }

    auto validating = validateAndSubscribeRemoteParticipants(room);
    co_await std::move(validating);
    current.check();

    auto publishingMicrophone = room->setMicrophoneEnabled(true, std::nullopt, std::nullopt);
    co_await std::move(publishingMicrophone);
    current.check();

    // Without a camera a video call sends no picture and still receives the peer's. The call is told,
    // so that one plugged in later is switched on by the first press.
    if (m_cameraEnabled && cameraDevices().isEmpty()) {
        m_cameraEnabled = false;
        deliver(CallMediaSessionEvent::CameraOff{});
    }
    if (m_cameraEnabled) {
        auto publishingCamera = room->setCameraEnabled(true, sessionCameraCapture(cameraID), std::nullopt);
        co_await std::move(publishingCamera);
        current.check();
    }

    m_localPublishReady = true;
    updateVideoSources();
    refreshDevices();
    startReadinessTimeout(room);
    emitReadyIfPossible();
}

QCoro::Task<void> LiveKitCallMediaSession::disconnect() {
    const std::shared_ptr<RoomClient> room = std::exchange(m_room, nullptr);
    clearVideoSources();
    cancelReadinessTimeout();
    m_expectedRemoteDeviceID.reset();
    m_microphoneEnabled = false;
    m_cameraEnabled = false;
    resetConnectionState();
    stopDeviceMonitoring();
    if (room) {
        // The client's own report of this disconnection finds the room no longer current.
        auto leaving = room->disconnect();
        co_await std::move(leaving);
    }
}

void LiveKitCallMediaSession::watch(const std::shared_ptr<RoomClient>& room) {
    using Session = LiveKitCallMediaSession;
    using Room = std::shared_ptr<RoomClient>;
    const std::weak_ptr<RoomClient> weak = room;
    // Each signal of the room becomes one operation of the sequencer for the room it came from; an
    // operation that needs no wait runs as a task finished at once.
    const auto route = [this, client = room.get(), weak]<class... Args>(void (RoomClient::*signal)(Args...),
                                                                        auto operation) {
        QObject::connect(client, signal, this, [this, weak, operation](Args... args) {
            enqueueCallback(weak, [operation, args...](Session& session, Room current) -> QCoro::Task<void> {
                if constexpr (std::is_void_v<
                                  std::invoke_result_t<decltype(operation), Session&, Room, Args...>>) {
                    operation(session, std::move(current), args...);
                } else {
                    auto running = operation(session, std::move(current), args...);
                    co_await std::move(running);
                }
                co_return;
            });
        });
    };
    const auto lost = [](Session& session, const Room&, const std::optional<QString>& error) {
        session.deliver(CallMediaSessionEvent::Disconnected{error});
    };

    route(&RoomClient::reconnectStarted,
          [](Session& session, const Room&, RoomReconnectMode mode) { session.onReconnectStarted(mode); });
    route(&RoomClient::reconnectModeUpdated, [](Session& session, const Room&, RoomReconnectMode mode) {
        if (mode == RoomReconnectMode::Full) {
            session.onReconnectModeUpdated();
        }
    });
    route(&RoomClient::reconnectCompleted,
          [](Session& session, Room current) { return session.onReconnectCompleted(std::move(current)); });
    route(&RoomClient::connectFailed, lost);
    route(&RoomClient::disconnected, lost);
    route(&RoomClient::participantConnected, [](Session& session, Room current, const RoomParticipant&) {
        return session.onParticipantConnected(std::move(current));
    });
    route(&RoomClient::participantDisconnected,
          [](Session& session, const Room&, const RoomParticipant& participant) {
              session.onParticipantDisconnected(participant);
          });
    route(&RoomClient::trackPublished,
          [](Session& session, Room current, const RoomParticipant&, const RoomPublication&) {
              return session.onTrackPublished(std::move(current));
          });
    route(&RoomClient::trackUnpublished,
          [](Session& session, const Room& current, const RoomParticipant& participant,
             const RoomPublication& publication) {
              session.onTrackUnpublished(current, participant, publication);
          });
    route(&RoomClient::trackSubscribed,
          [](Session& session, const Room&, const RoomParticipant& participant,
             const RoomPublication& publication) { session.onTrackSubscribed(participant, publication); });
    route(&RoomClient::trackUnsubscribed,
          [](Session& session, const Room& current, const RoomParticipant& participant,
             const RoomPublication& publication) {
              session.onTrackUnsubscribed(current, participant, publication);
          });
    route(&RoomClient::encryptionStateChanged,
          [](Session& session, const Room&, const RoomPublication& publication, RoomEncryptionState state) {
              session.onEncryptionStateChanged(publication, state);
          });
    route(&RoomClient::recordingChanged, [](Session& session, const Room&, bool recording) {
        if (recording) {
            session.deliver(CallMediaSessionEvent::ServerRecordingDetected{});
        }
    });
}

void LiveKitCallMediaSession::enqueueCallback(const std::weak_ptr<RoomClient>& room, Callback callback) {
    std::shared_ptr<RoomClient> strong = room.lock();
    if (!strong) {
        return;
    }
    // Judged when the callback's turn comes, not now: the room may be replaced meanwhile.
    m_callbackSequencer.enqueue(
        [self = QPointer<LiveKitCallMediaSession>(this), current = roomStaleness(strong),
         strong = std::move(strong),
         callback = std::move(callback)] { return runCallback(self, current, strong, callback); });
}

QCoro::Task<void> LiveKitCallMediaSession::runCallback(QPointer<LiveKitCallMediaSession> self,
                                                       async::Staleness current,
                                                       std::shared_ptr<RoomClient> room, Callback callback) {
    // A callback about a room that was replaced or left does nothing; past the check `self` lives.
    if (!current.isCurrent()) {
        co_return;
    }
    auto running = callback(*self, room);
    co_await std::move(running);
}
