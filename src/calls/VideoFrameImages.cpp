/*
 * Turns a video frame into an image by the cheapest route its pixel format allows. Formats QImage
 * knows are wrapped in place, 4:2:0 YUV is converted with integer arithmetic into a pooled buffer,
 * and the rest goes to Qt's converter. The overload with a pool tries the YUV route first and
 * falls back to the other overload. A frame mapped here is unmapped either by the image's cleanup
 * or at the end of the conversion.
 */
#include "calls/VideoFrameImages.h"

#include "calls/PictureBufferPool.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdint>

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
    // No image owns the copy yet, so a failed mapping has to delete it here.
    if (!mapped->map(QVideoFrame::ReadOnly)) {
        delete mapped;
        return {};
    }
    const uchar* bits = mapped->bits(0);
    // Built from const bytes, the image is read-only: writing to it makes QImage copy the pixels
    // first. The frame's own stride is passed, as rows may be padded.
    return QImage(
        bits, mapped->width(), mapped->height(), mapped->bytesPerLine(0), format,
        [](void* held) {
            // Runs on whichever thread lets the last copy of the image go.
            auto* heldFrame = static_cast<QVideoFrame*>(held);
            heldFrame->unmap();
            delete heldFrame;
        },
        mapped);
}

namespace {

// BT.601, studio range, in 16.16 fixed point.
constexpr int kLuma = 76309;    // 255 / 219
// Each factor is scaled by 65536: 1.402 × 255 / 224 is about 1.596, which gives 104597.
constexpr int kRedV = 104597;   // 1.402 × 255 / 224
constexpr int kGreenU = -25675; // −0.344 × 255 / 224
constexpr int kGreenV = -53279; // −0.714 × 255 / 224
constexpr int kBlueU = 132201;  // 1.772 × 255 / 224

// `y` is the raw sample, `u` and `v` are already centred on zero. The added half makes the shift
// round: for y = 235 without colour, 219 × 76309 is just short of 255 × 65536 and would give 254,
// but with the half it gives 255. Samples outside the studio range are clamped.
inline std::uint32_t rgb(int y, int u, int v) {
    const int luma = (y - 16) * kLuma + (1 << 15);
    const auto channel = [](int value) { return std::uint32_t(std::clamp(value >> 16, 0, 255)); };
    return 0xff000000U | channel(luma + kRedV * v) << 16 | channel(luma + kGreenU * u + kGreenV * v) << 8 |
           channel(luma + kBlueU * u);
}

// The chroma planes' sample for a column, whether they are apart (step 1) or interleaved (step 2).
struct Chroma {
    const uchar* u;
    const uchar* v;
    int step;
};

// A block of two by two pixels shares one chroma sample. For row 5, column 7 of an interleaved
// frame, that is chroma row 2, byte offset 3 × 2 = 6. An odd last row or column uses its block's
// sample alone.
void convertRows(const QVideoFrame& mapped, const Chroma& first, int chromaStride, QImage& to) {
    const int width = mapped.width();
    const uchar* const luma = mapped.bits(0);
    const int lumaStride = mapped.bytesPerLine(0);
    for (int row = 0; row < mapped.height(); ++row) {
        const uchar* y = luma + std::ptrdiff_t(row) * lumaStride;
        const std::ptrdiff_t chromaRow = std::ptrdiff_t(row / 2) * chromaStride;
        const uchar* u = first.u + chromaRow;
        const uchar* v = first.v + chromaRow;
        auto* out = reinterpret_cast<std::uint32_t*>(to.scanLine(row));
        for (int column = 0; column < width; ++column) {
            const int pair = (column / 2) * first.step;
            out[column] = rgb(y[column], u[pair] - 128, v[pair] - 128);
        }
    }
}

// A planar YUV 4:2:0 frame converted into the pool's memory; null when the frame is not one.
QImage convertedYuv(const QVideoFrame& frame, PictureBufferPool& pool) {
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    if (format != QVideoFrameFormat::Format_YUV420P && format != QVideoFrameFormat::Format_YV12 &&
        format != QVideoFrameFormat::Format_NV12 && format != QVideoFrameFormat::Format_NV21) {
        return {};
    }
    // Mapping changes the frame object, and the caller's is const; the copy shares its pixels.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    QImage picture = pool.takeImage(mapped.width(), mapped.height());
    if (!picture.isNull()) {
        switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
            convertRows(mapped, {mapped.bits(1), mapped.bits(2), 1}, mapped.bytesPerLine(1), picture);
            break;
        case QVideoFrameFormat::Format_YV12:
            // YV12 stores the V plane before the U plane, so planes 1 and 2 change places.
            convertRows(mapped, {mapped.bits(2), mapped.bits(1), 1}, mapped.bytesPerLine(1), picture);
            break;
        case QVideoFrameFormat::Format_NV12:
            // NV12 keeps U and V side by side in one plane: V starts one byte later and both
            // advance by two.
            convertRows(mapped, {mapped.bits(1), mapped.bits(1) + 1, 2}, mapped.bytesPerLine(1), picture);
            break;
        default:
            // Only NV21 is left after the test above; its pairs hold V first.
            convertRows(mapped, {mapped.bits(1) + 1, mapped.bits(1), 2}, mapped.bytesPerLine(1), picture);
            break;
        }
    }
    // The pixels are converted by now, so the frame need not stay mapped for the picture's life.
    mapped.unmap();
    return picture;
}

} // namespace

QImage imageFromVideoFrame(const QVideoFrame& frame, PictureBufferPool& pool) {
    if (!frame.isValid()) {
        return {};
    }
    // A null result also covers a failed mapping; the frame then takes the general route.
    if (QImage converted = convertedYuv(frame, pool); !converted.isNull()) {
        return converted;
    }
    return imageFromVideoFrame(frame);
}
