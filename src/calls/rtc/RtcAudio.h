#pragma once

#include <cstdint>
#include <span>

// The sound of a call as the engine's audio device sees it: 16-bit samples in blocks of 10 ms,
// interleaved when there is more than one channel. Both sides are called on the engine's audio
// thread every 10 ms and must never wait for the main thread: a block not ready is silence.

class RtcAudioCapturer {
public:
    virtual ~RtcAudioCapturer() = default;
    [[nodiscard]] virtual int sampleRate() const = 0;
    [[nodiscard]] virtual int channels() const = 0;
    // Fills one 10 ms block; false ends the capture.
    virtual bool capture(std::span<std::int16_t> block) = 0;
};

class RtcAudioRenderer {
public:
    virtual ~RtcAudioRenderer() = default;
    [[nodiscard]] virtual int sampleRate() const = 0;
    [[nodiscard]] virtual int channels() const = 0;
    // Takes one 10 ms block of what the peer said; false ends the playout.
    virtual bool render(std::span<const std::int16_t> block) = 0;
};
