/*
 * Paints areas of several heights through PaintBands and then reads every pixel back. The callback
 * notes each band's clip and adds a fixed alpha, so a gap, an overlap or paint outside the area
 * shows as a wrong sum.
 */
#include "ui/PaintBands.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BandCase {
    const char* name;
    QRect area;
};

class PaintBandsTest : public ::testing::TestWithParam<BandCase> {};

const BandCase kAreas[] = {
    {"LowerThanOneBand", QRect(3, 5, 50, 20)},
    {"ExactlyTwoBands", QRect(0, 0, 50, 2 * PaintBands::kRows)},
    {"RowsLeftBelowTheLastFullBand", QRect(0, 7, 40, 3 * PaintBands::kRows + 5)},
    {"OneRowPastABand", QRect(2, 0, 10, PaintBands::kRows + 1)},
};

TEST_P(PaintBandsTest, CoversTheAreaOnceInBandsNoTallerThanTheLimitAndRestoresThePainter) {
    const QRect area = GetParam().area;
    // Leaves a margin of 9 pixels right and below to catch spills: an area of x 3 and width 50 has
    // right() 52, so the image is 62 wide and columns 53 to 61 must stay clear.
    QImage image(area.right() + 10, area.bottom() + 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    std::vector<QRect> bands;
    PaintBands::paint(painter, area, [&](QPainter& on) {
        bands.push_back(on.clipBoundingRect().toRect());
        // Drawn past the band on every side: only the band may take it. Each pass adds, so a pixel
        // painted twice shows it.
        on.setPen(Qt::NoPen);
        // If it were inherited, the second band's fill would start at column 1 and leave column 0
        // blank in the areas that begin at x 0.
        on.translate(1, 0); // a change the next band must not inherit
        on.fillRect(image.rect().translated(-1, 0), QColor(0, 0, 40, 40));
    });
    painter.end();

    ASSERT_FALSE(bands.empty());
    for (const QRect& band : bands) {
        EXPECT_LE(band.height(), PaintBands::kRows);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ASSERT_EQ(qAlpha(image.pixel(x, y)), area.contains(x, y) ? 40 : 0) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Areas, PaintBandsTest, ::testing::ValuesIn(kAreas),
                         [](const ::testing::TestParamInfo<BandCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
