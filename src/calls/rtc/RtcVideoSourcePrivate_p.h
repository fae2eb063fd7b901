#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/PushedVideoSource_p.h"
#include "calls/rtc/RtcVideo.h"

#include <api/media_stream_interface.h>
#include <api/scoped_refptr.h>

#include <functional>

struct RtcVideoSource::Private {
    Private(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source, std::function<void()> stop,
            rtc::scoped_refptr<PushedVideoSource> pushed = nullptr)
        : source(std::move(source))
        , stop(std::move(stop))
        , pushed(std::move(pushed)) {}
    // Stops the frames before the source goes.
    ~Private() {
        if (stop) {
            stop();
        }
    }

    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
    std::function<void()> stop;
    // Set for a source fed from outside.
    rtc::scoped_refptr<PushedVideoSource> pushed;
};
