#pragma once

#include "chat/capture/ChatCameraSession.h"

// The desktop's camera for video circles over Qt Multimedia: the front camera when one reports its
// position, else the default camera, and the default microphone, recorded by QMediaRecorder into a
// QuickTime movie (H.264 640×480 at 30 fps, about 1 Mbit/s, and AAC), the preview through a video sink.
class QtChatCameraDevices final : public ChatCameraDevices {
public:
    [[nodiscard]] std::unique_ptr<ChatCameraSession> makeSession(const Limits& limits) override;
};
