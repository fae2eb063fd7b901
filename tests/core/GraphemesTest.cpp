/*
 * Counting and cutting work on user-perceived characters rather than UTF-16 units, and one
 * parameterized test checks both against a table of texts.
 */
#include "core/Graphemes.h"

#include <gtest/gtest.h>

namespace {

struct GraphemeCase {
    const char* name;
    QString text;
    qsizetype count;
    // The whole text when it has two characters or fewer: in the FlagPair row two regional
    // indicators, four UTF-16 units, form one flag, and the x after it is the second character.
    QString firstTwo;
};

class GraphemesTest : public testing::TestWithParam<GraphemeCase> {};

TEST_P(GraphemesTest, CountsAndCutsUserPerceivedCharacters) {
    const GraphemeCase& row = GetParam();
    EXPECT_EQ(graphemes::count(row.text), row.count);
    EXPECT_EQ(graphemes::prefix(row.text, 2), row.firstTwo);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GraphemesTest,
    testing::Values(GraphemeCase{"Empty", QString(), 0, QString()},
                    GraphemeCase{"Cyrillic", QStringLiteral("Ключ"), 4, QStringLiteral("Кл")},
                    // Two UTF-16 units, one character.
                    GraphemeCase{"Emoji", QStringLiteral("\U0001F44D"), 1, QStringLiteral("\U0001F44D")},
                    GraphemeCase{"CombiningMark", QStringLiteral("e\u0301a!"), 3, QStringLiteral("e\u0301a")},
                    GraphemeCase{"FlagPair", QStringLiteral("\U0001F1F7\U0001F1FAx"), 2,
                                 QStringLiteral("\U0001F1F7\U0001F1FAx")}),
    [](const testing::TestParamInfo<GraphemeCase>& info) { return std::string(info.param.name); });

} // namespace
