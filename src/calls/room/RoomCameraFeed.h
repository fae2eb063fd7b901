#pragma once

#include "calls/media/RoomClient.h"

#include <functional>
#include <memory>

class RtcEngine;
class RtcVideoSource;

// The pictures a room's camera track sends: a real camera, or a moving test picture on machines
// that have none.
class RoomCameraFeed {
public:
    virtual ~RoomCameraFeed() = default;
    [[nodiscard]] virtual std::shared_ptr<RtcVideoSource> source() const = 0;
    // Another device, size or rate can be taken without a new track.
    [[nodiscard]] virtual bool canAim() const = 0;
    // False when the device cannot be opened; the track keeps its last pictures then.
    virtual bool aim(const RoomCameraCaptureOptions& options) = 0;
};

// Opens a feed for a camera track; null when nothing can be captured.
using RoomCameraOpener = std::function<std::unique_ptr<RoomCameraFeed>(
    RtcEngine& engine, const RoomCameraCaptureOptions& options)>;

// The machine's camera over Qt Multimedia (the listed id, or the default when none is given).
[[nodiscard]] std::unique_ptr<RoomCameraFeed> openQtCamera(RtcEngine& engine,
                                                           const RoomCameraCaptureOptions& options);
// A moving test picture of the asked size and rate (640×360 at 15 fps when none is asked).
[[nodiscard]] std::unique_ptr<RoomCameraFeed> openSyntheticCamera(RtcEngine& engine,
                                                                  const RoomCameraCaptureOptions& options);
// The machine's camera when it has one, else the test picture.
[[nodiscard]] std::unique_ptr<RoomCameraFeed> openCameraOrSynthetic(RtcEngine& engine,
                                                                    const RoomCameraCaptureOptions& options);
