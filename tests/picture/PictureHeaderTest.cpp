/*
 * Builds small crafted pictures in memory and checks what is learned from their header bytes
 * before a full decode: the format, the size, the cost per pixel and whether a JPEG needs a buffer
 * for the whole picture. Two helpers wrap the bytes in a read-only buffer, one for the JPEG reader
 * alone and one for the planner that covers the formats. Tables of rows drive the parameterized
 * tests, where a missing result means the picture is refused. The last test goes on to the bounded
 * decode itself, feeding it files cut short.
 */
#include "picture/BoundedDecode.h"
#include "picture/JpegHeader.h"
#include "picture/PictureHeader.h"
#include "support/CraftedImages.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// An empty result is a refusal. The data is set before the buffer is opened, since QBuffer does
// not allow it to be replaced while open.
std::optional<PicturePlan> planOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return planPicture(buffer, 0);
}

// Goes straight to the JPEG reader, so a test can see the coefficient count and the whole-buffer
// flag, which the plan tests do not look at.
std::optional<JpegHeader> jpegHeaderOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readJpegHeader(buffer, 0);
}

// --- JPEG ---------------------------------------------------------------------------------------

// Every frame marker: what the system's decoder reads, and whether it keeps the whole picture's
// coefficients before the first row comes out.
struct FrameRow {
    const char* name;
    // The second byte of the marker, put into an otherwise unchanged sequential JPEG.
    int marker;
    bool read;
    // Compared only when the header is read; rows with read false leave it false.
    bool wholeBuffer;
};

class JpegFrameTest : public ::testing::TestWithParam<FrameRow> {};

// The same small file serves every row, so differing results can come only from the marker. Width
// and height differ, so a reader that swapped them would fail.
TEST_P(JpegFrameTest, TheFrameMarkerTellsWhetherAndHowTheDecoderReadsIt) {
    const std::optional<JpegHeader> header = jpegHeaderOf(
        crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 20000, 10000, GetParam().marker));
    ASSERT_EQ(header.has_value(), GetParam().read);
    if (header) {
        EXPECT_EQ(header->size, QSize(20000, 10000));
        EXPECT_EQ(header->wholeBuffer, GetParam().wholeBuffer);
    }
}

// 0xc4, 0xc8 and 0xcc are left out because in JPEG they do not start a frame. The row names become
// test names, so they must stay unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Markers, JpegFrameTest,
                         ::testing::Values(FrameRow{"Baseline", 0xc0, true, false},
                                           FrameRow{"ExtendedSequential", 0xc1, true, false},
                                           FrameRow{"Progressive", 0xc2, true, true},
                                           FrameRow{"Lossless", 0xc3, false, false},
                                           FrameRow{"HierarchicalSequential", 0xc5, false, false},
                                           FrameRow{"HierarchicalProgressive", 0xc6, false, false},
                                           FrameRow{"HierarchicalLossless", 0xc7, false, false},
                                           FrameRow{"ArithmeticSequential", 0xc9, true, false},
                                           FrameRow{"ArithmeticProgressive", 0xca, true, true},
                                           FrameRow{"ArithmeticLossless", 0xcb, false, false},
                                           FrameRow{"ArithmeticHierarchical", 0xcd, false, false},
                                           FrameRow{"ArithmeticHierarchicalProgressive", 0xce, false, false},
                                           FrameRow{"ArithmeticHierarchicalLossless", 0xcf, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A block is 64 coefficients of two bytes, hence 128 bytes. The small file gives 48 + 12 + 12 = 72
// blocks, or 9216 bytes.
TEST(JpegHeaderTest, CoefficientsAreCountedInWholeMcusOfEveryComponent) {
    // 64 × 48 in 4:2:0: 8 × 6 blocks of brightness, 4 × 3 of each colour.
    const std::optional<JpegHeader> header = jpegHeaderOf(crafted_images::smallJpeg(true));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->components, 3);
    EXPECT_EQ(header->coefficientBytes, (48 + 12 + 12) * 128);
    const std::optional<JpegHeader> grey =
        jpegHeaderOf(crafted_images::claimingJpeg(crafted_images::smallJpeg(true, true), 40000, 40000));
    ASSERT_TRUE(grey);
    // 40000 / 8 = 5000 blocks each way, and 5000 × 5000 × 128 is 3,200,000,000. That overflows a
    // 32-bit int, so the product is widened from its first factor.
    EXPECT_EQ(grey->coefficientBytes, qint64(5000) * 5000 * 128);
}

TEST(JpegHeaderTest, AFirstScanOfFewerComponentsThanTheFrameNeedsTheWholeBuffer) {
    QByteArray jpeg = crafted_images::smallJpeg(false);
    const qsizetype scan = jpeg.indexOf("\xff\xda");
    ASSERT_GT(scan, 0);
    // After the two marker bytes and the two length bytes comes the scan's component count.
    // Setting it to 1 while the frame still declares three makes the file look like one whose
    // components arrive in separate scans, which needs the whole buffer even under a baseline
    // marker.
    jpeg[scan + 4] = char(1);
    const std::optional<JpegHeader> header = jpegHeaderOf(jpeg);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->wholeBuffer);
}

