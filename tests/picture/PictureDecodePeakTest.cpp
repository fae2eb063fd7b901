#include "support/CraftedImages.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A crafted file of each kind a friend can send, decoded by every reader that shows or imports
// one, each decode in a process of its own: the rise of the process's peak resident size stays
// within the bound the decode promises (384 MiB) and its CPU time within a few seconds, whatever
// the file claims. Pictures the bound allows still come out.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr long kPeakBoundKilobytes = 384 * 1024;
// CPU time, not wall time: a bound, not a benchmark, and robust on a loaded machine.
constexpr long kCpuBoundMilliseconds = 10'000;

enum class Outcome { refused, shown, either };

struct PeakRow {
    const char* name;
    const char* file;
    QByteArray (*make)();
    Outcome outcome;
};

QByteArray drawing(const QByteArray& body) {
    return crafted_images::svg(body, 640, 480);
}

// A drawing of 160 MiB of empty groups, compressed to a few hundred kilobytes.
QByteArray inflatingSvgz() {
    const QByteArray head = drawing({}).chopped(6);
    return crafted_images::svgz(head, "<g></g>", (160 << 20) / 7, "</svg>");
}

// Ten levels of ten uses of the level below: ten billion rectangles drawn from a page of text.
QByteArray amplifiedSvg() {
    QByteArray body = "<defs><rect id='l0' width='1' height='1'/>";
    for (int level = 1; level <= 10; ++level) {
        body += "<g id='l" + QByteArray::number(level) + "'>";
        for (int i = 0; i < 10; ++i) {
            body += "<use xlink:href='#l" + QByteArray::number(level - 1) + "'/>";
        }
        body += "</g>";
    }
    return drawing(body + "</defs><use xlink:href='#l10'/>");
}

class PictureDecodePeakTest : public ::testing::TestWithParam<PeakRow> {};

