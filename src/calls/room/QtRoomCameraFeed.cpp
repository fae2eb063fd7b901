// The machine's camera for a room's track, over Qt Multimedia.
#include "calls/room/RoomCameraFeed.h"

#include "calls/rtc/QtCameraFeed.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

class QtRoomCameraFeed final : public RoomCameraFeed {
public:
    explicit QtRoomCameraFeed(RtcEngine& engine)
        : m_source(engine.createPushedVideoSource())
        , m_feed(m_source) {}

    [[nodiscard]] std::shared_ptr<RtcVideoSource> source() const override { return m_source; }
    [[nodiscard]] bool canAim() const override { return true; }
    // Without a deviceID the first pass of the loop already starts the default camera, so the loop
    // then only makes sure that there is one. With an id only the matching camera will do; an
    // unknown id gives false.
    bool aim(const RoomCameraCaptureOptions& options) override {
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        for (const QCameraDevice& camera : cameras) {
            if (!options.deviceID || QString::fromUtf8(camera.id()) == *options.deviceID) {
                return m_feed.start(options.deviceID ? camera : QMediaDevices::defaultVideoInput());
            }
        }
        return false;
    }

private:
    // Must stay before m_feed, which is constructed from it.
    std::shared_ptr<RtcVideoSource> m_source;
    QtCameraFeed m_feed;
};

} // namespace

std::unique_ptr<RoomCameraFeed> openQtCamera(RtcEngine& engine, const RoomCameraCaptureOptions& options) {
    auto feed = std::make_unique<QtRoomCameraFeed>(engine);
    // A feed that did not start is dropped here, so callers get either a running camera or null.
    if (!feed->aim(options)) {
        return nullptr;
    }
    return feed;
}

std::unique_ptr<RoomCameraFeed> openCameraOrSynthetic(RtcEngine& engine,
                                                      const RoomCameraCaptureOptions& options) {
    // A listed camera can still fail to start, for example when the deviceID matches none; the
    // synthetic picture then takes over.
    if (!QMediaDevices::videoInputs().isEmpty()) {
        if (auto camera = openQtCamera(engine, options)) {
            return camera;
        }
    }
    // The synthetic picture stays small: it only shows that video flows.
    RoomCameraCaptureOptions small = options;
    // A request for 1280 by 720 therefore still gives 640 by 360 at 15 frames a second.
    small.width = 640;
    small.height = 360;
    small.fps = 15;
    return openSyntheticCamera(engine, small);
}