// The insert goes in at offset 2, right after the start-of-image marker. The comment's length of 7
// counts its own two bytes and the five letters; two 0xff fill bytes follow. The array's length of
// 11 is given explicitly because the segment contains a zero byte.
TEST(JpegHeaderTest, FillBytesAndSegmentsBeforeTheFrameAreWalked) {
    QByteArray jpeg = crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 30000, 30000);
    // A comment and fill bytes before the frame.
    jpeg.insert(2, QByteArray("\xff\xfe\x00\x07hello\xff\xff", 11));
    const std::optional<JpegHeader> header = jpegHeaderOf(jpeg);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size, QSize(30000, 30000));
    EXPECT_TRUE(header->wholeBuffer);
}

TEST(JpegHeaderTest, AFrameGivenTwiceOrAHeightLeftForLaterIsRefused) {
    EXPECT_FALSE(
        jpegHeaderOf(crafted_images::withSecondFrame(crafted_images::smallJpeg(false), 20000, 20000, 0xc2)));
    // Even a second frame of the same kind, with a modest size, is refused: repetition alone is
    // enough.
    EXPECT_FALSE(
        jpegHeaderOf(crafted_images::withSecondFrame(crafted_images::smallJpeg(false), 64, 48, 0xc0)));
    EXPECT_FALSE(jpegHeaderOf(crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 64, 0)));
    // No scan at all.
    const QByteArray jpeg = crafted_images::smallJpeg(false);
    // Everything from the scan marker on is cut off, so the frame is complete but no scan follows
    // it.
    EXPECT_FALSE(jpegHeaderOf(jpeg.left(jpeg.indexOf("\xff\xda"))));
}

// --- every format -------------------------------------------------------------------------------

struct PlanRow {
    const char* name;
    QByteArray (*make)();
    const char* format; // nullptr: refused
    // Whether the plan counts on the decoder to scale while it reads; an interlaced or 16-bit PNG
    // does not, an 8-bit RGBA one does.
    bool scales;
    int bytesPerPixel;
};

class PictureHeaderPlanTest : public ::testing::TestWithParam<PlanRow> {};

TEST_P(PictureHeaderPlanTest, TheFormatAndTheDecodersCostComeFromTheBytes) {
    const std::optional<PicturePlan> plan = planOf(GetParam().make());
    if (GetParam().format == nullptr) {
        // The message dereferences the plan only if the expectation fails, which is exactly when
        // there is a plan to name.
        EXPECT_FALSE(plan) << plan->format.constData();
        return;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->format, QByteArray(GetParam().format));
    EXPECT_EQ(plan->scales, GetParam().scales);
    EXPECT_EQ(plan->bytesPerPixel, GetParam().bytesPerPixel);
}

