#pragma once

#include "chat/capture/ChatVoiceRecorder.h"

// The desktop's voice recorder: the default microphone through Qt Multimedia's audio source,
// encoded in process with FFmpeg's AAC-LC encoder (24 kHz, mono, 32 kbit/s) into an .m4a file. Qt's
// media recorder does not honour these encoder settings for audio, hence the encoder of our own.
class FFmpegChatVoiceRecording final : public ChatVoiceRecording {
public:
    [[nodiscard]] std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) override;
};
