#include "calls/VideoFrameImages.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <cstring>

QVideoFrame videoFrameFromImage(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    const QImage pixels = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(
        QVideoFrameFormat(pixels.size(), QVideoFrameFormat::pixelFormatFromImageFormat(pixels.format())));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    const int rowBytes = std::min<int>(pixels.bytesPerLine(), frame.bytesPerLine(0));
    for (int y = 0; y < pixels.height(); ++y) {
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), pixels.constScanLine(y),
                    size_t(rowBytes));
    }
    frame.unmap();
    return frame;
}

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