// Byte strings with zeros inside carry an explicit length, or they would end at the first zero.
// The pixmap is a bare header without pixels, so its plan cannot depend on picture data. The GIF
// with a 64 × 48 screen and a 40000 × 40000 frame is refused, so the frame's size counts as well
// as the screen's.
INSTANTIATE_TEST_SUITE_P(
    Files, PictureHeaderPlanTest,
    ::testing::Values(
        PlanRow{"PngRgba", [] { return crafted_images::zeroPng(64, 48, 8, 6); }, "png", true, 4},
        PlanRow{"PngGreyAlpha", [] { return crafted_images::zeroPng(64, 48, 8, 4); }, "png", true, 4},
        PlanRow{"PngGrey", [] { return crafted_images::zeroPng(64, 48, 8, 0); }, "png", false, 1},
        PlanRow{"PngPalette", [] { return crafted_images::zeroPng(64, 48, 4, 3); }, "png", false, 1},
        PlanRow{"PngInterlaced", [] { return crafted_images::zeroPng(64, 48, 8, 6, true); }, "png", false, 4},
        PlanRow{"Png16BitRgba", [] { return crafted_images::zeroPng(64, 48, 16, 6); }, "png", false, 8},
        PlanRow{"Png16BitGrey", [] { return crafted_images::zeroPng(64, 48, 16, 0); }, "png", false, 2},
        PlanRow{"JpegGrey", [] { return crafted_images::smallJpeg(false, true); }, "jpeg", true, 1},
        PlanRow{"Gif", [] { return crafted_images::gif(64, 48, 64, 48); }, "gif", false, 4},
        PlanRow{"GifFrameOverTheBound", [] { return crafted_images::gif(64, 48, 40000, 40000); }, nullptr,
                false, 0},
        PlanRow{"TopDownBitmap", [] { return crafted_images::topDownBitmap(64, 48); }, "bmp", false, 4},
        PlanRow{"Icon", [] { return crafted_images::iconAround(crafted_images::zeroPng(64, 48, 8, 6)); },
                "ico", false, 4},
        PlanRow{"Pixmap", [] { return QByteArray("P6\n64 48\n255\n"); }, "ppm", false, 8},
        PlanRow{"WebP", [] { return QByteArray("RIFF\x10\0\0\0WEBPVP8X", 16); }, nullptr, false, 0},
        PlanRow{"Tiff", [] { return QByteArray("II*\0\x08\0\0\0", 8); }, nullptr, false, 0},
        PlanRow{"Photoshop", [] { return QByteArray("8BPS\0\x01", 6); }, nullptr, false, 0},
        PlanRow{"Text", [] { return QByteArray("hello, this is no picture"); }, nullptr, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A bitmap header marks top-down rows with a negative height; the plan has to give it as a
// positive 6000.
TEST(PictureHeaderTest, ATopDownBitmapTellsItsSizeThoughTheReaderDoesNot) {
    const std::optional<PicturePlan> plan = planOf(crafted_images::topDownBitmap(8000, 6000));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size, QSize(8000, 6000));
}

// An icon directory has one byte for each side and cannot express 8000, so the size has to come
// from the PNG inside. So does the cost: 8 bytes a pixel for 16-bit RGBA, against 4 for the 8-bit
// icon in the table.
TEST(PictureHeaderTest, AnIconIsMeasuredByItsEntryNotItsDirectory) {
    const std::optional<PicturePlan> plan =
        planOf(crafted_images::iconAround(crafted_images::zeroPng(8000, 8000, 16, 6)));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size, QSize(8000, 8000));
    EXPECT_EQ(plan->bytesPerPixel, 8);
}

// A file cut anywhere in its header, as a transfer cut short leaves it: read without fault, and
// nothing larger than the bound comes out.
TEST(PictureHeaderTest, EveryCutOfAHeaderIsReadWithoutFault) {
    const QList<QByteArray> files = {
        crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 20000, 20000),
        crafted_images::smallJpeg(false),
        crafted_images::zeroPng(64, 48, 16, 0),
        crafted_images::gif(64, 48, 64, 48),
        crafted_images::topDownBitmap(64, 48),
        crafted_images::iconAround(crafted_images::zeroPng(64, 48, 8, 6)),
        crafted_images::svgz(crafted_images::svg("<rect width='5' height='5'/>"), " ", 0, {}),
    };
    for (const QByteArray& file : files) {
        // Starts at the empty file and includes the full length when the file has 400 bytes or
        // fewer, so short files are also read uncut.
        for (qsizetype length = 0; length <= std::min<qsizetype>(file.size(), 400); ++length) {
            QBuffer buffer;
            buffer.setData(file.left(length));
            buffer.open(QIODevice::ReadOnly);
            // Asking for the natural size requests no reduction, which leaves the limit to the
            // decode itself. Both a refusal and a picture are accepted, since a longer cut may
            // still hold enough to show.
            const BoundedDecode::Decoded decoded =
                BoundedDecode::read(buffer, [](QSize natural) { return natural; });
            EXPECT_TRUE(decoded.isNull() || BoundedDecode::decodable(decoded.image.size())) << length;
        }
    }
}

} // namespace
