#include "calls/rtc/RtcVideoImage.h"

#include <libyuv/convert_argb.h>

QImage rtcFrameToImage(const RtcVideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || !frame.y || !frame.u || !frame.v) {
        return {};
    }
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    // The converter's "ARGB" is B, G, R, A in memory: Format_RGB32's layout on this byte order.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    if (libyuv::I420ToARGB(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                           image.bits(), int(image.bytesPerLine()), frame.width, frame.height) != 0) {
        return {};
    }
    return image;
}
