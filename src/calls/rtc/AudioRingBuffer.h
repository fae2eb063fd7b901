#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

// Samples between the engine's 10 ms pacing and the sound card, which keep different clocks. A
// short queue: when full, the oldest samples go, so the delay it adds stays bounded. Either side
// only ever holds the lock for a copy; neither waits for the other.
class AudioRingBuffer final {
public:
    explicit AudioRingBuffer(std::size_t capacity);

    // Appends `samples`, dropping the oldest ones that no longer fit.
    void write(std::span<const std::int16_t> samples);
    // Takes up to out.size() of the oldest samples; returns how many.
    std::size_t read(std::span<std::int16_t> out);
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t capacity() const { return m_samples.size(); }
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::size_t m_start = 0;
    std::size_t m_size = 0;
};
