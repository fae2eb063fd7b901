/*
 * Builds blocks of 480 samples holding tones, silence or seeded noise and checks what the detector
 * makes of them. One table runs the static check for 600 Hz on each block, and a separate test
 * feeds blocks to a detector object and reads its two counters.
 */
#include "calls/rtc/ToneAudio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::int16_t> block(double frequency, double amplitude) {
    ToneCapturer capturer(frequency, amplitude);
    // At the 48000 samples a second given to holdsTone, 480 samples last 10 ms: six whole periods
    // of 600 Hz, eight of 800 Hz and ten of 1000 Hz.
    std::vector<std::int16_t> samples(480);
    capturer.capture(samples);
    return samples;
}

struct DetectCase {
    const char* name;
    std::vector<std::int16_t> samples;
    bool holds600;
};

class ToneDetectorTest : public testing::TestWithParam<DetectCase> {};

std::vector<std::int16_t> noise() {
    // The fixed seed gives the same noise on each run, so a failing case can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::vector<std::int16_t> samples(480);
    for (auto& s : samples) {
        s = static_cast<std::int16_t>(sample(random));
    }
    return samples;
}

// b must be at least as long as a. The sum is cast without clamping, so the two must fit 16 bits
// together: noise up to 8000 leaves 24767 for the tone.
std::vector<std::int16_t> mixed(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::int16_t>(a[i] + b[i]);
    }
    return a;
}

const DetectCase kDetectCases[] = {
    {"TheTone", block(600, 0.3), true},
    {"TheToneQuietly", block(600, 0.02), true},
    {"AnotherTone", block(1000, 0.3), false},
    {"ANeighbouringTone", block(800, 0.3), false},
    {"NearSilence", block(600, 0.001), false},
    {"Silence", std::vector<std::int16_t>(480, 0), false},
    {"Noise", noise(), false},
    {"TheToneUnderLouderNoise", mixed(block(600, 0.05), noise()), false},
};

TEST_P(ToneDetectorTest, TellsTheToneFromEverythingElse) {
    EXPECT_EQ(ToneDetector::holdsTone(GetParam().samples, 600, 48000), GetParam().holds600);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ToneDetectorTest, testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToneDetectorCountTest, CountsRenderedAndTonedBlocks) {
    ToneDetector detector(600);
    detector.render(block(600, 0.3));
    detector.render(block(1000, 0.3));
    detector.render(block(600, 0.3));
    // The 1000 Hz block in the middle raises only the rendered count, giving three rendered and
    // two toned.
    EXPECT_EQ(detector.renderedBlocks(), 3);
    EXPECT_EQ(detector.toneBlocks(), 2);
}

} // namespace
