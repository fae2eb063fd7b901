/*
 * Checks the limits that keep huge or misleading pictures from being decoded at full cost. Tables
 * drive the size arithmetic, the scaling of extreme shapes, the refusal of crafted files over the
 * bound and the reading of strips just within it. The file tests build their bytes in memory,
 * write them to a temporary folder and read them back through BoundedImage::read().
 */
#include "ui/BoundedImage.h"

#include "support/CraftedImages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// --- sizes --------------------------------------------------------------------------------------------

struct PixelsRow {
    // Becomes part of the test's name in GoogleTest, so it has to be unique in its table and made
    // of letters and digits.
    const char* name;
    QSize natural;
    qint64 maximum;
    QSize expected;
};

class BoundedImagePixelsTest : public ::testing::TestWithParam<PixelsRow> {};

// Shrinking in proportion is not enough for thin shapes. For 2 × 60,000,000 and at most 1000
// pixels, the width would fall below one and be held there, while the height would still be about
// 173,000; the expected size is 1 × 1000.
TEST_P(BoundedImagePixelsTest, AtMostPixelsHoldsEvenWhenASideIsHeldAtOne) {
    const QSize size = BoundedImage::atMostPixels(GetParam().natural, GetParam().maximum);
    EXPECT_EQ(size, GetParam().expected);
    // Widened before multiplying, as the product of two int sides can overflow.
    EXPECT_LE(qint64(size.width()) * size.height(), GetParam().maximum);
}

