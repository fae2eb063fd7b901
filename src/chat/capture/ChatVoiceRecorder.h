#pragma once

#include <QString>

#include <chrono>
#include <memory>

// Records the microphone into one compressed audio file: AAC-LC, 24 kHz, mono, 32 kbit/s, in an
// MPEG-4 audio container.
class ChatVoiceRecorder {
public:
    virtual ~ChatVoiceRecorder() = default;

    [[nodiscard]] virtual QString path() const = 0;
    // Starts recording; false when it cannot. The recorder stops by itself after `maximum`.
    [[nodiscard]] virtual bool record(std::chrono::seconds maximum) = 0;
    // Ends the recording and completes the file; nothing when it is not recording.
    virtual void stop() = 0;
    // Seconds recorded so far. A recorder that stopped by itself at its maximum keeps the length it
    // reached, so a message recorded to the limit is never taken for an empty one.
    [[nodiscard]] virtual double currentTime() const = 0;
};

// Makes voice recorders. A recorder that cannot be made is a VelarinError whose description is shown.
class ChatVoiceRecording {
public:
    virtual ~ChatVoiceRecording() = default;
    [[nodiscard]] virtual std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) = 0;
};
