#pragma once

#include "calls/CallMediaSession.h"

#include "core/Async.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A media session that answers from memory: it counts and records what it is asked, answers from
// settable values and never touches a device or the network. connect() delivers Ready on its own
// unless told not to; a test delivers any other event through deliverEvent().
class MockCallMediaSession final : public CallMediaSession {
public:
    // One mock microphone, speaker and camera, each selected.
    MockCallMediaSession();
    ~MockCallMediaSession() override;

    [[nodiscard]] CallDeviceCatalog devices() const override { return catalog; }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> localVideoSource() const override {
        return localSource;
    }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const override {
        return remoteSource;
    }

    // Counts, records the arguments, waits while connects are held, fails with connectFailure when
    // set, then delivers Ready when automaticallyReady.
    QCoro::Task<void> connect(CallJoinCredentials credentials, QByteArray mediaKey, CallState::Media media,
                              CallDeviceState preferredDevices, std::stop_token stop = {}) override;
    // Counts.
    QCoro::Task<void> disconnect() override;
    // Record the request, then fail with controlFailure when set.
    QCoro::Task<void> setMuted(bool muted, std::stop_token stop = {}) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::stop_token stop = {}) override;
    // Store the choice in the catalogue (unless controlFailure is set, which they throw).
    void selectMicrophone(std::optional<QString> id) override;
    void selectSpeaker(std::optional<QString> id) override;
    QCoro::Task<void> selectCamera(std::optional<QString> id, std::stop_token stop = {}) override;
    // Counts.
    QCoro::Task<void> switchCamera(std::stop_token stop = {}) override;
    // Delivers DevicesChanged with the catalogue; nothing without a handler.
    void refreshDevices() override;

    // Hands `event` to the handler as the session would.
    void deliverEvent(const CallMediaSessionEvent& event) const { deliver(event); }
    // Lets every connect held by holdConnects go on.
    void releaseHeldConnects();
    [[nodiscard]] int heldConnects() const;

    CallDeviceCatalog catalog;
    std::shared_ptr<CallVideoRenderSource> localSource;
    std::shared_ptr<CallVideoRenderSource> remoteSource;
    int connectionCount = 0;
    int disconnectionCount = 0;
    int switchCameraCount = 0;
    QList<bool> muteRequests;
    QList<bool> cameraRequests;
    bool automaticallyReady = true;

    // The arguments of the last connect.
    std::optional<CallJoinCredentials> lastCredentials;
    QByteArray lastMediaKey;
    std::optional<CallState::Media> lastMedia;
    std::optional<CallDeviceState> lastPreferredDevices;

    // Set: connect waits (after counting) until releaseHeldConnects() or its token stops.
    bool holdConnects = false;
    // Set: connect fails with a LiveError of this text, after counting (and after any hold).
    std::optional<QString> connectFailure;
    // Set: the in-call controls fail with a LiveError of this text.
    std::optional<QString> controlFailure;
    // Set: runs inside selectMicrophone and selectSpeaker, before the choice is stored (a device whose
    // switch runs the event loop, as Qt's sound back end does while it destroys a stream).
    std::function<void()> onAudioSwitch;

private:
    struct Held;
    std::shared_ptr<Held> m_held;
};
