#pragma once

#include "calls/rtc/RtcAudio.h"

#include <atomic>
#include <cstdint>

// A microphone and a speaker for machines without sound: the capturer plays a steady sine tone, the
// detector counts the 10 ms blocks in which a given tone dominates what it is handed. "The peer
// hears me" is then a number a test can read.

class ToneCapturer final : public RtcAudioCapturer {
public:
    explicit ToneCapturer(double frequencyHz, double amplitude = 0.3, int sampleRate = 48000);

    [[nodiscard]] int sampleRate() const override { return m_sampleRate; }
    [[nodiscard]] int channels() const override { return 1; }
    bool capture(std::span<std::int16_t> block) override;

private:
    const double m_step;
    const double m_amplitude;
    const int m_sampleRate;
    double m_phase = 0;
};

class ToneDetector final : public RtcAudioRenderer {
public:
    explicit ToneDetector(double frequencyHz, int sampleRate = 48000);

    [[nodiscard]] int sampleRate() const override { return m_sampleRate; }
    [[nodiscard]] int channels() const override { return 1; }
    bool render(std::span<const std::int16_t> block) override;

    // Read from any thread.
    [[nodiscard]] int renderedBlocks() const { return m_rendered.load(); }
    [[nodiscard]] int toneBlocks() const { return m_tone.load(); }

    // Whether the tone carries most of the block's energy (and the block is not near silence).
    [[nodiscard]] static bool holdsTone(std::span<const std::int16_t> block, double frequencyHz,
                                        int sampleRate);

private:
    const double m_frequency;
    const int m_sampleRate;
    std::atomic<int> m_rendered{0};
    std::atomic<int> m_tone{0};
};
