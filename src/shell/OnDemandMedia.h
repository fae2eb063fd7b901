#pragma once

#include "shell/MediaModule.h"

#include <memory>

class CallDeviceInventory;
class ChatCameraDevices;
class ChatMediaPlayerFactory;
class ChatVoiceRecording;
class Clock;
class MediaBackendWarmUp;
class RoomClientFactory;

// Stand-ins for the media module's parts, made at launch, that ask for the module only when media are
// first needed. With the process's warm-up (`backend`), device lists wait for it, so no list is made
// before the back end has loaded; a recorder, camera or player asked for takes the module at once.

// The process's warm-up, idle until started: the module's back end, then the media engine's shared
// start, on the warm-up's thread.
[[nodiscard]] std::shared_ptr<MediaBackendWarmUp> makeMediaWarmUp(MediaModuleSource media);
// Rooms and their devices: the devices list nothing until the module's own are made (once the
// warm-up has ended, or with the first room), then announce both lists changed and follow them.
[[nodiscard]] std::shared_ptr<RoomClientFactory>
makeOnDemandRoomClients(Clock& clock, std::shared_ptr<MediaBackendWarmUp> backend, MediaModuleSource media);
// Lists nothing, and refuses nothing, until listed: once the warm-up has ended (at once without one).
[[nodiscard]] std::shared_ptr<CallDeviceInventory>
makeOnDemandDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend, MediaModuleSource media);
[[nodiscard]] std::shared_ptr<ChatVoiceRecording> makeOnDemandVoiceRecording(MediaModuleSource media);
[[nodiscard]] std::shared_ptr<ChatCameraDevices> makeOnDemandCameraDevices(MediaModuleSource media);
[[nodiscard]] std::unique_ptr<ChatMediaPlayerFactory> makeOnDemandPlayers(MediaModuleSource media);
