#include "calls/CallService.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "core/Clock.h"

#include <QPointer>

#include <functional>

// --- Camera and microphone ------------------------------------------------------------------------

QCoro::Task<void> CallService::acquireMedia(QUuid callID, std::stop_token stop) {
    CallMediaArbiter& arbiter = *m_environment.arbiter;
    if (!arbiter.reserveForCall(m_mediaHolderID, callID)) {
        throw CallServiceError(CallServiceError::Kind::MediaInUse);
    }
    setMediaOwner(callID);
    if (m_environment.bus) {
        m_environment.bus->postCallMediaWillStart(callID);
    }
    // Judged without the token: a cancelled wait still hands the media back.
    const async::Staleness owning(this, {}, [this, callID] { return m_mediaOwnerCallID == callID; });
    std::exception_ptr failure;
    try {
        auto waiting = arbiter.waitForChatRelease(m_mediaHolderID, callID, std::move(stop));
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // A release of this call that ran meanwhile has already done all three.
    if (owning.isCurrent()) {
        setMediaOwner(std::nullopt);
        arbiter.releaseCall(m_mediaHolderID, callID);
        if (m_environment.bus) {
            m_environment.bus->postCallMediaDidEnd(callID);
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> CallService::releaseMedia(QUuid callID) {
    if (awaitsAcceptance(callID)) {
        m_pendingOutgoing.reset();
    }
    if (m_pendingInvite && m_pendingInvite->callID == callID) {
        m_pendingInvite.reset();
    }
    if (m_mediaOwnerCallID != callID) {
        co_return; // owns nothing: no disconnect, nothing posted
    }
    const async::Staleness owning(this, {}, [this, callID] { return m_mediaOwnerCallID == callID; });
    auto disconnecting = m_mediaSession->disconnect();
    co_await std::move(disconnecting);
    // Two releases of one call may both have disconnected; only one clears and posts.
    if (!owning.isCurrent()) {
        co_return;
    }
    async::ChangeBatch batch(m_changes);
    setMediaOwner(std::nullopt);
    if (m_mediaConnectCallID == callID) {
        setMediaConnectCallID(std::nullopt);
    }
    setMediaReady(false);
    m_acceptedAt.reset();
    m_activeRemoteDeviceID.reset();
    m_environment.arbiter->releaseCall(m_mediaHolderID, callID);
    if (m_environment.bus) {
        m_environment.bus->postCallMediaDidEnd(callID);
    }
}

// --- Media session events -------------------------------------------------------------------------

void CallService::handleMediaEvent(const CallMediaSessionEvent& event) {
    async::ChangeBatch batch(m_changes);
    if (const auto* changed = std::get_if<CallMediaSessionEvent::DevicesChanged>(&event.value)) {
        setDevices(changed->catalog);
        reduce(CallState::Event::Devices{changed->catalog.reducerValue()});
        return;
    }
    // Everything else belongs to the connection of the current call, or to nobody.
    if (!m_state.callID || m_mediaConnectCallID != m_state.callID) {
        return;
    }
    const QUuid callID = *m_state.callID;
    if (const auto* disconnected = std::get_if<CallMediaSessionEvent::Disconnected>(&event.value)) {
        if (m_state.isActive()) {
            startFailure(callID, disconnected->reason.value_or(QStringLiteral("Медиасоединение прервано.")));
        }
    } else if (const auto* warning = std::get_if<CallMediaSessionEvent::Warning>(&event.value)) {
        setSignalingWarning(warning->message);
    } else if (std::holds_alternative<CallMediaSessionEvent::Ready>(event.value)) {
        setMediaReady(true);
        connectIfReady(callID);
    } else if (std::holds_alternative<CallMediaSessionEvent::Reconnecting>(event.value)) {
        setMediaReady(false);
        reduce(CallState::Event::ReconnectingEvent{callID});
    } else if (std::holds_alternative<CallMediaSessionEvent::Reconnected>(event.value)) {
        setMediaReady(true);
        reduce(CallState::Event::Reconnected{callID});
        // A reconnect that began before the first ready ends here for a call still connecting.
        connectIfReady(callID);
    } else if (std::holds_alternative<CallMediaSessionEvent::VideoChanged>(event.value)) {
        bumpVideoRevision();
    } else if (std::holds_alternative<CallMediaSessionEvent::EncryptionFailed>(event.value)) {
        startFailure(callID, QStringLiteral("Проверка E2EE медиапотока не прошла."));
    } else if (std::holds_alternative<CallMediaSessionEvent::ServerRecordingDetected>(event.value)) {
        startFailure(callID, QStringLiteral("LiveKit сообщил о серверной записи. Звонок остановлен."));
    } else if (std::holds_alternative<CallMediaSessionEvent::PeerLeft>(event.value)) {
        if (m_state.isActive()) {
            startPeerLeftGrace(callID);
        }
    } else if (std::holds_alternative<CallMediaSessionEvent::CameraOff>(event.value)) {
        reduce(CallState::Event::SetCameraEnabled{callID, false});
    }
}

// The handler never waits: the failure runs as a task of its own, posted, so it begins after the
// handler returned and after failures started before it.
void CallService::startFailure(QUuid callID, QString message) {
    async::post([self = QPointer<CallService>(this), callID, message = std::move(message)] {
        if (!self) {
            return;
        }
        async::detach(*self,
                      [](QPointer<CallService> self, QUuid callID, QString message) -> QCoro::Task<void> {
                          if (self) {
                              auto failing = self->fail(callID, std::move(message), true);
                              co_await std::move(failing);
                          }
                      }(self, callID, message));
    });
}

// A peer that hangs up leaves the room first and tells the service after: its end, coming within the
// grace, ends the call as ended. A peer gone without one (its program or network died) ends it as a
// lost connection, and the service is told, so that its call does not stay open.
void CallService::startPeerLeftGrace(QUuid callID) {
    m_peerLeftTask = async::TaskHandle::start(std::bind_front(&CallService::endAfterPeerLeft, this, callID));
}

QCoro::Task<void> CallService::endAfterPeerLeft(QUuid callID, std::stop_token stop) {
    const async::Staleness call = callStaleness(callID);
    auto waiting = m_environment.clock->sleep(kPeerLeftGrace, stop);
    co_await std::move(waiting);
    if (!call.isCurrent()) {
        co_return;
    }
    auto failing = fail(callID, QStringLiteral("Собеседник отключился."), true);
    co_await std::move(failing);
}
