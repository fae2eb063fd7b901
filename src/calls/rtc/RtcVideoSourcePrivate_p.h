#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/PushedVideoSource_p.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/RtcVideoSinkAdapter_p.h"

#include <api/media_stream_interface.h>
#include <api/scoped_refptr.h>

#include <functional>
#include <map>
#include <memory>

struct RtcVideoSource::Private {
    Private(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source, std::function<void()> stop,
            rtc::scoped_refptr<PushedVideoSource> pushed = nullptr)
        : source(std::move(source))
        , stop(std::move(stop))
        , pushed(std::move(pushed)) {}
    // Stops the frames, then lets the sinks go.
    ~Private() {
        if (stop) {
            stop();
        }
        for (auto& [sink, adapter] : sinks) {
            source->RemoveSink(adapter.get());
        }
    }

    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
    std::function<void()> stop;
    // Set for a source fed from outside.
    rtc::scoped_refptr<PushedVideoSource> pushed;
    std::map<RtcVideoSink*, std::unique_ptr<RtcVideoSinkAdapter>> sinks;
};
