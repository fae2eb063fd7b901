/*
 * Moves sample blocks between the engine and the rings; a short ring changes the samples, never
 * the result.
 */
#include "calls/rtc/RingAudio.h"

#include <algorithm>

RingCapturer::RingCapturer(std::shared_ptr<AudioRingBuffer> ring, int sampleRate, int channels)
    : m_ring(std::move(ring))
    , m_sampleRate(sampleRate)
    , m_channels(channels) {}

// With 300 samples read for a block of 480, the last 180 become zero; false would end the capture.
bool RingCapturer::capture(std::span<std::int16_t> block) {
    const std::size_t taken = m_ring->read(block);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(taken), block.end(), std::int16_t{0});
    return true;
}

RingRenderer::RingRenderer(std::shared_ptr<AudioRingBuffer> ring, int sampleRate, int channels)
    : m_ring(std::move(ring))
    , m_sampleRate(sampleRate)
    , m_channels(channels) {}

bool RingRenderer::render(std::span<const std::int16_t> block) {
    m_ring->write(block);
    return true;
}
