/*
 * Supplies the synthetic camera feed, whose one video source is made by the engine at construction
 * and handed out unchanged for the feed's whole life.
 */
#include "calls/room/RoomCameraFeed.h"

#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"

namespace {

class SyntheticRoomCameraFeed final : public RoomCameraFeed {
public:
    // Each option falls back on its own: a width of 1280 with height and rate left at 0 gives
    // 1280×360 at 15 fps.
    SyntheticRoomCameraFeed(RtcEngine& engine, const RoomCameraCaptureOptions& options)
        : m_source(engine.createSyntheticVideoSource(options.width > 0 ? options.width : 640,
                                                     options.height > 0 ? options.height : 360,
                                                     options.fps > 0 ? options.fps : 15)) {}

    [[nodiscard]] std::shared_ptr<RtcVideoSource> source() const override { return m_source; }
    // Size and rate are fixed when the source is made, so aim() refuses every request and other
    // options need a new feed.
    [[nodiscard]] bool canAim() const override { return false; }
    bool aim(const RoomCameraCaptureOptions&) override { return false; }

private:
    std::shared_ptr<RtcVideoSource> m_source;
};

} // namespace

std::unique_ptr<RoomCameraFeed> openSyntheticCamera(RtcEngine& engine,
                                                    const RoomCameraCaptureOptions& options) {
    return std::make_unique<SyntheticRoomCameraFeed>(engine, options);
}
