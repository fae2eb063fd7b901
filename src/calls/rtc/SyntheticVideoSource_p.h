#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include <media/base/adapted_video_track_source.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A moving test picture at a steady rate, from a thread of its own: a camera for machines that
// have none. The picture changes every frame so an encoder never skips it.
class SyntheticVideoSource : public rtc::AdaptedVideoTrackSource {
public:
    SyntheticVideoSource(int width, int height, int fps);
    ~SyntheticVideoSource() override;

    void start();
    // Returns once no frame is being delivered any more.
    void stop();

    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }

private:
    void run();

    const int m_width;
    const int m_height;
    const int m_fps;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
