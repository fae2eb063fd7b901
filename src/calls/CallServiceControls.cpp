/*
 * Carries out what the user asks of a running call: mute, camera, device choice and the permission
 * shortcuts. The media controls follow one path: check the current call, fix the wanted value, let
 * the media session do the work, then, where the call state records the value, write it through
 * reduce(). State follows the media session and never leads it, so a failed operation leaves the
 * state as it was and shows a warning instead. sameCall() and attempt() supply the checks needed
 * after a wait.
 */
#include "calls/CallService.h"

#include "core/Staleness.h"

namespace {

// A control's result is applied to the call it was asked for, in whatever phase that call now is, and
// never to a call placed meanwhile.
async::Staleness sameCall(const CallService& service, const QUuid& callID) {
    return async::Staleness(&service, {}, [&service, callID] { return service.state().callID == callID; });
}

// A failed media operation shows its own text (while the service lives) and changes nothing else.
QCoro::Task<bool> attempt(const CallService& service, std::function<QCoro::Task<void>()> operation,
                          std::function<void(QString)> warn) {
    // Both callables are taken by value, so the coroutine frame keeps them through the wait; the
    // service is only a reference, which is why its life is tested before warn() reaches into it.
    const async::Staleness alive(&service, {});
    try {
        auto running = operation();
        co_await std::move(running);
        co_return true;
    } catch (...) {
        if (alive.isCurrent()) {
            warn(describeError(std::current_exception()));
        }
        co_return false;
    }
}

} // namespace

// The values to set are computed before any wait, from the state the control was invoked in: two
// quick presses both ask for the same value instead of toggling twice.

QCoro::Task<void> CallService::toggleMute() {
    if (!m_state.callID || !m_state.isActive() || !canControlMedia()) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    const bool muted = !m_state.isMuted;
    const async::Staleness call = sameCall(*this, callID);
    auto muting = attempt(
        *this, [this, muted] { return m_mediaSession->setMuted(muted); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    if (!co_await std::move(muting) || !call.isCurrent()) {
        co_return;
    }
    reduce(CallState::Event::SetMuted{callID, muted});
}

QCoro::Task<void> CallService::toggleCamera() {
    if (!m_state.callID || m_state.media != CallState::Media::Video || !m_state.isActive() ||
        !canControlMedia()) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    const bool wasEnabled = m_state.isCameraEnabled;
    const async::Staleness alive(this, {});
    const async::Staleness call = sameCall(*this, callID);
    // Permission is requested only on the way to enabling; switching the camera off goes straight
    // to the media session.
    if (!wasEnabled) {
        auto asking = m_permissions->request(CallState::Media::Video);
        const bool granted = co_await std::move(asking);
        if (!alive.isCurrent()) {
            co_return;
        }
        // A refusal sets no warning: views learn of it from permissionState, read again here, and
        // the camera stays off.
        if (!granted) {
            setPermissionState(m_permissions->current());
            co_return;
        }
    }
    auto switching = attempt(
        *this, [this, wasEnabled] { return m_mediaSession->setCameraEnabled(!wasEnabled); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    if (!co_await std::move(switching) || !call.isCurrent()) {
        co_return;
    }
    reduce(CallState::Event::SetCameraEnabled{callID, !wasEnabled});
}

QCoro::Task<void> CallService::switchCamera() {
    if (!m_state.callID || m_state.media != CallState::Media::Video || !m_state.isActive() ||
        !canControlMedia()) {
        co_return;
    }
    // Which camera is in use is not written to the call state here, so there is no result to guard
    // with sameCall(), and the outcome of attempt() is dropped.
    auto switching = attempt(
        *this, [this] { return m_mediaSession->switchCamera(); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    co_await std::move(switching);
}

QCoro::Task<void> CallService::selectDevice(CallState::DeviceKind kind, std::optional<QString> id) {
    if (!m_state.callID || !m_state.isActive()) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    // Narrower than canControlMedia(): when m_mediaConnectCallID is empty or names another call,
    // the choice still goes through, so a device can be picked before the call's connection
    // begins.
    if (m_mediaConnectCallID == callID && !m_mediaReady) {
        co_return; // the connection is being set up or re-established
    }
    const async::Staleness alive(this, {});
    const async::Staleness call = sameCall(*this, callID);
    // Microphone and speaker are selected without a wait, the camera with one; a throw from any of
    // the three ends in the same flag, so the state never names a device the session rejected.
    bool selected = true;
    try {
        switch (kind) {
        case CallState::DeviceKind::Microphone:
            m_mediaSession->selectMicrophone(id);
            break;
        case CallState::DeviceKind::Speaker:
            m_mediaSession->selectSpeaker(id);
            break;
        case CallState::DeviceKind::Camera: {
            auto selecting = m_mediaSession->selectCamera(id);
            co_await std::move(selecting);
            break;
        }
        }
    } catch (...) {
        selected = false;
        if (alive.isCurrent()) {
            setSignalingWarning(describeError(std::current_exception()));
        }
    }
    if (!selected || !call.isCurrent()) {
        co_return;
    }
    reduce(CallState::Event::SelectDevice{callID, kind, id});
}

void CallService::openSystemSettings(CallPermission permission) {
    m_permissions->openSystemSettings(permission);
}

// Opening the settings does not reread anything by itself; this call brings permissionState up to
// date afterwards, and an unchanged value emits no signal.
void CallService::refreshPermissions() {
    setPermissionState(m_permissions->current());
}
