/*
 * Creates a new, separately owned recorder on each call, bound to the given path.
 */
#include "chat/capture/FFmpegChatVoiceRecording.h"

#include "chat/capture/FFmpegChatVoiceRecorder_p.h"

std::unique_ptr<ChatVoiceRecorder> FFmpegChatVoiceRecording::makeRecorder(const QString& path) {
    return std::make_unique<FFmpegChatVoiceRecorder>(path);
}