// Photo goes from 12 to 3 million pixels, a quarter, so each side is halved.
INSTANTIATE_TEST_SUITE_P(Sizes, BoundedImagePixelsTest,
                         ::testing::Values(PixelsRow{"Within", {4000, 3000}, 12'000'000, {4000, 3000}},
                                           PixelsRow{"Photo", {4000, 3000}, 3'000'000, {2000, 1500}},
                                           PixelsRow{"TallStrip", {1, 1'000'000}, 1000, {1, 1000}},
                                           PixelsRow{"WideStrip", {1'000'000, 1}, 1000, {1000, 1}},
                                           PixelsRow{"ClaimedBitmap", {2, 60'000'000}, 1000, {1, 1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- scaling --------------------------------------------------------------------------------------

struct ScaleRow {
    const char* name;
    QSize from;
    QSize to;
};

class BoundedImageScaleTest : public ::testing::TestWithParam<ScaleRow> {};

// Qt's own smooth scaling crashes on the first row; the others are strips as long as a decode allows.
TEST_P(BoundedImageScaleTest, ExtremeShapesScaleToTheAskedSizeIn32Bits) {
    // One bit per pixel keeps the sources small: the wide strip takes about 5 MB, where 32 bits
    // per pixel would need about 168 MB.
    QImage strip(GetParam().from, QImage::Format_Mono);
    strip.fill(1);
    const QImage scaled = BoundedImage::scaled(strip, GetParam().to);
    EXPECT_EQ(scaled.size(), GetParam().to);
    EXPECT_EQ(scaled.depth(), 32);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BoundedImageScaleTest,
    ::testing::Values(ScaleRow{"TallToTall", {2, 20'971'880}, {1, 1'143'755}},
                      ScaleRow{"WideToInline", {20'971'880, 2}, {320, 1}},
                      ScaleRow{"LongestSideToInline", {BoundedImage::kMaximumSide, 3}, {320, 1}},
                      ScaleRow{"SquareHalved", {3000, 3000}, {1500, 1500}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- crafted files ----------------------------------------------------------------------------------

// Files of a few bytes whose real picture is over the bound: refused before their pixels are read,
// by every reader's bound. A header of 2 × 60,000,000 asked for 1 × 44,739,242 crashed Qt's smooth
// scaler; the icon's directory claims 16 × 16 around a PNG of 8000 × 8000.
struct CraftedRow {
    const char* name;
    const char* file;
    // A plain function pointer, which lambdas without captures convert to. The bytes are made only
    // when the test runs, not when the table is registered.
    QByteArray (*make)();
};

struct BoundRow {
    const char* name;
    // Takes the picture's natural size and returns the size wanted from the decoder.
    BoundedImage::Bound bound;
};

// The first two ask for a reduced picture and the last for the natural size, so the refusal must
// not depend on how small the result would be.
const BoundRow kBounds[] = {
    {"Inline",
     [](QSize natural) {
         return BoundedImage::fitWithin(natural, {640, 720});
     }},
    {"Preview",
     [](QSize natural) { return BoundedImage::atMostPixels(natural, BoundedImage::kMaximumPixels); }},
    {"Unscaled", [](QSize natural) { return natural; }},
};

class BoundedImageCraftedTest : public ::testing::TestWithParam<CraftedRow> {};

TEST_P(BoundedImageCraftedTest, APictureOverTheBoundIsRefusedByEveryReader) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().file));
    // Without this stop, a file that was never written could pass for a refused one.
    ASSERT_TRUE(crafted_images::writeFile(path, GetParam().make()));
    for (const BoundRow& bound : kBounds) {
        const BoundedImage::Decoded decoded = BoundedImage::read(path, bound.bound);
        EXPECT_TRUE(decoded.isNull())
            << bound.name << ": " << decoded.image.width() << " × " << decoded.image.height();
    }
}

// The 40,000 × 2 bitmap has only 80,000 pixels, so it is the length of its side that must get it
// refused. A side of 30,000 is still accepted in the strips below.
INSTANTIATE_TEST_SUITE_P(
    Files, BoundedImageCraftedTest,
    ::testing::Values(
        CraftedRow{"Bitmap50M", "a.bmp", [] { return crafted_images::monoBitmap(2, 50'000'000); }},
        CraftedRow{"Bitmap60M", "b.bmp", [] { return crafted_images::monoBitmap(2, 60'000'000); }},
        CraftedRow{"Bitmap65M", "c.bmp", [] { return crafted_images::monoBitmap(2, 65'000'000); }},
        CraftedRow{"BitmapLongerThanASide", "d.bmp", [] { return crafted_images::monoBitmap(40'000, 2); }},
        CraftedRow{"IconAroundALargePng", "e.ico",
                   [] { return crafted_images::iconAround(crafted_images::blankPng(8000, 8000)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Strips as long as the bound allows, whose decoder scales them (PNG) or not (a bitmap).
struct StripRow {
    const char* name;
    const char* file;
    QByteArray (*make)();
    QSize natural;
    // The natural size fitted into 320 × 360, with neither side below one.
    QSize shown;
};

class BoundedImageStripTest : public ::testing::TestWithParam<StripRow> {};

TEST_P(BoundedImageStripTest, APictureWithinTheBoundComesBackScaledIn32BitsWithItsOwnSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().file));
    ASSERT_TRUE(crafted_images::writeFile(path, GetParam().make()));
    const BoundedImage::Decoded decoded = BoundedImage::read(path, [](QSize natural) {
        return BoundedImage::fitWithin(natural, {320, 360});
    });
    ASSERT_FALSE(decoded.isNull());
    // The size before scaling must survive, since the returned image no longer shows it.
    EXPECT_EQ(decoded.naturalSize, GetParam().natural);
    EXPECT_EQ(decoded.image.size(), GetParam().shown);
    EXPECT_EQ(decoded.image.depth(), 32);
}

// For 30,000 × 4 the width sets the scale: 320 / 30,000 would leave a height of about 0.04, which
// is held at one. The tall strip is limited by its height instead and becomes 1 × 360.
INSTANTIATE_TEST_SUITE_P(
    Strips, BoundedImageStripTest,
    ::testing::Values(
        StripRow{
            "WidePng", "a.png", [] { return crafted_images::blankPng(30'000, 4); }, {30'000, 4}, {320, 1}},
        StripRow{"LongestWidePng",
                 "b.png",
                 [] { return crafted_images::blankPng(BoundedImage::kMaximumSide, 1); },
                 {BoundedImage::kMaximumSide, 1},
                 {320, 1}},
        StripRow{"LongestTallPng",
                 "c.png",
                 [] { return crafted_images::blankPng(1, BoundedImage::kMaximumSide); },
                 {1, BoundedImage::kMaximumSide},
                 {1, 360}},
        StripRow{"LongestTopDownBitmap",
                 "d.bmp",
                 [] { return crafted_images::topDownBitmap(BoundedImage::kMaximumSide, 2); },
                 {BoundedImage::kMaximumSide, 2},
                 {320, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
