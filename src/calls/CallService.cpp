/*
 * Ties a tab's call transport, keys, media session and permissions together and presents the call
 * as observable state. Call events pass through the reducer into setState, and media events arrive
 * through the handler set on the session. The setters of observable values compare before writing
 * and mark a bit in m_changes; emitChanges turns such bits into signals. Whether media can be
 * controlled is derived from several fields, so the setter of each one evaluates it again.
 */
#include "calls/CallService.h"

#include "calls/CallApplicationState.h"
#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"

#include <QPointer>

QString CallServiceError::description() const {
    return QStringLiteral("Камера или микрофон заняты другим звонком.");
}

CallService::CallService(std::unique_ptr<CallTransport> transport,
                         std::unique_ptr<CallIdentityKeyProviding> keyProvider,
                         std::unique_ptr<CallMediaSession> mediaSession,
                         std::unique_ptr<CallPermissionControlling> permissions,
                         PeerNameResolver peerNameResolver, IncomingNotifier incomingNotifier,
                         Environment environment, QObject* parent)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_keyProvider(std::move(keyProvider))
    , m_mediaSession(std::move(mediaSession))
    , m_permissions(std::move(permissions))
    , m_peerNameResolver(std::move(peerNameResolver))
    , m_incomingNotifier(std::move(incomingNotifier))
    , m_environment(std::move(environment)) {
    // The session and the permissions are dereferenced right below. The callbacks are not required
    // here: without a resolver, peerName answers none.
    Q_ASSERT(m_transport && m_keyProvider && m_mediaSession && m_permissions);
    Q_ASSERT(m_environment.clock && m_environment.arbiter);
    m_devices = m_mediaSession->devices();
    m_permissionState = m_permissions->current();
    // The starting values go straight into the fields, past the setters, so construction marks no
    // change.
    m_state = m_state.reducing(CallState::Event::Devices{m_devices.reducerValue()});
    // The session runs a copy of its handler, which may outlast the one stored there, so the
    // handler holds a guarded pointer instead of a bare `this`.
    const QPointer<CallService> self(this);
    m_mediaSession->setOnEvent([self](const CallMediaSessionEvent& event) {
        if (self) {
            self->handleMediaEvent(event);
        }
    });
}

// Cancels the loops (their handles go); an action still suspended meets its stale checks.
CallService::~CallService() {
    // Must come before the members are destroyed: the handler's QPointer turns null only in the
    // QObject destructor, which runs after them.
    m_mediaSession->setOnEvent({});
}

bool CallService::canControlMedia() const {
    // The callID test is needed because two empty optionals compare equal: without it, a ready
    // flag with no call would count as control. If the connection was made for call X and the
    // state has moved on to Y, the answer is false even when media is ready.
    return m_mediaReady && m_state.callID && m_mediaConnectCallID == m_state.callID;
}

std::shared_ptr<CallVideoRenderSource> CallService::localVideoSource() const {
    return m_mediaSession->localVideoSource();
}

std::shared_ptr<CallVideoRenderSource> CallService::remoteVideoSource() const {
    return m_mediaSession->remoteVideoSource();
}

std::optional<QString> CallService::peerName(const QUuid& peerID) const {
    return m_peerNameResolver ? m_peerNameResolver(peerID) : std::nullopt;
}

QCoro::Task<void> CallService::receiveInvitation(IncomingCallInvite invite) {
    if (!m_listenerGeneration) {
        co_return;
    }
    // Read before the invitation is moved into ring(), which leaves `invite` in a moved-from
    // state.
    const QUuid localDeviceID = invite.keyEnvelope.recipientDeviceID;
    auto ringing = ring(std::move(invite), localDeviceID);
    co_await std::move(ringing);
}

void CallService::endCall() {
    // Runs to its first wait at once, so the call is terminal on return; the rest goes on alone.
    async::detach(*this, [](QPointer<CallService> self) -> QCoro::Task<void> {
        // The pointer is a parameter, so the coroutine frame keeps it; a capture would go with the
        // temporary lambda at the end of the statement.
        if (self) {
            auto ending = self->end();
            co_await std::move(ending);
        }
    }(QPointer<CallService>(this)));
}

// --- Observable state -----------------------------------------------------------------------------

void CallService::reduce(const CallState::Event& event) {
    setState(m_state.reducing(event));
}

void CallService::setState(CallState state) {
    if (m_state != state) {
        // Opened before the first mark, so that the state change and a change of control that
        // follows from it fall into one batch.
        async::ChangeBatch batch(m_changes);
        m_state = std::move(state);
        m_changes.mark(StateChange);
        // Comes after the assignment because canControlMedia reads the new state's callID.
        updateCanControl();
    }
}

void CallService::setDevices(CallDeviceCatalog devices) {
    if (m_devices != devices) {
        m_devices = std::move(devices);
        m_changes.mark(DevicesChange);
    }
}

void CallService::setPermissionState(CallPermissionState state) {
    if (m_permissionState != state) {
        m_permissionState = std::move(state);
        m_changes.mark(PermissionChange);
    }
}

void CallService::setSignalingWarning(std::optional<QString> warning) {
    if (m_signalingWarning != warning) {
        m_signalingWarning = std::move(warning);
        m_changes.mark(WarningChange);
    }
}

void CallService::setMediaOwner(std::optional<QUuid> callID) {
    if (m_mediaOwnerCallID != callID) {
        m_mediaOwnerCallID = callID;
        m_changes.mark(UsingMediaChange);
    }
}

void CallService::setMediaConnectCallID(std::optional<QUuid> callID) {
    m_mediaConnectCallID = callID;
    // Marks nothing unless the combined answer changes: while media is not ready, a new id leaves
    // it false and no signal is due.
    updateCanControl();
}

void CallService::setMediaReady(bool ready) {
    m_mediaReady = ready;
    updateCanControl();
}

void CallService::bumpVideoRevision() {
    // Counts without comparing, so every call is a change, even when a source is replaced by a
    // similar one.
    ++m_videoRevision;
    m_changes.mark(VideoChange);
}

void CallService::updateCanControl() {
    // m_canControlMedia holds the last answer marked as a change, while canControlMedia() computes
    // it afresh.
    if (m_canControlMedia != canControlMedia()) {
        m_canControlMedia = canControlMedia();
        m_changes.mark(CanControlChange);
    }
}

void CallService::emitChanges(unsigned changes) {
    // An observer may drop the service from inside one of these signals.
    const QPointer<CallService> self(this);
    // Signals go out in table order, whatever order the bits were marked in: StateChange with
    // CanControlChange emits stateChanged first.
    const std::pair<Change, void (CallService::*)()> emitters[] = {
        {StateChange, &CallService::stateChanged},
        {DevicesChange, &CallService::devicesChanged},
        {PermissionChange, &CallService::permissionStateChanged},
        {WarningChange, &CallService::signalingWarningChanged},
        {VideoChange, &CallService::videoRevisionChanged},
        {UsingMediaChange, &CallService::usingMediaChanged},
        {CanControlChange, &CallService::canControlMediaChanged},
        {ListeningChange, &CallService::listeningChanged},
    };
    for (const auto& [bit, signal] : emitters) {
        // Checked before each signal, since the previous one may have deleted the service. The
        // table is a local, so the loop can still reach this test.
        if (!self) {
            return;
        }
        if ((changes & bit) != 0) {
            (this->*signal)();
        }
    }
}
