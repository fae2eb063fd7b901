#include "calls/CallService.h"

#include <QPointer>

namespace {

// A failed media operation shows its own text and changes nothing else.
QCoro::Task<bool> attempt(QPointer<CallService> self, std::function<QCoro::Task<void>()> operation,
                          std::function<void(QString)> warn) {
    try {
        auto running = operation();
        co_await std::move(running);
        co_return true;
    } catch (...) {
        if (self) {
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
    const QPointer<CallService> self(this);
    auto muting = attempt(
        self, [this, muted] { return m_mediaSession->setMuted(muted); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    if (!co_await std::move(muting) || !self || m_state.callID != callID) {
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
    const QPointer<CallService> self(this);
    if (!wasEnabled) {
        auto asking = m_permissions->request(CallState::Media::Video);
        const bool granted = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        if (!granted) {
            setPermissionState(m_permissions->current());
            co_return;
        }
    }
    auto switching = attempt(
        self, [this, wasEnabled] { return m_mediaSession->setCameraEnabled(!wasEnabled); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    if (!co_await std::move(switching) || !self || m_state.callID != callID) {
        co_return;
    }
    reduce(CallState::Event::SetCameraEnabled{callID, !wasEnabled});
}

QCoro::Task<void> CallService::switchCamera() {
    if (!m_state.callID || m_state.media != CallState::Media::Video || !m_state.isActive() ||
        !canControlMedia()) {
        co_return;
    }
    const QPointer<CallService> self(this);
    auto switching = attempt(
        self, [this] { return m_mediaSession->switchCamera(); },
        [this](QString text) { setSignalingWarning(std::move(text)); });
    co_await std::move(switching);
}

QCoro::Task<void> CallService::selectDevice(CallState::DeviceKind kind, std::optional<QString> id) {
    if (!m_state.callID || !m_state.isActive()) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    if (m_mediaConnectCallID == callID && !m_mediaReady) {
        co_return; // the connection is being set up or re-established
    }
    const QPointer<CallService> self(this);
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
        if (self) {
            setSignalingWarning(describeError(std::current_exception()));
        }
    }
    if (!selected || !self || m_state.callID != callID) {
        co_return;
    }
    reduce(CallState::Event::SelectDevice{callID, kind, id});
}

void CallService::openSystemSettings(CallPermission permission) {
    m_permissions->openSystemSettings(permission);
}

void CallService::refreshPermissions() {
    setPermissionState(m_permissions->current());
}
