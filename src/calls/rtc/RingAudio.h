#pragma once

#include "calls/rtc/AudioRingBuffer.h"
#include "calls/rtc/RtcAudio.h"

#include <memory>

// The engine's side of a sound device that runs on its own clock: the capturer takes what the
// device recorded from a ring, the renderer leaves what is to be played in another. A block the ring
// cannot fill is completed with silence, so the engine never waits for the device.

class RingCapturer final : public RtcAudioCapturer {
public:
    RingCapturer(std::shared_ptr<AudioRingBuffer> ring, int sampleRate, int channels);

    [[nodiscard]] int sampleRate() const override { return m_sampleRate; }
    [[nodiscard]] int channels() const override { return m_channels; }
    bool capture(std::span<std::int16_t> block) override;

private:
    const std::shared_ptr<AudioRingBuffer> m_ring;
    const int m_sampleRate;
    const int m_channels;
};

class RingRenderer final : public RtcAudioRenderer {
public:
    RingRenderer(std::shared_ptr<AudioRingBuffer> ring, int sampleRate, int channels);

    [[nodiscard]] int sampleRate() const override { return m_sampleRate; }
    [[nodiscard]] int channels() const override { return m_channels; }
    bool render(std::span<const std::int16_t> block) override;

private:
    const std::shared_ptr<AudioRingBuffer> m_ring;
    const int m_sampleRate;
    const int m_channels;
};
