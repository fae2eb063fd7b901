#pragma once

#include "calls/CallMediaSession.h"

// The product's media session until the room client joins the build: it knows no device and every
// connect fails with a text the call shows, so a call ends cleanly instead of ringing into silence.
class UnavailableCallMediaSession final : public CallMediaSession {
public:
    UnavailableCallMediaSession();
    ~UnavailableCallMediaSession() override;

    // What connect and the in-call controls fail with.
    [[nodiscard]] static QString unavailableText();

    [[nodiscard]] CallDeviceCatalog devices() const override { return {}; }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> localVideoSource() const override { return {}; }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const override { return {}; }

    QCoro::Task<void> connect(CallJoinCredentials credentials, QByteArray mediaKey, CallState::Media media,
                              CallDeviceState preferredDevices, std::stop_token stop = {}) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> setMuted(bool muted, std::stop_token stop = {}) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::stop_token stop = {}) override;
    void selectMicrophone(std::optional<QString> id) override;
    void selectSpeaker(std::optional<QString> id) override;
    QCoro::Task<void> selectCamera(std::optional<QString> id, std::stop_token stop = {}) override;
    QCoro::Task<void> switchCamera(std::stop_token stop = {}) override;
    // Delivers the empty catalogue.
    void refreshDevices() override;
};
