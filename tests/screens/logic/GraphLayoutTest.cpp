/*
 * Checks the geometry and the labels of the people graph as plain calculations. Nodes are spread
 * evenly on a ring around the canvas centre, clockwise from the top, with a radius that follows
 * the shorter side and the scale but has a lower limit. Separate suites check the radius rule,
 * that nodes and captions stay inside the canvas, the exact places, the edge styles and the node
 * texts.
 */
#include "screens/logic/GraphLayout.h"

#include <gtest/gtest.h>

namespace {

// The short id is fixed at 7, which the caption test counts on.
LiveGraphNode node(const QString& id, const QString& nickname = QStringLiteral("x")) {
    return {id, nickname, QStringLiteral("7")};
}

struct RadiusCase {
    const char* name;
    QSizeF canvas;
    qreal scale;
    // Expected result for the radius suite only; the fit rows give 0 because they check the canvas
    // edges instead.
    qreal radius;
};

class GraphRadiusTest : public testing::TestWithParam<RadiusCase> {};

TEST_P(GraphRadiusTest, IsAThirdOfTheShorterSideScaledButNeverUnderNinety) {
    const RadiusCase& row = GetParam();
    EXPECT_DOUBLE_EQ(GraphLayout::radius(row.canvas, row.scale), row.radius);
}

// The factor is 0.34 of the shorter side: 300 × 0.34 = 102, and 600 × 0.34 × 1.5 = 306. The other
// two come out below the limit, 150 × 0.34 = 51 and 300 × 0.34 × 0.7 = 71.4, and are raised to 90.
INSTANTIATE_TEST_SUITE_P(Rows, GraphRadiusTest,
                         testing::Values(RadiusCase{"Wide", {400, 300}, 1.0, 102},
                                         RadiusCase{"SmallCanvas", {200, 150}, 1.0, 90},
                                         RadiusCase{"SmallestScale", {300, 300}, 0.7, 90},
                                         RadiusCase{"LargestScale", {600, 600}, 1.5, 306}),
                         [](const testing::TestParamInfo<RadiusCase>& info) {
                             return std::string(info.param.name);
                         });

// The places come from floating-point trigonometry, so they are compared with a small tolerance
// instead of exactly.
void expectNear(const QPointF& actual, const QPointF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

class GraphFitTest : public testing::TestWithParam<RadiusCase> {};

// The ring's rule alone puts the top node above a canvas at the largest scale.
TEST_P(GraphFitTest, EveryNodeAndCaptionStaysOnTheCanvasAtAnyScale) {
    const RadiusCase& row = GetParam();
    std::vector<LiveGraphNode> nodes;
    // Eight places put nodes at the top, right, bottom and left, where a ring comes closest to the
    // edges. The ids differ because nodes with the same id would share one point. As an example,
    // 600 by 600 at scale 1.5 gives radius 306 around a centre at 300, so without a limit the top
    // node's centre would be at y = -6.
    for (int i = 0; i < 8; ++i) {
        nodes.push_back(node(QString::number(i)));
    }
    const auto points = GraphLayout::positions(row.canvas, row.scale, nodes);
    for (const QPointF& point : points) {
        EXPECT_GE(point.y() - GraphLayout::kNodeDiameter / 2, 0.0) << point.y();
        EXPECT_GE(point.x() - GraphLayout::kNodeDiameter / 2, 0.0) << point.x();
        // Downwards the caption reaches further than the circle, so the lower edge is checked with
        // the caption's offset instead of half the diameter.
        EXPECT_LE(point.y() + GraphLayout::kCaptionOffset + 6, row.canvas.height()) << point.y();
        EXPECT_LE(point.x() + GraphLayout::kNodeDiameter / 2, row.canvas.width()) << point.x();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GraphFitTest,
    testing::Values(RadiusCase{"LargestScaleSquare", {600, 600}, GraphLayout::kMaximumScale, 0},
                    RadiusCase{"LargestScaleWide", {900, 420}, GraphLayout::kMaximumScale, 0},
                    RadiusCase{"DefaultScaleWide", {400, 300}, 1.0, 0}),
    [](const testing::TestParamInfo<RadiusCase>& info) { return std::string(info.param.name); });

TEST(GraphPositionsTest, FourNodesSitAtTopRightBottomLeftClockwise) {
    const auto points = GraphLayout::positions({400, 300}, 1.0, {node("a"), node("b"), node("c"), node("d")});
    ASSERT_EQ(points.size(), 4);
    // The centre of 400 by 300 is (200, 150) and the radius 300 × 0.34 = 102. y grows downwards,
    // so the top is 150 - 102.
    expectNear(points["a"], {200, 150 - 102});
    expectNear(points["b"], {200 + 102, 150});
    expectNear(points["c"], {200, 150 + 102});
    expectNear(points["d"], {200 - 102, 150});
}

TEST(GraphPositionsTest, OneNodeSitsAboveTheCentreAndARepeatedIdKeepsItsLastPlace) {
    expectNear(GraphLayout::positions({400, 300}, 1.0, {node("a")})["a"], {200, 48});

    // Both entries of "a" take up a place on the ring: it is written at the top, then overwritten
    // at the third place, and "c" gets the fourth. That leaves 3 points from 4 nodes. The radius
    // is 400 × 0.34 = 136.
    const auto points = GraphLayout::positions({400, 400}, 1.0, {node("a"), node("b"), node("a"), node("c")});
    ASSERT_EQ(points.size(), 3);
    expectNear(points["a"], {200, 200 + 136}); // third of four places: straight below
    EXPECT_TRUE(GraphLayout::positions({400, 400}, 1.0, {}).isEmpty());
}

TEST(GraphStyleTest, OnlyTheExactInvitationKindIsSolid) {
    EXPECT_TRUE(GraphLayout::edgeStyle(QStringLiteral("INVITED")).invitation);
    EXPECT_DOUBLE_EQ(GraphLayout::edgeStyle(QStringLiteral("INVITED")).width, 2.4);
    // Lower case, mixed case, a trailing space, another kind and no kind at all: each gets the
    // same fainter, thinner style, so the comparison neither folds case nor trims.
    for (const char* kind : {"invited", "Invited", "INVITED ", "CONFIRMED", ""}) {
        const GraphLayout::EdgeStyle style = GraphLayout::edgeStyle(QString::fromLatin1(kind));
        EXPECT_FALSE(style.invitation) << kind;
        EXPECT_DOUBLE_EQ(style.opacity, 0.45);
        EXPECT_DOUBLE_EQ(style.width, 1.5);
    }
}

TEST(GraphLabelsTest, InitialIsTheFirstCharacterUpperCasedAndCaptionNamesTheShortId) {
    EXPECT_EQ(GraphLayout::initial(QStringLiteral("вера")), QStringLiteral("В"));
    EXPECT_EQ(GraphLayout::initial(QString()), QString());
    // This emoji takes two UTF-16 units in a QString, so taking just the first QChar would cut it
    // in half.
    EXPECT_EQ(GraphLayout::initial(QStringLiteral("\U0001F600x")), QStringLiteral("\U0001F600"));
    EXPECT_EQ(GraphLayout::caption(node("a", QStringLiteral("Анна"))), QStringLiteral("Анна · #7"));
}

} // namespace
