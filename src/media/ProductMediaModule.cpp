#include "media/ProductMediaModule.h"

#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/SystemCallDeviceInventory.h"
#include "calls/room/ProductRoomClients.h"
#include "chat/capture/FFmpegChatVoiceRecording.h"
#include "chat/capture/QtChatCameraDevices.h"
#include "chat/media/playback/QtChatMediaPlayerFactory.h"

#include <QSslConfiguration>

void ProductMediaModule::loadBackend() {
    // The media server's socket, made as the call connects, starts the TLS back end when it is the
    // process's first (its plugin, the library's start, the default context): some 10 ms.
    static_cast<void>(QSslConfiguration::defaultConfiguration());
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
