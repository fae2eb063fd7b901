#pragma once

#include "calls/CallVideoFrameSource.h"
#include "calls/PictureBufferPool.h"
#include "calls/rtc/RtcVideo.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <mutex>

// Carries decoded pictures from the engine's thread to a render source on the main thread, converted
// on a pool thread between. At most one picture is on its way at a time: a slow main thread drops
// pictures rather than queueing them. The planes' copies and the pictures reuse the track's memory.
class RoomVideoBridge final : public RtcVideoSink {
public:
    // An I420 picture's planes, copied out of the engine's frame (valid only during the call that
    // hands it over) into memory of `pool`.
    class Planes {
    public:
        Planes(const RtcVideoFrame& frame, PictureBufferPool& pool);
        [[nodiscard]] RtcVideoFrame view() const;

    private:
        int m_width;
        int m_height;
        int m_chromaWidth;
        int m_chromaHeight;
        std::shared_ptr<std::uint8_t> m_memory;
    };

    explicit RoomVideoBridge(CallVideoFrameSource* target);
    ~RoomVideoBridge() override;

    void onVideoFrame(const RtcVideoFrame& frame) override;
    // The picture in 32-bit RGB (BT.601, limited range), converted straight into the image's memory,
    // taken from `pool` when one is given; a null image for an empty picture.
    [[nodiscard]] static QImage toImage(const RtcVideoFrame& frame, PictureBufferPool* pool = nullptr);

private:
    struct Shared {
        std::mutex mutex;
        QPointer<CallVideoFrameSource> target;
        bool inFlight = false;
        // One copy of planes on its way; the pictures of the source, the one on its way and the one
        // being converted.
        const std::shared_ptr<PictureBufferPool> planes = PictureBufferPool::create(2);
        const std::shared_ptr<PictureBufferPool> pictures = PictureBufferPool::create(3);
    };
    std::shared_ptr<Shared> m_shared;
};
