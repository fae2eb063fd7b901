#pragma once

#include "calls/rtc/RtcVideo.h"

#include <cstdint>

// Writes the picture of an I420 frame as 32-bit RGB (BT.601, studio range; Qt's Format_RGB32 layout)
// into `bits`, rows `bytesPerLine` apart, with room for the frame's size. Converted with the engine's
// vectorised converter. False for an empty frame.
[[nodiscard]] bool rtcFrameToRgb32(const RtcVideoFrame& frame, std::uint8_t* bits, int bytesPerLine);
