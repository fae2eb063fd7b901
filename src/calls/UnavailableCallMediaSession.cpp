/*
 * Fails each connect, in-call control and device selection with the same LiveError text, while
 * disconnect succeeds and a refresh still delivers the catalogue. Callers can thus run their usual
 * course and teardown against it.
 */
#include "calls/UnavailableCallMediaSession.h"

#include "core/Async.h"
#include "core/Errors.h"

UnavailableCallMediaSession::UnavailableCallMediaSession() = default;

UnavailableCallMediaSession::~UnavailableCallMediaSession() = default;

QString UnavailableCallMediaSession::unavailableText() {
    return QStringLiteral("Не удалось установить соединение: медиасервер звонков пока недоступен.");
}

QCoro::Task<void> UnavailableCallMediaSession::connect(CallJoinCredentials, QByteArray, CallState::Media,
                                                       CallDeviceState, std::stop_token stop) {
    // Tested first, so that a connect already cancelled ends as cancelled and does not show the
    // text.
    async::throwIfCancelled(stop);
    throw LiveError(unavailableText());
    // Never reached, but it makes the function a coroutine: the error is then kept in the task and
    // reaches whoever awaits it.
    co_return;
}

QCoro::Task<void> UnavailableCallMediaSession::disconnect() {
    co_return;
}

QCoro::Task<void> UnavailableCallMediaSession::setMuted(bool, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

QCoro::Task<void> UnavailableCallMediaSession::setCameraEnabled(bool, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

// No coroutine, unlike the camera's selection: the error leaves the call itself.
void UnavailableCallMediaSession::selectMicrophone(std::optional<QString>) {
    throw LiveError(unavailableText());
}

void UnavailableCallMediaSession::selectSpeaker(std::optional<QString>) {
    throw LiveError(unavailableText());
}

QCoro::Task<void> UnavailableCallMediaSession::selectCamera(std::optional<QString>, std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

QCoro::Task<void> UnavailableCallMediaSession::switchCamera(std::stop_token) {
    throw LiveError(unavailableText());
    co_return;
}

void UnavailableCallMediaSession::refreshDevices() {
    deliver(CallMediaSessionEvent::DevicesChanged{devices()});
}
