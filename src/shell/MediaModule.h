#pragma once

#include <functional>
#include <memory>

class CallDeviceInventory;
class ChatCameraDevices;
class ChatMediaPlayerFactory;
class ChatVoiceRecording;
class MediaBackendWarmUp;
struct RoomMediaParts;

// What reaches the machine's media through the media libraries (Qt Multimedia with the sound
// server's client and its codecs, Qt's WebSocket): device lists, microphone, speaker and camera,
// recorders and players. Built as a module of its own, so that a launch neither maps nor binds those
// libraries; the shell reaches it only through OnDemandMedia's stand-ins, which ask for it when media
// are first needed.
class MediaModule {
public:
    virtual ~MediaModule() = default;

    // Loads the media library's back end (QtMediaBackend.h) and the TLS back end of the media server's
    // socket; on the warm-up's thread.
    virtual void loadBackend() = 0;
    // What the product's rooms take from the machine, listed once `backend` has loaded.
    [[nodiscard]] virtual RoomMediaParts makeRoomMedia(std::shared_ptr<MediaBackendWarmUp> backend) = 0;
    // The devices the desktop lists, once `backend` has loaded (at once without one).
    [[nodiscard]] virtual std::unique_ptr<CallDeviceInventory>
    makeDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend) = 0;
    [[nodiscard]] virtual std::unique_ptr<ChatVoiceRecording> makeVoiceRecording() = 0;
    [[nodiscard]] virtual std::unique_ptr<ChatCameraDevices> makeCameraDevices() = 0;
    [[nodiscard]] virtual std::unique_ptr<ChatMediaPlayerFactory> makePlayers() = 0;
};

// Gives the process's media module; thread-safe.
using MediaModuleSource = std::function<MediaModule&()>;

// The program's own media module: the one linked into it when it links one (development tools and
// tests), else the module file installed beside it (media/), opened the first time and kept for the
// process. Thread-safe. Throws ProgramModuleUnavailable (core/ProgramModule.h) when the module cannot
// be opened: the stand-ins of OnDemandMedia.h turn that into their feature's own failure.
[[nodiscard]] MediaModule& installedMediaModule();
