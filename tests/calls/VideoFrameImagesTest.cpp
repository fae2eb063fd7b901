/*
 * Builds small solid red YUV frames in four plane layouts and checks that imageFromVideoFrame
 * turns them into red pictures. The pictures take their memory from a PictureBufferPool, so a
 * second group of checks follows buffer addresses: a picture still held must keep its buffer, and
 * one let go must give it back for the next conversion.
 */
#include "calls/PictureBufferPool.h"
#include "calls/VideoFrameImages.h"

#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Red in BT.601, studio range.
constexpr char kRedY = char(82);
constexpr char kRedU = char(90);
constexpr char kRedV = char(240);

// Fills each plane to its full mapped size, row padding included, by repeating a one or two byte
// pattern. A failed map gives an empty frame, which the picture size check then catches.
QVideoFrame redFrame(QVideoFrameFormat::PixelFormat format, int width, int height) {
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), format));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    const auto fill = [&](int plane, const std::string& pattern) {
        std::uint8_t* bits = frame.bits(plane);
        for (int i = 0; i < frame.mappedBytes(plane); ++i) {
            bits[i] = std::uint8_t(pattern[std::size_t(i) % pattern.size()]);
        }
    };
    fill(0, {kRedY});
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        fill(1, {kRedU}), fill(2, {kRedV});
        break;
    case QVideoFrameFormat::Format_YV12:
        // YV12 keeps V in the plane before U, so the two values swap places compared with YUV420P.
        fill(1, {kRedV}), fill(2, {kRedU});
        break;
    case QVideoFrameFormat::Format_NV12:
        fill(1, {kRedU, kRedV});
        break;
    case QVideoFrameFormat::Format_NV21:
        fill(1, {kRedV, kRedU});
        break;
    default:
        break;
    }
    frame.unmap();
    return frame;
}

struct DecodedLayout {
    const char* name;
    QVideoFrameFormat::PixelFormat format;
};

class PooledVideoFrameImageTest : public testing::TestWithParam<DecodedLayout> {};

TEST_P(PooledVideoFrameImageTest, ADecodedFrameBecomesItsPictureInThePoolsMemory) {
    const auto pool = PictureBufferPool::create(2);
    const QImage picture = imageFromVideoFrame(redFrame(GetParam().format, 6, 4), *pool);
    ASSERT_EQ(picture.size(), QSize(6, 4));
    for (const QPoint point : {QPoint(0, 0), QPoint(5, 3), QPoint(3, 1)}) {
        const QRgb pixel = picture.pixel(point);
        // The colour works out as R = 1.164 * (82 - 16) + 1.596 * (240 - 128), about 255, while
        // green and blue come to less than 1. The margin of 3 leaves room for rounding in the
        // conversion.
        EXPECT_NEAR(qRed(pixel), 255, 3);
        EXPECT_NEAR(qGreen(pixel), 0, 3);
        EXPECT_NEAR(qBlue(pixel), 0, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PooledVideoFrameImageTest,
                         testing::Values(DecodedLayout{"Yuv420p", QVideoFrameFormat::Format_YUV420P},
                                         DecodedLayout{"Yv12", QVideoFrameFormat::Format_YV12},
                                         DecodedLayout{"Nv12", QVideoFrameFormat::Format_NV12},
                                         DecodedLayout{"Nv21", QVideoFrameFormat::Format_NV21}),
                         [](const testing::TestParamInfo<DecodedLayout>& info) {
                             return std::string(info.param.name);
                         });

TEST(PooledVideoFrameImageTest, APlayedVideosPicturesReuseTheMemoryOfOnesNoLongerShown) {
    const auto pool = PictureBufferPool::create(2);
    const QVideoFrame frame = redFrame(QVideoFrameFormat::Format_YUV420P, 64, 64);
    QImage shown = imageFromVideoFrame(frame, *pool);
    const uchar* const first = shown.constBits();
    QImage next = imageFromVideoFrame(frame, *pool);
    // Both pictures are alive here, so the pool of two has to hand out its other buffer.
    EXPECT_NE(next.constBits(), first) << "a picture still shown was written over";

    // The view lets the first go as it takes the next: the one after reuses its memory.
    shown = std::move(next);
    const QImage third = imageFromVideoFrame(frame, *pool);
    EXPECT_EQ(third.constBits(), first);
}

} // namespace
