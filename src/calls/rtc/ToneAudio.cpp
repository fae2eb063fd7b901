#include "calls/rtc/ToneAudio.h"

#include <cmath>
#include <numbers>

namespace {

// Below this mean square (about -50 dBFS) a block counts as silence, whatever its spectrum.
constexpr double kSilentMeanSquare = 100.0 * 100.0;
// Share of the block's energy the tone must carry.
constexpr double kToneShare = 0.5;

} // namespace

ToneCapturer::ToneCapturer(double frequencyHz, double amplitude, int sampleRate)
    : m_step(2 * std::numbers::pi * frequencyHz / sampleRate)
    , m_amplitude(amplitude * 32767)
    , m_sampleRate(sampleRate) {}

bool ToneCapturer::capture(std::span<std::int16_t> block) {
    for (std::int16_t& sample : block) {
        sample = static_cast<std::int16_t>(m_amplitude * std::sin(m_phase));
        m_phase = std::fmod(m_phase + m_step, 2 * std::numbers::pi);
    }
    return true;
}

ToneDetector::ToneDetector(double frequencyHz, int sampleRate)
    : m_frequency(frequencyHz)
    , m_sampleRate(sampleRate) {}

bool ToneDetector::render(std::span<const std::int16_t> block) {
    m_rendered.fetch_add(1);
    if (holdsTone(block, m_frequency, m_sampleRate)) {
        m_tone.fetch_add(1);
    }
    return true;
}

bool ToneDetector::holdsTone(std::span<const std::int16_t> block, double frequencyHz, int sampleRate) {
    if (block.empty()) {
        return false;
    }
    // Goertzel: the power of one frequency, against the block's whole energy (Parseval).
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequencyHz / sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    double energy = 0;
    for (const std::int16_t sample : block) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
        energy += static_cast<double>(sample) * sample;
    }
    const double n = static_cast<double>(block.size());
    if (energy / n < kSilentMeanSquare) {
        return false;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A pure tone of amplitude A over n samples gives power of about (A n / 2)^2 and energy A^2 n / 2.
    const double toneEnergy = 2 * power / n;
    return toneEnergy >= kToneShare * energy;
}
