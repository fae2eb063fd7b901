/*
 * Checks a sample ring of fixed capacity, first alone and then behind the capturer and renderer
 * that wrap it for the engine. A write that does not fit pushes out the oldest samples, and a read
 * returns how many samples it could hand over.
 */
#include "calls/rtc/AudioRingBuffer.h"
#include "calls/rtc/RingAudio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

Samples counting(std::int16_t from, std::size_t count) {
    Samples samples(count);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

// Trimming to the count read leaves only real samples to compare, so an empty ring gives an empty
// vector.
Samples readAll(AudioRingBuffer& ring, std::size_t upTo = 64) {
    Samples out(upTo);
    out.resize(ring.read(out));
    return out;
}

TEST(AudioRingBufferTest, HandsOutSamplesInOrderAcrossTheWrap) {
    AudioRingBuffer ring(4);
    ring.write(counting(1, 3));
    Samples two(2);
    ASSERT_EQ(ring.read(two), 2u);
    EXPECT_EQ(two, (Samples{1, 2}));
    // Sample 3 is still unread, so 4, 5 and 6 fill the ring to its capacity of 4.
    ring.write(counting(4, 3));
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(readAll(ring), (Samples{3, 4, 5, 6}));
    EXPECT_EQ(readAll(ring), Samples{});
}

TEST(AudioRingBufferTest, AFullRingDropsTheOldestSamples) {
    AudioRingBuffer ring(4);
    ring.write(counting(1, 3));
    ring.write(counting(4, 3));
    EXPECT_EQ(readAll(ring), (Samples{3, 4, 5, 6}));

    // Of the nine samples 10 to 18, only the last four fit.
    ring.write(counting(10, 9));
    EXPECT_EQ(readAll(ring), (Samples{15, 16, 17, 18}));
}

TEST(AudioRingBufferTest, TheEngineSideNeverWaitsAndFillsGapsWithSilence) {
    const auto captured = std::make_shared<AudioRingBuffer>(16);
    const auto played = std::make_shared<AudioRingBuffer>(16);
    RingCapturer capturer(captured, 48000, 1);
    RingRenderer renderer(played, 48000, 1);

    captured->write(counting(7, 3));
    // Filled with -1 so that zeros in the result can only have been written by capture().
    Samples block(5, -1);
    EXPECT_TRUE(capturer.capture(block));
    EXPECT_EQ(block, (Samples{7, 8, 9, 0, 0}));
    EXPECT_TRUE(capturer.capture(block));
    EXPECT_EQ(block, Samples(5, 0));

    EXPECT_TRUE(renderer.render(counting(1, 5)));
    EXPECT_EQ(readAll(*played), counting(1, 5));
}

} // namespace
