/*
 * Runs shownName over a shared table of crafted names, checking the result against each row and
 * that a second pass changes nothing.
 */
#include "core/ShownName.h"

#include "support/CraftedFileNames.h"

#include <gtest/gtest.h>

namespace {

class ShownNameTest : public ::testing::TestWithParam<crafted_names::NameCase> {};

TEST_P(ShownNameTest, KeepsNothingThatMovesHidesOrBreaksTheText) {
    const crafted_names::NameCase& row = GetParam();
    const QString shown = shownName(row.sent);
    EXPECT_EQ(shown, row.shown);
    EXPECT_EQ(shownName(shown), shown) << "a shown name passes unchanged";
    // An unpaired surrogate would come back from UTF-8 as a replacement character and differ.
    EXPECT_EQ(QString::fromUtf8(shown.toUtf8()), shown) << "valid UTF-16 throughout";
}

INSTANTIATE_TEST_SUITE_P(Names, ShownNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
