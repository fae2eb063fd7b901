/*
 * Declares the media module that creates the call and chat media parts; each make method hands its
 * new part to the caller.
 */
#pragma once

#include "shell/MediaModule.h"

// The desktop's media: Qt Multimedia's devices, recorders and players, Qt's WebSocket.
class ProductMediaModule final : public MediaModule {
public:
    void loadBackend() override;
    // The warm-up is shared: this method and makeDeviceInventory() pass it on to what they build.
    [[nodiscard]] RoomMediaParts makeRoomMedia(std::shared_ptr<MediaBackendWarmUp> backend) override;
    [[nodiscard]] std::unique_ptr<CallDeviceInventory>
    makeDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend) override;
    [[nodiscard]] std::unique_ptr<ChatVoiceRecording> makeVoiceRecording() override;
    [[nodiscard]] std::unique_ptr<ChatCameraDevices> makeCameraDevices() override;
    [[nodiscard]] std::unique_ptr<ChatMediaPlayerFactory> makePlayers() override;
};
