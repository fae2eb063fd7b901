/*
 * Checks how VideoRenderView places a frame, which source it shows and what pixels it paints. The
 * sizing tests call fillRect alone. The source tests mount, mirror, replace and remove sources and
 * read colours from a grab of the view. The large frames are compared pixel by pixel with a
 * reference drawn in one piece, so any seam left by painting in parts would show.
 */
#include "ui/VideoRenderView.h"

#include "calls/CallVideoFrameSource.h"
#include "calls/CallVideoHost.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct FillCase {
    const char* name;
    QSize frame;
    QSize target;
    QRectF expected;
};

class VideoRenderViewFillTest : public ::testing::TestWithParam<FillCase> {};

// The larger of the two scale factors wins, and the overhang is split evenly. A 100x200 frame in a
// 200x100 view has factors 2 and 0.5, so it becomes 200x400 and starts at (100 - 400) / 2 = -150.
// An empty frame has no proportions to keep and gives an empty rectangle.
const FillCase kFills[] = {
    {"SameProportionsFillExactly", QSize(160, 90), QSize(320, 180), QRectF(0, 0, 320, 180)},
    {"WideFrameInASquareIsCutLeftAndRight", QSize(200, 100), QSize(100, 100), QRectF(-50, 0, 200, 100)},
    {"TallFrameInAWideViewIsCutTopAndBottom", QSize(100, 200), QSize(200, 100), QRectF(0, -150, 200, 400)},
    {"EmptyFrameDrawsNothing", QSize(), QSize(100, 100), QRectF()},
};

TEST_P(VideoRenderViewFillTest, FrameCoversTheViewCentredKeepingItsProportions) {
    EXPECT_EQ(VideoRenderView::fillRect(GetParam().frame, GetParam().target), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoRenderViewFillTest, ::testing::ValuesIn(kFills),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                             return std::string(info.param.name);
                         });

// Red on the left half, blue on the right.
QImage halves(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    // The right part takes what the left leaves, so an odd width is covered too: 5 is split into 2
    // and 3.
    painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    painter.end();
    return image;
}

QColor at(VideoRenderView& view, int x, int y) {
    // Every call renders the view afresh, so a change to the source or the mirroring shows without
    // running the event loop or showing the window.
    return view.grab().toImage().pixelColor(x, y);
}

TEST(VideoRenderViewTest, PaintsTheMountedSourceMirroredOnlyWhenAskedAndBlackWithout) {
    VideoRenderView view;
    view.resize(40, 20);
    EXPECT_EQ(at(view, 20, 10), QColor(Qt::black));

    auto source = std::make_shared<CallVideoFrameSource>();
    // Presented before the source is mounted: the source must keep its last frame for a view that
    // comes later.
    source->present(halves(QSize(40, 20)));
    view.setSource(source, false);
    EXPECT_EQ(at(view, 5, 10), QColor(Qt::red));
    EXPECT_EQ(at(view, 35, 10), QColor(Qt::blue));

    view.setSource(source, true);
    // Setting the same source again to change the mirroring must not register the view a second
    // time.
    EXPECT_EQ(source->hostCount(), 1);
    EXPECT_EQ(at(view, 5, 10), QColor(Qt::blue));
    EXPECT_EQ(at(view, 35, 10), QColor(Qt::red));

    view.setSource(nullptr, false);
    EXPECT_EQ(source->hostCount(), 0);
    EXPECT_EQ(at(view, 5, 10), QColor(Qt::black));
}

TEST(VideoRenderViewTest, ReplacingTheSourceUnmountsTheOldOneAndKeepsTheNewAlive) {
    VideoRenderView view;
    view.resize(40, 20);
    auto old = std::make_shared<CallVideoFrameSource>();
    auto replacement = std::make_shared<CallVideoFrameSource>();
    view.setSource(old, false);
    view.setSource(replacement, false);
    EXPECT_EQ(old->hostCount(), 0);
    EXPECT_TRUE(view.host().shows(replacement.get()));

    const std::weak_ptr<CallVideoFrameSource> held = replacement;
    // Drops the test's own reference. The weak pointer watches the source without keeping it
    // alive, so it expires unless the view holds one.
    replacement.reset();
    ASSERT_FALSE(held.expired()) << "the view keeps what it shows";
    held.lock()->present(halves(QSize(40, 20)));
    EXPECT_EQ(at(view, 35, 10), QColor(Qt::blue));
    // A frame sent to the replaced source must not bring it back into the view.
    old->present(halves(QSize(40, 20)));
    EXPECT_FALSE(view.host().shows(old.get()));
}

// Something in every pixel that a misplaced or missing row would show: a gradient with a grid.
QImage pattern(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Red and green rise slowly, so neighbouring rows can share them: in 720 rows, rows 0
            // and 1 both have green 0. Blue differs by 13 from row to row and tells them apart.
            image.setPixel(x, y,
                           qRgb((x * 255) / size.width(), (y * 255) / size.height(), (x * 7 + y * 13) % 256));
        }
    }
    return image;
}

struct LargeFrameCase {
    const char* name;
    QSize frame;
    QSize view;
    bool mirrored;
};

class VideoRenderViewLargeFrameTest : public ::testing::TestWithParam<LargeFrameCase> {};

// Taller than several of the bands it is painted in, scaled by factors that are not whole, with rows
// left over below the last full band.
const LargeFrameCase kLargeFrames[] = {
    {"WideFrameInATallerView", QSize(160, 97), QSize(517, 301), false},
    {"WideFrameInATallerViewMirrored", QSize(160, 97), QSize(517, 301), true},
    {"TallFrameCutTopAndBottom", QSize(90, 160), QSize(400, 250), false},
    {"DownscaledFrameMirrored", QSize(1280, 720), QSize(300, 193), true},
};

TEST_P(VideoRenderViewLargeFrameTest, PaintsTheSamePixelsAsOneScaledDrawing) {
    const LargeFrameCase& c = GetParam();
    const QImage frame = pattern(c.frame);
    VideoRenderView view;
    view.resize(c.view);
    auto source = std::make_shared<CallVideoFrameSource>();
    source->present(frame);
    view.setSource(source, c.mirrored);
    const QImage shown = view.grab().toImage();

    // Takes the format of the grab so that both images round colours alike and raw pixel values
    // can be compared. A new QImage holds undefined pixels, hence the black fill first.
    QImage expected(c.view, shown.format());
    {
        QPainter painter(&expected);
        painter.fillRect(expected.rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (c.mirrored) {
            // Together these map x to width - x. The shift has to come first, or the flipped
            // picture would lie to the left of the image.
            painter.translate(c.view.width(), 0);
            painter.scale(-1, 1);
        }
        // The same rectangle function is used here on purpose of comparison, so this test judges
        // the painting; the rectangle itself is checked by the sizing cases above.
        painter.drawImage(VideoRenderView::fillRect(c.frame, c.view), frame);
    }
    ASSERT_EQ(shown.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, VideoRenderViewLargeFrameTest, ::testing::ValuesIn(kLargeFrames),
                         [](const ::testing::TestParamInfo<LargeFrameCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
