#pragma once

#include "calls/rtc/RtcVideo.h"

#include <QImage>

// The picture of an I420 frame as a 32-bit RGB image (BT.601, studio range), converted with the
// engine's vectorised converter: a frame sink converts while the engine holds its source's lock, and
// whoever attaches a sink to that source meanwhile waits. A null image for an empty frame.
[[nodiscard]] QImage rtcFrameToImage(const RtcVideoFrame& frame);
