#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/PushedVideoSource_p.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/RtcVideoSinkAdapter_p.h"
#include "calls/rtc/SerialWorker_p.h"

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
    // Stops the frames, then lets the sinks go once every change asked before has been made: waits
    // for the source's threads, a picture under way included.
    ~Private() {
        if (stop) {
            stop();
        }
        detachAll();
        sinkChanges.reset();
    }

    void attach(std::shared_ptr<RtcVideoSinkAdapter> adapter, RtcVideoSink* sink) {
        sinkChanges->post(
            [source = source, adapter] { source->AddOrUpdateSink(adapter.get(), rtc::VideoSinkWants()); });
        sinks.emplace(sink, std::move(adapter));
    }
    // The adapter passes no picture on from here; the source lets go of it on the worker.
    void detach(const std::shared_ptr<RtcVideoSinkAdapter>& adapter) {
        adapter->detach();
        sinkChanges->post([source = source, adapter] { source->RemoveSink(adapter.get()); });
    }
    // No picture reaches any of our sinks from here on.
    void detachAll() {
        for (const auto& [sink, adapter] : sinks) {
            detach(adapter);
        }
        sinks.clear();
    }

    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
    std::function<void()> stop;
    // Set for a source fed from outside.
    rtc::scoped_refptr<PushedVideoSource> pushed;
    std::map<RtcVideoSink*, std::shared_ptr<RtcVideoSinkAdapter>> sinks;
    // Sinks go on and off the source here, not on the main thread: the source holds its sink list
    // locked while it hands a picture to every sink, which can take milliseconds.
    std::unique_ptr<SerialWorker> sinkChanges = std::make_unique<SerialWorker>();
};
