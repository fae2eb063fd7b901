#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcVideo.h"

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

#include <memory>
#include <mutex>

// Hands the frames of one track or source to one of our sinks, on the engine's thread that delivers them.
class RtcVideoSinkAdapter final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit RtcVideoSinkAdapter(RtcVideoSink* sink)
        : m_sink(sink) {}
    // The adapter shares the sink: a frame being handed over keeps it alive, so detach() never waits.
    explicit RtcVideoSinkAdapter(std::shared_ptr<RtcVideoSink> sink)
        : m_sink(sink.get())
        , m_shared(std::move(sink)) {}
    void OnFrame(const webrtc::VideoFrame& frame) override;

    // No frame starts reaching the sink once this returns, though the engine may still call OnFrame
    // until the adapter is taken off its track: that is done on the engine's threads, later, so the
    // main thread does not wait for them. A frame being handed to a sink the adapter does not share
    // is waited for; one the adapter shares finishes on its own.
    void detach();

private:
    std::mutex m_mutex;
    RtcVideoSink* m_sink;
    std::shared_ptr<RtcVideoSink> m_shared;
};
