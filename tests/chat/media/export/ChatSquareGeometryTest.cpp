/*
 * Checks the arithmetic that turns a recorded frame's size and its preferred transform into a
 * centred square. Worked examples fix the whole result, refusals show that a size or matrix that
 * cannot give a square fails with one text, and a last table goes through the eight turns and
 * flips. Two coordinate systems are in play: the upright one a viewer sees, in which `upright` is
 * given, and the stored one, in which the crop is cut.
 */
#include "chat/media/export/ChatSquareGeometry.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Orientation = ChatSquareGeometry::Orientation;

const QString kSizeText = QStringLiteral("Не удалось определить размер видеокружка.");

// The quarter turn of the worked examples, with and without a translation of its own.
QTransform quarterTurn(double tx) {
    // QTransform maps x' = -y + tx and y' = x here. A 640 × 480 frame thus covers y' from 0 to 640
    // and x' from tx - 480 to tx: 0 to 480 for tx = 480, but -480 to 0 for tx = 0.
    return QTransform(0, 1, -1, 0, tx, 0);
}

struct WorkedExample {
    const char* name;
    QSizeF natural;
    QTransform preferred;
    // The stored frame after `preferred`, before any shift to the origin, so its corner may be
    // negative.
    QRectF upright;
    // The shorter upright side rounded down to an even number: 480 stays 480, 361 becomes 360.
    int side;
    // In Qt, A * B applies A first. The turn at negative coordinates is therefore turned, moved
    // right by 480 to start at 0, and then moved up by 80.
    QTransform expected; // built as the concatenation the example describes
    // In stored pixels, before any turn. For 481 × 361 with side 360 the margins are 60.5 and 0.5,
    // which go down to 60 and 0.
    QRect sourceCrop;
};

class ChatSquareGeometryExamples : public testing::TestWithParam<WorkedExample> {};

TEST_P(ChatSquareGeometryExamples, GiveTheUprightFrameSideAndTransform) {
    const WorkedExample& example = GetParam();
    const ChatSquareGeometry g = ChatSquareGeometry::compute(example.natural, example.preferred);
    EXPECT_EQ(g.upright, example.upright);
    EXPECT_EQ(g.side, example.side);
    EXPECT_EQ(g.transform, example.expected);
    EXPECT_EQ(g.sourceCrop, example.sourceCrop);
    // The square lands on (0, 0, side, side) exactly.
    EXPECT_EQ(g.transform.mapRect(QRectF(g.sourceCrop)), QRectF(0, 0, g.side, g.side));
}

// The quarter turns show why the crop and the translation differ in axis. Upright, the frame is
// 480 × 640, so (640 - 480) / 2 = 80 is cut from the top; since y' = x, that is x = 80 in the
// stored frame. In the mirrored case x' = 640 - x, so the stored span 80 to 560 lands on itself,
// and the shift by -80 brings it to 0 to 480.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatSquareGeometryExamples,
    testing::Values(
        WorkedExample{"LandscapeUpright",
                      {640, 480},
                      QTransform(),
                      {0, 0, 640, 480},
                      480,
                      QTransform::fromTranslate(-80, 0),
                      {80, 0, 480, 480}},
        WorkedExample{"QuarterTurnMovedIntoView",
                      {640, 480},
                      quarterTurn(480),
                      {0, 0, 480, 640},
                      480,
                      quarterTurn(480) * QTransform::fromTranslate(0, -80),
                      {80, 0, 480, 480}},
        WorkedExample{"QuarterTurnAtNegativeCoordinates",
                      {640, 480},
                      quarterTurn(0),
                      {-480, 0, 480, 640},
                      480,
                      quarterTurn(0) * QTransform::fromTranslate(480, 0) * QTransform::fromTranslate(0, -80),
                      {80, 0, 480, 480}},
        WorkedExample{"OddSizeRoundsDown",
                      {481, 361},
                      QTransform(),
                      {0, 0, 481, 361},
                      360,
                      QTransform::fromTranslate(-60, 0),
                      {60, 0, 360, 360}},
        // Beyond the worked examples: a portrait frame stored upright, and a mirrored landscape one.
        WorkedExample{"PortraitCropsVertically",
                      {480, 642},
                      QTransform(),
                      {0, 0, 480, 642},
                      480,
                      QTransform::fromTranslate(0, -81),
                      {0, 81, 480, 480}},
        WorkedExample{"MirroredKeepsTheCentre",
                      {640, 480},
                      QTransform(-1, 0, 0, 1, 640, 0),
                      {0, 0, 640, 480},
                      480,
                      QTransform(-1, 0, 0, 1, 640, 0) * QTransform::fromTranslate(-80, 0),
                      {80, 0, 480, 480}}),
    [](const testing::TestParamInfo<WorkedExample>& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    QSizeF natural;
    QTransform preferred;
};

class ChatSquareGeometryRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(ChatSquareGeometryRefusals, FailWithTheSizeText) {
    const Refusal& refusal = GetParam();
    try {
        (void)ChatSquareGeometry::compute(refusal.natural, refusal.preferred);
        // Reached only when compute returned normally. An exception of another type is not caught
        // below and fails the test too.
        FAIL() << "accepted";
    } catch (const LiveError& error) {
        EXPECT_EQ(error.message(), kSizeText);
    }
}

// Every ordered comparison with NaN is false, so a check that only rejects sizes that are too
// small or too large would let it through. The rows using it guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One pixel and 3 × 1 are positive sizes, but their shorter side of 1 rounds down to an even 0.
// The matrices fail for other reasons: the eighth turn, the scale and the shear have entries other
// than 0 and ±1, the projective one has a perspective term, and the collapsed one maps every point
// to y' = 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatSquareGeometryRefusals,
    testing::Values(Refusal{"OnePixel", {1, 1}, QTransform()}, Refusal{"ThreeByOne", {3, 1}, QTransform()},
                    Refusal{"ZeroWidth", {0, 480}, QTransform()},
                    Refusal{"NegativeHeight", {640, -480}, QTransform()},
                    Refusal{"NotANumber", {kNaN, 480}, QTransform()},
                    Refusal{"Infinite", {std::numeric_limits<double>::infinity(), 480}, QTransform()},
                    Refusal{"HugeWidth", {100000, 480}, QTransform()},
                    Refusal{"JustOverTheLimit", {ChatSquareGeometry::kMaxDimension + 1, 480}, QTransform()},
                    Refusal{"EighthTurn", {640, 480}, QTransform().rotate(45)},
                    Refusal{"Scaled", {640, 480}, QTransform::fromScale(2, 2)},
                    Refusal{"Sheared", {640, 480}, QTransform(1, 0, 0.5, 1, 0, 0)},
                    Refusal{"Projective", {640, 480}, QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1)},
                    Refusal{"Collapsed", {640, 480}, QTransform(1, 0, 1, 0, 0, 0)},
                    Refusal{"NotANumberInMatrix", {640, 480}, QTransform(kNaN, 0, 0, 1, 0, 0)},
                    Refusal{"NotANumberTranslation", {640, 480}, QTransform(1, 0, 0, 1, kNaN, 0)}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A turn or flip by right angles has its two unit entries either on the diagonal or off it, each
// with its own sign: 2 × 4 = 8 cases, all listed here.
TEST(ChatSquareGeometry, EveryQuarterTurnAndFlipIsRecognisedAndCropsTheCentre) {
    struct Row {
        QTransform linear;
        Orientation orientation;
    };
    const Row rows[] = {
        {QTransform(1, 0, 0, 1, 0, 0), Orientation::Identity},
        {QTransform(0, 1, -1, 0, 0, 0), Orientation::Clockwise},
        {QTransform(0, -1, 1, 0, 0, 0), Orientation::Counterclockwise},
        {QTransform(-1, 0, 0, -1, 0, 0), Orientation::HalfTurn},
        {QTransform(-1, 0, 0, 1, 0, 0), Orientation::MirrorX},
        {QTransform(1, 0, 0, -1, 0, 0), Orientation::MirrorY},
        {QTransform(0, 1, 1, 0, 0, 0), Orientation::Transpose},
        {QTransform(0, -1, -1, 0, 0, 0), Orientation::AntiTranspose},
    };
    for (const Row& row : rows) {
        // 16.16 fixed point leaves a little noise on the unit entries.
        const QTransform noisy(row.linear.m11() + 1.0 / 65536 / 4, row.linear.m12(), row.linear.m21(),
                               row.linear.m22(), 12, -7);
        // The noise is 1/262144, about 0.0000038, and goes on m11. That entry is ±1 in four rows
        // and 0 in the other four, so both have to be matched with some tolerance. The translation
        // (12, -7) must not affect the orientation or the crop.
        const ChatSquareGeometry g = ChatSquareGeometry::compute({640, 480}, noisy);
        EXPECT_EQ(g.orientation, row.orientation);
        // Rows that swap the axes stand 480 × 640 upright, and the shorter side is still 480.
        EXPECT_EQ(g.side, 480);
        // Whatever the turn, the square is the stored frame's centre square.
        EXPECT_EQ(g.sourceCrop, QRect(80, 0, 480, 480));
    }
}

} // namespace
