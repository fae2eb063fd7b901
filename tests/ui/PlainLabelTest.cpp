/*
 * Builds labels through plainLabel with each combination of the wrapping and centring options.
 * Every one must keep its text literal, belong to the given parent and differ from a plain QLabel
 * only in the layout asked for.
 */
#include "ui/PlainLabel.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PlainLabelCase {
    const char* name;
    PlainLabel::Options options;
    bool wraps;
    Qt::Alignment alignment;
};

void PrintTo(const PlainLabelCase& row, std::ostream* out) {
    *out << row.name;
}

class PlainLabelTest : public ::testing::TestWithParam<PlainLabelCase> {};

// Markup in outside text (a name such as "<b>Ivan</b>") must be shown as written whatever the layout.
TEST_P(PlainLabelTest, ShowsMarkupAsWrittenInEveryLayout) {
    const PlainLabelCase& row = GetParam();
    QWidget parent;
    QLabel* label = plainLabel(QStringLiteral("<b>Ivan</b> <a href=\"x\">link</a>"), &parent, row.options);
    EXPECT_EQ(label->parent(), &parent);
    // QLabel's default format, AutoText, would take this string for rich text and show bold
    // letters and a link instead of the tags.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Ivan</b> <a href=\"x\">link</a>"));
    EXPECT_EQ(label->wordWrap(), row.wraps);
    EXPECT_EQ(label->alignment(), row.alignment);
}

// QLabel's own default.
constexpr Qt::Alignment kDefaultAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// AlignCenter replaces both halves of the default alignment, so a centred label is centred
// vertically and horizontally.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlainLabelTest,
    ::testing::Values(PlainLabelCase{"OneLine", {}, false, kDefaultAlignment},
                      PlainLabelCase{"Wrapped", PlainLabel::Wrapped, true, kDefaultAlignment},
                      PlainLabelCase{"Centred", PlainLabel::Centred, false, Qt::AlignCenter},
                      PlainLabelCase{"WrappedAndCentred", PlainLabel::Wrapped | PlainLabel::Centred, true,
                                     Qt::AlignCenter}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
