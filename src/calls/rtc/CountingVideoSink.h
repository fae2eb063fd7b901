#pragma once

#include "calls/rtc/RtcVideo.h"

#include <atomic>

// Counts decoded frames and keeps the last size: "the peer sees my video" as a number, for tests and
// machines without a display.
class CountingVideoSink final : public RtcVideoSink {
public:
    void onVideoFrame(const RtcVideoFrame& frame) override;

    // Read from any thread.
    [[nodiscard]] int frames() const { return m_frames.load(); }
    [[nodiscard]] int lastWidth() const { return m_width.load(); }
    [[nodiscard]] int lastHeight() const { return m_height.load(); }

private:
    std::atomic<int> m_frames{0};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
};
