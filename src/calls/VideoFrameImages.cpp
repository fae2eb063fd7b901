#include "calls/VideoFrameImages.h"

#include <QVideoFrameFormat>

QImage imageFromVideoFrame(const QVideoFrame& frame) {
    if (!frame.isValid()) {
        return {};
    }
    const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    if (format == QImage::Format_Invalid) {
        return frame.toImage();
    }
    // The image reads the frame's own bytes, no copy (a frame a second, each a few megabytes, on the
    // main thread): the frame stays mapped, and alive, until the image and its copies are gone.
    auto* mapped = new QVideoFrame(frame);
    if (!mapped->map(QVideoFrame::ReadOnly)) {
        delete mapped;
        return {};
    }
    const uchar* bits = mapped->bits(0);
    return QImage(
        bits, mapped->width(), mapped->height(), mapped->bytesPerLine(0), format,
        [](void* held) {
            auto* heldFrame = static_cast<QVideoFrame*>(held);
            heldFrame->unmap();
            delete heldFrame;
        },
        mapped);
}