TEST_P(PictureDecodePeakTest, OneDecodeStaysWithinTheBoundOnEveryPath) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().file));
    ASSERT_TRUE(crafted_images::writeFile(path, GetParam().make()));
    for (const char* reader : {"inline", "preview", "chip", "import"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(VELARIN_PICTURE_DECODE_CHILD), {path, QString::fromLatin1(reader)});
        ASSERT_TRUE(child.waitForFinished(120'000)) << reader;
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << reader << " crashed";
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        ASSERT_EQ(figures.size(), 3) << reader;
        const long rise = figures[0].toLong();
        const long cpu = figures[1].toLong();
        const bool shown = figures[2] != "refused";
        if (!kSanitized) {
            EXPECT_LT(rise, kPeakBoundKilobytes) << reader << ": +" << rise / 1024 << " MiB";
            EXPECT_LT(cpu, kCpuBoundMilliseconds) << reader << ": " << cpu << " ms";
        }
        if (GetParam().outcome != Outcome::either) {
            EXPECT_EQ(shown, GetParam().outcome == Outcome::shown)
                << reader << ": " << figures[2].constData();
        }
    }
}

using crafted_images::claimingJpeg;
using crafted_images::smallJpeg;
using crafted_images::zeroPng;

INSTANTIATE_TEST_SUITE_P(
    Files, PictureDecodePeakTest,
    ::testing::Values(
        // JPEGs of 64 × 48 whose frame claims far more: a progressive decoder keeps the coefficients
        // of the whole claimed picture.
        PeakRow{"ProgressiveJpeg20000", "a.jpg", [] { return claimingJpeg(smallJpeg(true), 20000, 20000); },
                Outcome::refused},
        PeakRow{"ProgressiveJpeg30000", "a.jpg", [] { return claimingJpeg(smallJpeg(true), 30000, 30000); },
                Outcome::refused},
        PeakRow{"ProgressiveGreyJpeg40000", "a.jpg",
                [] { return claimingJpeg(smallJpeg(true, true), 40000, 40000); }, Outcome::refused},
        PeakRow{"ArithmeticProgressiveJpeg", "a.jpg",
                [] { return claimingJpeg(smallJpeg(true), 20000, 20000, 0xca); }, Outcome::refused},
        PeakRow{"ProgressiveJpegNamedGif", "a.gif",
                [] { return claimingJpeg(smallJpeg(true), 20000, 20000); }, Outcome::refused},
        PeakRow{"ProgressiveJpegWithoutSuffix", "a",
                [] { return claimingJpeg(smallJpeg(true), 20000, 20000); }, Outcome::refused},
        PeakRow{"SecondFrameProgressive", "a.jpg",
                [] { return crafted_images::withSecondFrame(smallJpeg(false), 20000, 20000, 0xc2); },
                Outcome::refused},
        PeakRow{"LosslessJpeg", "a.jpg", [] { return claimingJpeg(smallJpeg(false), 20000, 20000, 0xc3); },
                Outcome::refused},
        // A baseline JPEG decodes scaled a row at a time: shown, within the bound.
        PeakRow{"BaselineJpeg20000", "a.jpg", [] { return claimingJpeg(smallJpeg(false), 20000, 20000); },
                Outcome::shown},
        PeakRow{"BaselineJpeg60000x30000", "a.jpg",
                [] { return claimingJpeg(smallJpeg(false), 60000, 30000); }, Outcome::shown},
        PeakRow{"BaselineJpeg65500", "a.jpg", [] { return claimingJpeg(smallJpeg(false), 65500, 65500); },
                Outcome::either},
        // PNGs the reader decodes whole: 16 bits a channel, interlaced, grey.
        PeakRow{"Png16BitRgba5792", "a.png", [] { return zeroPng(5792, 5792, 16, 6); }, Outcome::refused},
        PeakRow{"Png16BitGrey5792", "a.png", [] { return zeroPng(5792, 5792, 16, 0); }, Outcome::shown},
        PeakRow{"PngInterlacedRgba5792", "a.png", [] { return zeroPng(5792, 5792, 8, 6, true); },
                Outcome::shown},
        PeakRow{"PngGrey5792", "a.png", [] { return zeroPng(5792, 5792, 8, 0); }, Outcome::shown},
        PeakRow{"PngPalette5792", "a.png", [] { return zeroPng(5792, 5792, 8, 3); }, Outcome::shown},
        // An 8-bit colour PNG over the pixel bound decodes row by row and scaled: kept.
        PeakRow{"PngRgbOverThePixelBound", "a.png", [] { return zeroPng(11000, 11000, 8, 2); },
                Outcome::shown},
        PeakRow{"PngRgbOverTheRowWalk", "a.png", [] { return zeroPng(16000, 16000, 8, 2); },
                Outcome::refused},
        // GIFs: the reader makes the whole screen when asked its size.
        PeakRow{"GifScreen14406x4193", "a.gif", [] { return crafted_images::gif(14406, 4193, 1, 1); },
                Outcome::refused},
        PeakRow{"GifScreen65535", "a.gif", [] { return crafted_images::gif(65535, 65535, 1, 1); },
                Outcome::refused},
        PeakRow{"GifFrame65535", "a.gif", [] { return crafted_images::gif(1, 1, 65535, 65535); },
                Outcome::refused},
        PeakRow{"GifWithinTheBound", "a.gif", [] { return crafted_images::gif(4000, 3000, 4000, 3000); },
                Outcome::shown},
        // Bitmaps telling no size before decoding.
        PeakRow{"TopDownBitmap8000", "a.bmp", [] { return crafted_images::topDownBitmap(8000, 8000); },
                Outcome::refused},
        // Drawings that inflate or amplify.
        PeakRow{"InflatingSvgz", "a.svgz", inflatingSvgz, Outcome::refused},
        PeakRow{"InflatingSvgzNamedPng", "a.png", inflatingSvgz, Outcome::refused},
        PeakRow{"InflatingSvgzWithoutSuffix", "a", inflatingSvgz, Outcome::refused},
        PeakRow{"AmplifiedUses", "a.svg", amplifiedSvg, Outcome::refused},
        PeakRow{"EmbeddedPng16Bit", "a.svg",
                [] {
                    return drawing("<image width='640' height='480' xlink:href='data:image/png;base64," +
                                   zeroPng(5792, 5792, 16, 6).toBase64() + "'/>");
                },
                Outcome::refused},
        PeakRow{"SmallDrawing", "a.svg",
                [] { return drawing("<rect width='600' height='400' fill='#3060a0'/>"); }, Outcome::shown}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
