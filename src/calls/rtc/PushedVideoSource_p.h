#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcVideo.h"

#include <common_video/include/video_frame_buffer_pool.h>
#include <media/base/adapted_video_track_source.h>

#include <mutex>

// A video track source fed from outside the engine (a camera's frames, as they come): each
// picture is copied into an engine buffer and handed on at once.
class PushedVideoSource : public rtc::AdaptedVideoTrackSource {
public:
    void pushI420(const RtcVideoFrame& frame);
    void pushArgb(const std::uint8_t* argb, int stride, int width, int height, std::int64_t timestampUs);
    void pushCamera(const RtcCameraPicture& picture);

    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }

private:
    // The engine's copy of a picture, in memory reused once the encoder and the sinks let go of it.
    rtc::scoped_refptr<webrtc::I420Buffer> buffer(int width, int height);
    void send(rtc::scoped_refptr<webrtc::I420Buffer> buffer, std::int64_t timestampUs);

    std::mutex m_mutex;
    webrtc::VideoFrameBufferPool m_pool{false, 8};
};
