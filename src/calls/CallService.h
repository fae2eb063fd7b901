#pragma once

#include "calls/CallMediaSession.h"
#include "calls/CallPermissionControlling.h"
#include "calls/core/CallIdentityKeyProviding.h"
#include "calls/core/CallModel.h"
#include "calls/core/CallState.h"
#include "calls/core/CallTransport.h"
#include "core/Async.h"
#include "core/ChangeBatch.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CallApplicationState;
class CallMediaArbiter;
class CallNotificationBus;
class Clock;

// Camera and microphone are held by another call.
class CallServiceError final : public VelarinError {
public:
    enum class Kind { MediaInUse };
    explicit CallServiceError(Kind kind = Kind::MediaInUse)
        : m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    // "Камера или микрофон заняты другим звонком."
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// Every call of one account tab: the tab's one current call, the event loop over the service's
// event stream with its back-off, the foreground poll of the current call list, placing, answering
// and ending calls, the camera and microphone reservation, and the in-call controls.
//
//   startListening ─┬─ event loop: identity → cursor → next page → handle events → store cursor
//                   └─ poll (every 2 s while the application is active): current calls → handle
//   handle(incoming)  → ring, attention, notifier      accept()  → key, devices, permission,
//   handle(accepted)  → busy, or connect a placed call            accept, grant, media connect
//   handle(ended…)    → terminal, media released       media ready → connected at the service's time
//
// Stale work drops out by identity: the listener generation for the loops, the current call id for
// the actions (every wait is followed by isCurrentActive()), mediaConnectCallID for media events.
// Views never receive an error: a failure makes the call terminal with its text, or becomes the
// signalingWarning of an in-call control.
class CallService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(CallState state READ state NOTIFY stateChanged)
    Q_PROPERTY(CallDeviceCatalog devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(CallPermissionState permissionState READ permissionState NOTIFY permissionStateChanged)
    Q_PROPERTY(std::optional<QString> signalingWarning READ signalingWarning NOTIFY signalingWarningChanged)
    Q_PROPERTY(int videoRevision READ videoRevision NOTIFY videoRevisionChanged)
    Q_PROPERTY(bool isUsingMedia READ isUsingMedia NOTIFY usingMediaChanged)
    Q_PROPERTY(bool canControlMedia READ canControlMedia NOTIFY canControlMediaChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY listeningChanged)

public:
    // How long a call whose peer left the media room waits for the service's end of it before ending
    // it here: a peer that hangs up leaves the room before the service has told anyone.
    static constexpr std::chrono::seconds kPeerLeftGrace{3};

    // A peer's user id → the name to show for them, if known.
    using PeerNameResolver = std::function<std::optional<QString>(const QUuid& peerID)>;
    // Announces a ringing call; never fails.
    using IncomingNotifier = std::function<QCoro::Task<void>(IncomingCallInvite invite)>;
    // How far the service's clock is ahead of this computer's wall clock, as last learned from its
    // answers; none while unknown.
    using ServiceClockOffset = std::function<std::optional<std::chrono::milliseconds>()>;

    // The process-wide parts a call service uses; they outlive it. A missing application state
    // counts as an active application that asks for no attention; a missing bus posts nothing.
    struct Environment {
        Clock* clock = nullptr; // every timed wait of the service
        // Who holds camera and microphone in this process.
        CallMediaArbiter* arbiter = nullptr;
        CallNotificationBus* bus = nullptr;
        CallApplicationState* application = nullptr;
        ServiceClockOffset serviceClockOffset;
    };

    // Starts idle, not listening, with no task; seeds devices and permissions from the media
    // session and the permission controller, and binds the media session's events.
    CallService(std::unique_ptr<CallTransport> transport,
                std::unique_ptr<CallIdentityKeyProviding> keyProvider,
                std::unique_ptr<CallMediaSession> mediaSession,
                std::unique_ptr<CallPermissionControlling> permissions, PeerNameResolver peerNameResolver,
                IncomingNotifier incomingNotifier, Environment environment, QObject* parent = nullptr);
    ~CallService() override;

    // --- observable state
    [[nodiscard]] const CallState& state() const { return m_state; }
    [[nodiscard]] const CallDeviceCatalog& devices() const { return m_devices; }
    [[nodiscard]] const CallPermissionState& permissionState() const { return m_permissionState; }
    [[nodiscard]] const std::optional<QString>& signalingWarning() const { return m_signalingWarning; }
    [[nodiscard]] int videoRevision() const { return m_videoRevision; }
    // A call holds camera and microphone; chat players and recorders stay idle meanwhile.
    [[nodiscard]] bool isUsingMedia() const { return m_mediaOwnerCallID.has_value(); }
    // The current call's media report encrypted media ready for its own connection.
    [[nodiscard]] bool canControlMedia() const;
    [[nodiscard]] bool isListening() const { return m_listenerGeneration.has_value(); }
    // The media session's video; read again whenever videoRevision changes.
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> localVideoSource() const;
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const;

    // --- collaborators
    [[nodiscard]] CallTransport& transport() const { return *m_transport; }
    [[nodiscard]] CallIdentityKeyProviding& keyProvider() const { return *m_keyProvider; }
    [[nodiscard]] CallMediaSession& mediaSession() const { return *m_mediaSession; }
    [[nodiscard]] CallPermissionControlling& permissions() const { return *m_permissions; }
    [[nodiscard]] std::optional<QString> peerName(const QUuid& peerID) const;
    // The process's call notices; none when the service posts none.
    [[nodiscard]] CallNotificationBus* bus() const { return m_environment.bus; }

    // --- listening
    // Starts the event loop and the poll under a new generation; nothing while listening.
    void startListening();
    // Stops both loops, forgets the call at once (nothing is told to the service) and releases its
    // media afterwards. The stored cursor stays.
    void stopListeningForLogout();

    // --- call actions; none fails: failures end the call with their text
    QCoro::Task<void> startOutgoing(QUuid peerID, QString peerName, CallState::Media media,
                                    std::stop_token stop = {});
    QCoro::Task<void> accept(std::stop_token stop = {});
    QCoro::Task<void> decline();
    QCoro::Task<void> end();
    // Clears a finished call; nothing for a call that is not terminal.
    void dismissTerminal();

    // --- in-call controls; a failure of the media session becomes signalingWarning
    QCoro::Task<void> toggleMute();
    QCoro::Task<void> toggleCamera();
    QCoro::Task<void> switchCamera();
    QCoro::Task<void> selectDevice(CallState::DeviceKind kind, std::optional<QString> id);
    void openSystemSettings(CallPermission permission);
    void refreshPermissions();

    // An invitation already found current, handed in from outside the loops: it rings as one from
    // the feed would (the name, the attention request, the notifier), while listening and idle.
    QCoro::Task<void> receiveInvitation(IncomingCallInvite invite);
    // end() started from a place that cannot wait; the state turns terminal before it returns.
    void endCall();

Q_SIGNALS:
    void stateChanged();
    void devicesChanged();
    void permissionStateChanged();
    void signalingWarningChanged();
    void videoRevisionChanged();
    void usingMediaChanged();
    void canControlMediaChanged();
    void listeningChanged();

private:
    friend class CallServiceTestPeer;

    // The placed call between its start request and the peer's acceptance.
    struct PendingOutgoingMedia {
        QUuid callID;
        QHash<QUuid, QByteArray> keysByRemoteDeviceID;
        CallState::Media media = CallState::Media::Audio;
        QUuid localDeviceID;
    };
    // What joining a call's media room takes, placed or answered alike.
    struct MediaJoin {
        QUuid callID;
        QUuid localDeviceID;
        QUuid remoteDeviceID;
        QDateTime startedAt;
        QByteArray mediaKey;
        CallState::Media media = CallState::Media::Audio;
    };

    // CallServiceListening.cpp
    // Stale once the service is gone, `generation` is no longer the listener's, or `stop` was stopped.
    [[nodiscard]] async::Staleness listenerStaleness(const QUuid& generation, std::stop_token stop) const;
    QCoro::Task<void> runEventLoop(QUuid generation, std::stop_token stop);
    QCoro::Task<void> runForegroundPolling(QUuid generation, std::stop_token stop);
    // One pass of the event loop; throws what fails, returns false once the loop is stale.
    QCoro::Task<bool> runEventPass(QUuid generation, std::stop_token stop);
    void startMediaRelease(QUuid callID);

    // CallServiceEvents.cpp
    QCoro::Task<void> handleTransportEvent(CallTransportEvent event, CallLocalIdentity localIdentity,
                                           std::optional<QUuid> generation, std::stop_token stop);
    QCoro::Task<void> handleIncoming(IncomingCallInvite invite, CallLocalIdentity localIdentity);
    QCoro::Task<void> ring(IncomingCallInvite invite, QUuid localDeviceID);
    QCoro::Task<void> handleAccepted(AcceptedCallInfo info, CallLocalIdentity localIdentity,
                                     std::optional<QUuid> generation, std::stop_token stop);
    QCoro::Task<void> connectOutgoing(PendingOutgoingMedia pending, AcceptedCallInfo info,
                                      std::optional<QUuid> generation, std::stop_token stop);
    [[nodiscard]] bool isCurrentGeneration(const std::optional<QUuid>& generation,
                                           const std::stop_token& stop) const;
    // The service's time where its offset is known, else this computer's wall clock.
    [[nodiscard]] QDateTime serviceNow() const;
    [[nodiscard]] bool hasExpired(const IncomingCallInvite& invite) const;

    // CallServicePlacing.cpp
    QCoro::Task<void> placeCall(QUuid callID, QUuid peerID, CallState::Media media, std::stop_token stop);
    QCoro::Task<void> answerCall(QUuid callID, QUuid peerID, CallState::Media media,
                                 IncomingCallInvite invite, std::stop_token stop);
    // Permission for the answered call and its second deadline test; false when the answer stops.
    QCoro::Task<bool> answerPermitted(QUuid callID, CallState::Media media, IncomingCallInvite invite,
                                      QUuid localDeviceID, std::stop_token stop);
    QCoro::Task<void> connectAnswered(QUuid callID, QUuid peerID, CallState::Media media, QUuid localDeviceID,
                                      QByteArray mediaKey, AcceptedCallInfo info, std::stop_token stop);
    // The grant, the media connect and the call connected once its media are ready; a placed call's
    // join also belongs to the listener `generation` that brought the acceptance. Never throws.
    QCoro::Task<void> joinMedia(MediaJoin join, std::optional<QUuid> generation, std::stop_token stop);
    // Stale once the service is gone or `callID` is no longer the current active call; with a
    // generation, also once that listener stopped or `stop` was stopped.
    [[nodiscard]] async::Staleness callStaleness(const QUuid& callID) const;
    [[nodiscard]] async::Staleness callStaleness(const QUuid& callID, const QUuid& generation,
                                                 std::stop_token stop) const;
    QCoro::Task<void> fail(QUuid callID, QString message, bool notifyServer);
    // Makes the call terminal by `ending` if it is still the current one, releases its media and,
    // when asked, tells the service that it ended.
    QCoro::Task<void> finish(QUuid callID, CallState::Event ending, bool notifyServer);
    // The error rule of the actions: a cancel fails the call only while it is current.
    QCoro::Task<void> failAction(QUuid callID, std::exception_ptr error, QString cancelText,
                                 bool notifyServer);
    [[nodiscard]] bool isCurrentActive(const QUuid& callID) const;
    // The placed call `callID` still waits for its acceptance to be taken.
    [[nodiscard]] bool awaitsAcceptance(const QUuid& callID) const;
    void connectIfReady(const QUuid& callID);
    QCoro::Task<void> tellDecline(QUuid callID, QUuid deviceID);
    QCoro::Task<void> tellEnd(QUuid callID, QUuid deviceID);

    // CallServiceMedia.cpp
    QCoro::Task<void> acquireMedia(QUuid callID, std::stop_token stop);
    QCoro::Task<void> releaseMedia(QUuid callID);
    void handleMediaEvent(const CallMediaSessionEvent& event);
    void startFailure(QUuid callID, QString message);
    void startPeerLeftGrace(QUuid callID);
    QCoro::Task<void> endAfterPeerLeft(QUuid callID, std::stop_token stop);

    // Observable fields; each setter marks its field only on a real change, and the signals go
    // out at the end of the outermost ChangeBatch.
    enum Change : unsigned {
        StateChange = 1u << 0,
        DevicesChange = 1u << 1,
        PermissionChange = 1u << 2,
        WarningChange = 1u << 3,
        VideoChange = 1u << 4,
        UsingMediaChange = 1u << 5,
        CanControlChange = 1u << 6,
        ListeningChange = 1u << 7,
    };
    void emitChanges(unsigned changes);
    void reduce(const CallState::Event& event);
    void setState(CallState state);
    void setDevices(CallDeviceCatalog devices);
    void setPermissionState(CallPermissionState state);
    void setSignalingWarning(std::optional<QString> warning);
    void setMediaOwner(std::optional<QUuid> callID);
    void setMediaConnectCallID(std::optional<QUuid> callID);
    void setMediaReady(bool ready);
    void bumpVideoRevision();
    // Emits canControlMediaChanged when the derived value moved.
    void updateCanControl();

    const std::unique_ptr<CallTransport> m_transport;
    const std::unique_ptr<CallIdentityKeyProviding> m_keyProvider;
    const std::unique_ptr<CallMediaSession> m_mediaSession;
    const std::unique_ptr<CallPermissionControlling> m_permissions;
    const PeerNameResolver m_peerNameResolver;
    const IncomingNotifier m_incomingNotifier;
    const Environment m_environment;

    CallState m_state;
    CallDeviceCatalog m_devices;
    CallPermissionState m_permissionState;
    std::optional<QString> m_signalingWarning;
    int m_videoRevision = 0;
    async::TaskHandle m_eventTask;
    async::TaskHandle m_foregroundPollTask;
    std::optional<QUuid> m_listenerGeneration;
    std::optional<QString> m_eventCursor;
    std::optional<IncomingCallInvite> m_pendingInvite;
    std::optional<PendingOutgoingMedia> m_pendingOutgoing;
    std::optional<QUuid> m_activeLocalDeviceID;
    std::optional<QUuid> m_activeRemoteDeviceID;
    std::optional<QUuid> m_mediaOwnerCallID;
    std::optional<QUuid> m_mediaConnectCallID;
    bool m_mediaReady = false;
    std::optional<QDateTime> m_acceptedAt;
    bool m_canControlMedia = false;
    async::TaskHandle m_peerLeftTask;
    // This service's share of a call's hold at the arbiter.
    const QUuid m_mediaHolderID = QUuid::createUuid();
    async::PendingChanges m_changes{[this](unsigned changes) { emitChanges(changes); }};
};
