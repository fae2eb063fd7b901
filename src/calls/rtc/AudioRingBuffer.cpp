/*
 * A fixed array used as a ring: m_start marks the oldest sample, m_size counts the valid ones, and
 * the write position is derived from both. Every access to these two takes the mutex.
 */
#include "calls/rtc/AudioRingBuffer.h"

#include <algorithm>

AudioRingBuffer::AudioRingBuffer(std::size_t capacity)
    : m_samples(std::max<std::size_t>(capacity, 1)) {}

void AudioRingBuffer::write(std::span<const std::int16_t> samples) {
    const std::lock_guard lock(m_mutex);
    const std::size_t capacity = m_samples.size();
    // A block that fills the ring replaces everything: with capacity 4, six samples leave the last
    // four, starting at index 0.
    if (samples.size() >= capacity) {
        samples = samples.last(capacity);
        std::copy(samples.begin(), samples.end(), m_samples.begin());
        m_start = 0;
        m_size = capacity;
        return;
    }
    // Room is made before writing. With capacity 4, start 0 and size 3, two new samples overflow
    // by 1: start becomes 1, size 2, and they land at indexes 3 and 0.
    const std::size_t overflow =
        (m_size + samples.size() > capacity) ? m_size + samples.size() - capacity : 0;
    m_start = (m_start + overflow) % capacity;
    m_size -= overflow;
    std::size_t end = (m_start + m_size) % capacity;
    for (const std::int16_t sample : samples) {
        m_samples[end] = sample;
        end = (end + 1) % capacity;
    }
    m_size += samples.size();
}

std::size_t AudioRingBuffer::read(std::span<std::int16_t> out) {
    const std::lock_guard lock(m_mutex);
    // On a shortage the rest of `out` is left untouched, so the caller must fill it using the
    // returned count.
    const std::size_t count = std::min(out.size(), m_size);
    const std::size_t capacity = m_samples.size();
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = m_samples[(m_start + i) % capacity];
    }
    m_start = (m_start + count) % capacity;
    m_size -= count;
    return count;
}

std::size_t AudioRingBuffer::size() const {
    const std::lock_guard lock(m_mutex);
    return m_size;
}

void AudioRingBuffer::clear() {
    const std::lock_guard lock(m_mutex);
    m_start = 0;
    m_size = 0;
}
