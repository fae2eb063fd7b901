/*
 * Turns down media work with one fixed LiveError: connecting, muting, camera and device selection
 * all end in unavailableText(). Only disconnect() and refreshDevices() complete normally, so a
 * caller can still tear down or ask for devices after a failed connect().
 */
#include "calls/LiveKitCallMediaSession.h"

#include "core/Async.h"
#include "core/Errors.h"

LiveKitCallMediaSession::LiveKitCallMediaSession() = default;

LiveKitCallMediaSession::~LiveKitCallMediaSession() = default;

QString LiveKitCallMediaSession::unavailableText() {
    return QStringLiteral("Не удалось установить соединение: медиасервер звонков пока недоступен.");
}

QCoro::Task<void> LiveKitCallMediaSession::connect(CallJoinCredentials, QByteArray, CallState::Media,
                                                   CallDeviceState, std::stop_token stop) {
    // A stop already requested is reported as cancellation, not as the unavailable error, so this
    // check has to come first.
    async::throwIfCancelled(stop);
    throw LiveError(unavailableText());
    // Never reached, but it makes the function a coroutine: the error is then stored in the task
    // and surfaces when awaited.
    co_return;
}

QCoro::Task<void> LiveKitCallMediaSession::disconnect() {
    co_return;
}

QCoro::Task<void> LiveKitCallMediaSession::setMuted(bool, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

QCoro::Task<void> LiveKitCallMediaSession::setCameraEnabled(bool, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

// No coroutine, unlike selectCamera(): the error is thrown straight into the caller.
void LiveKitCallMediaSession::selectMicrophone(std::optional<QString>) {
    throw LiveError(unavailableText());
}

void LiveKitCallMediaSession::selectSpeaker(std::optional<QString>) {
    throw LiveError(unavailableText());
}

QCoro::Task<void> LiveKitCallMediaSession::selectCamera(std::optional<QString>, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

QCoro::Task<void> LiveKitCallMediaSession::switchCamera(std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

void LiveKitCallMediaSession::refreshDevices() {
    deliver(CallMediaSessionEvent::DevicesChanged{devices()});
}
