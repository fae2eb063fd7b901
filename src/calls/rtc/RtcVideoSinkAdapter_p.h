#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcVideo.h"

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

// Hands the frames of one track or source to one of our sinks, on the engine's thread that delivers them.
class RtcVideoSinkAdapter final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit RtcVideoSinkAdapter(RtcVideoSink* sink)
        : m_sink(sink) {}
    void OnFrame(const webrtc::VideoFrame& frame) override;

private:
    RtcVideoSink* const m_sink;
};
