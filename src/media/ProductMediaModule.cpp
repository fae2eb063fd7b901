#include "media/ProductMediaModule.h"

#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/SystemCallDeviceInventory.h"
#include "calls/room/ProductRoomClients.h"
#include "chat/capture/FFmpegChatVoiceRecording.h"
#include "chat/capture/QtChatCameraDevices.h"
#include "chat/media/playback/QtChatMediaPlayerFactory.h"

void ProductMediaModule::loadBackend() {
    loadQtMediaBackend();
}

RoomMediaParts ProductMediaModule::makeRoomMedia(std::shared_ptr<MediaBackendWarmUp> backend) {
    return productRoomMedia(std::move(backend));
}

std::unique_ptr<CallDeviceInventory>
ProductMediaModule::makeDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend) {
    return std::make_unique<SystemCallDeviceInventory>(std::move(backend));
}

std::unique_ptr<ChatVoiceRecording> ProductMediaModule::makeVoiceRecording() {
    return std::make_unique<FFmpegChatVoiceRecording>();
}

std::unique_ptr<ChatCameraDevices> ProductMediaModule::makeCameraDevices() {
    return std::make_unique<QtChatCameraDevices>();
}

std::unique_ptr<ChatMediaPlayerFactory> ProductMediaModule::makePlayers() {
    return std::make_unique<QtChatMediaPlayerFactory>();
}
