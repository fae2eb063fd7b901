#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcVideo.h"

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

#include <mutex>

// Hands the frames of one track or source to one of our sinks, on the engine's thread that delivers them.
class RtcVideoSinkAdapter final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit RtcVideoSinkAdapter(RtcVideoSink* sink)
        : m_sink(sink) {}
    void OnFrame(const webrtc::VideoFrame& frame) override;

    // No frame reaches the sink once this returns, though the engine may still call OnFrame until
    // the adapter is taken off its track: that is done on the engine's threads, later, so the main
    // thread does not wait for them.
    void detach();

private:
    std::mutex m_mutex;
    RtcVideoSink* m_sink;
};
