/*
 * Plays a call media session by recording requests and answering from public fields that a test
 * may change between calls. connect() is the one operation that can suspend: while connects are
 * held it parks in a shared waiter list until a release, a stop or the destruction of the session.
 * Device choices are written to the catalogue, which refreshDevices() then sends out as an event.
 */
#include "MockCallMediaSession.h"

#include "core/Errors.h"

// Shared by the session and every connect coroutine waiting in it, so the list and the count
// outlive the session while a cancelled connect unwinds.
struct MockCallMediaSession::Held {
    async::WaiterList waiters;
    int count = 0;
};

MockCallMediaSession::MockCallMediaSession()
    : catalog{{{QStringLiteral("mock-mic"), QStringLiteral("Mock microphone")}},
              {{QStringLiteral("mock-speaker"), QStringLiteral("Mock speaker")}},
              {{QStringLiteral("mock-camera"), QStringLiteral("Mock camera")}},
              QStringLiteral("mock-mic"),
              QStringLiteral("mock-speaker"),
              QStringLiteral("mock-camera")}
    , m_held(std::make_shared<Held>()) {}

// Ends the waits of connects still held, which would otherwise have nobody left to release them.
MockCallMediaSession::~MockCallMediaSession() {
    m_held->waiters.cancelAll();
}

QCoro::Task<void> MockCallMediaSession::connect(CallJoinCredentials credentials, QByteArray mediaKey,
                                                CallState::Media media, CallDeviceState preferredDevices,
                                                std::stop_token stop) {
    ++connectionCount;
    lastCredentials = std::move(credentials);
    lastMediaKey = std::move(mediaKey);
    lastMedia = media;
    lastPreferredDevices = std::move(preferredDevices);
    if (holdConnects) {
        // The coroutine keeps its own reference, so the failure path below needs no member of the
        // session.
        const std::shared_ptr<Held> held = m_held;
        ++held->count;
        async::WaitAwaitable released(
            stop, [held](const std::shared_ptr<async::Waiter>& waiter) { held->waiters.add(waiter); });
        try {
            co_await std::move(released);
        } catch (...) {
            // A connect leaves the count when it resumes, not when it is released: with two held,
            // heldConnects() reads 2 and drops by one as each continues or fails.
            --held->count;
            throw;
        }
        --held->count;
    }
    // Read after the hold, so a test can choose the outcome while the connect is still waiting.
    if (connectFailure) {
        throw LiveError(*connectFailure);
    }
    if (automaticallyReady) {
        deliver(CallMediaSessionEvent::Ready{});
    }
}

QCoro::Task<void> MockCallMediaSession::disconnect() {
    ++disconnectionCount;
    co_return;
}

QCoro::Task<void> MockCallMediaSession::setMuted(bool muted, std::stop_token) {
    muteRequests.append(muted);
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    co_return;
}

QCoro::Task<void> MockCallMediaSession::setCameraEnabled(bool enabled, std::stop_token) {
    cameraRequests.append(enabled);
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    co_return;
}

void MockCallMediaSession::selectMicrophone(std::optional<QString> id) {
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    // The hook sees the previous selection in the catalogue. If it selects another microphone
    // itself, that inner choice is stored first and this outer one then overwrites it.
    if (onAudioSwitch) {
        onAudioSwitch();
    }
    catalog.selectedMicrophoneID = std::move(id);
}

void MockCallMediaSession::selectSpeaker(std::optional<QString> id) {
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    if (onAudioSwitch) {
        onAudioSwitch();
    }
    catalog.selectedSpeakerID = std::move(id);
}

QCoro::Task<void> MockCallMediaSession::selectCamera(std::optional<QString> id, std::stop_token) {
    // Unlike the mute and camera switches, a refused selection leaves no record; the catalogue
    // just keeps its old value.
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    catalog.selectedCameraID = std::move(id);
    co_return;
}

QCoro::Task<void> MockCallMediaSession::switchCamera(std::stop_token) {
    ++switchCameraCount;
    if (controlFailure) {
        throw LiveError(*controlFailure);
    }
    co_return;
}

void MockCallMediaSession::refreshDevices() {
    deliver(CallMediaSessionEvent::DevicesChanged{catalog});
}

void MockCallMediaSession::releaseHeldConnects() {
    m_held->waiters.completeAll();
}

int MockCallMediaSession::heldConnects() const {
    return m_held->count;
}
