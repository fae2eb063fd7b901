#include "calls/rtc/RtcVideoImage.h"

#include <libyuv/convert_argb.h>

#include <QtGlobal>

bool rtcFrameToRgb32(const RtcVideoFrame& frame, std::uint8_t* bits, int bytesPerLine) {
    if (frame.width <= 0 || frame.height <= 0 || !frame.y || !frame.u || !frame.v || !bits) {
        return false;
    }
    // The converter's "ARGB" is B, G, R, A in memory: Format_RGB32's layout on this byte order.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    return libyuv::I420ToARGB(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV, bits,
                              bytesPerLine, frame.width, frame.height) == 0;
}
