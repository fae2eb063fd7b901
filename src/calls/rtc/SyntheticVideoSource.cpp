#include "calls/rtc/SyntheticVideoSource_p.h"

#include "calls/rtc/ThreadArenaRelease_p.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <common_video/include/video_frame_buffer_pool.h>
#include <rtc_base/time_utils.h>

#include <chrono>
#include <cstring>

namespace {

// Pictures the encoder and the sinks may hold at once before one more is bought.
constexpr std::size_t kPooledPictures = 8;

} // namespace

SyntheticVideoSource::SyntheticVideoSource(int width, int height, int fps)
    : m_width(width)
    , m_height(height)
    , m_fps(fps > 0 ? fps : 15) {}

SyntheticVideoSource::~SyntheticVideoSource() {
    stop();
}

void SyntheticVideoSource::start() {
    const std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        m_stopping = false;
        m_thread = std::thread([this] {
            // The pictures' memory goes back with the thread, at the call's end.
            releaseThreadArenaAtExit();
            run();
        });
    }
}

void SyntheticVideoSource::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SyntheticVideoSource::run() {
    const auto interval = std::chrono::microseconds(1'000'000 / m_fps);
    auto next = std::chrono::steady_clock::now();
    // A picture's memory is reused once the encoder and the sinks let go of it, not bought anew (a
    // megabyte and more) for every picture.
    webrtc::VideoFrameBufferPool pool(false, kPooledPictures);
    for (int index = 0;; ++index) {
        rtc::scoped_refptr<webrtc::I420Buffer> buffer = pool.CreateI420Buffer(m_width, m_height);
        next += interval;
        if (!buffer) {
            // The encoder is that far behind: this picture would only wait in its queue.
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, next, [this] { return m_stopping; })) {
                return;
            }
            continue;
        }
        // A bar that sweeps across a grey ramp.
        const int bar = (index * 8) % m_width;
        for (int row = 0; row < m_height; ++row) {
            std::uint8_t* line = buffer->MutableDataY() + row * buffer->StrideY();
            for (int column = 0; column < m_width; ++column) {
                line[column] =
                    static_cast<std::uint8_t>(std::abs(column - bar) < 16 ? 235 : 16 + (row + column) % 200);
            }
        }
        std::memset(buffer->MutableDataU(), 128,
                    static_cast<std::size_t>(buffer->StrideU()) * buffer->ChromaHeight());
        std::memset(buffer->MutableDataV(), 96 + index % 64,
                    static_cast<std::size_t>(buffer->StrideV()) * buffer->ChromaHeight());
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(rtc::TimeMicros())
                    .set_rotation(webrtc::kVideoRotation_0)
                    .build());
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, next, [this] { return m_stopping; })) {
            return;
        }
    }
}
