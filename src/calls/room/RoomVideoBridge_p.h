#pragma once

#include "calls/CallVideoFrameSource.h"
#include "calls/rtc/RtcVideo.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <mutex>

// Carries decoded pictures from the engine's thread to a render source on the main thread, converted
// on a pool thread between. At most one picture is on its way at a time: a slow main thread drops
// pictures rather than queueing them.
class RoomVideoBridge final : public RtcVideoSink {
public:
    explicit RoomVideoBridge(CallVideoFrameSource* target);
    ~RoomVideoBridge() override;

    void onVideoFrame(const RtcVideoFrame& frame) override;
    // The picture in 32-bit RGB (BT.601, limited range), converted straight into the image's memory;
    // a null image for an empty picture.
    [[nodiscard]] static QImage toImage(const RtcVideoFrame& frame);

private:
    struct Shared {
        std::mutex mutex;
        QPointer<CallVideoFrameSource> target;
        bool inFlight = false;
    };
    std::shared_ptr<Shared> m_shared;
};
