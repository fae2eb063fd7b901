/*
 * Splits message text at runs of three accents into prose and code parts and compares the result
 * part by part. Text starts as prose, and each fence switches between prose and code, so an
 * unclosed fence leaves the rest as code. The table fixes what is trimmed, what is kept literally
 * and when an empty stretch yields a part. Two further tests cover the ids of parts and the order
 * of parts in a very long text.
 */
#include "chat/timeline/ChatRichText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using RichKind = ChatRichText::Part::Kind;

// An empty expected list means that the text yields no parts at all, which differs from one part
// with empty text.
struct RichTextCase {
    const char* name;
    QString text;
    std::vector<ChatRichText::Part> expected;
};

ChatRichText::Part richProse(const QString& text) {
    return {RichKind::prose, text};
}
ChatRichText::Part richCode(const QString& text) {
    return {RichKind::code, text};
}

// Used only in the failure message, to show kinds and texts in a readable form. Brackets around
// each text make blanks and line ends at its edges visible.
std::string describeParts(const QList<ChatRichText::Part>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // The parentheses matter: the chosen literal is joined to a std::string, and without them
        // the additions would bind to the second branch alone.
        out += (p.kind == RichKind::code ? "code[" : "prose[") + p.text.toStdString() + "] ";
    }
    return out;
}

class ChatRichTextSplitTest : public testing::TestWithParam<RichTextCase> {};

TEST_P(ChatRichTextSplitTest, SplitsAtFencesIntoPlainParts) {
    const auto& row = GetParam();
    const auto parts = ChatRichText::parts(row.text);
    // The parts are copied into a std::vector because the table stores its expectations in one,
    // and both sides must have the same type to compare.
    EXPECT_EQ(std::vector<ChatRichText::Part>(parts.begin(), parts.end()), row.expected)
        << describeParts(parts);
}

// Code loses line ends at both edges but keeps blanks, tabs and inner line ends; prose loses
// nothing. Emptiness is judged before that trimming: "one``````two" has nothing between its fences
// and gives no code part, while "```\n\n```" has two line ends there and gives one empty code
// part. With four accents the first three form the fence, so "````word" gives the code "`word".
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatRichTextSplitTest,
    testing::Values(
        RichTextCase{"EmptyTextHasNoParts", QString(), {}},
        RichTextCase{"NoFenceKeepsBlanksAndLineEnds",
                     QStringLiteral("\n  hi there \n"),
                     {richProse(QStringLiteral("\n  hi there \n"))}},
        RichTextCase{"FencedLineLosesItsLineEnds",
                     QStringLiteral("```\nlet x = 1\n```"),
                     {richCode(QStringLiteral("let x = 1"))}},
        RichTextCase{"LanguageWordStaysInCode",
                     QStringLiteral("```swift\nprint(1)\n```"),
                     {richCode(QStringLiteral("swift\nprint(1)"))}},
        RichTextCase{
            "SpacesAroundCodeStay", QStringLiteral("```  a  ```"), {richCode(QStringLiteral("  a  "))}},
        RichTextCase{"ComposerPairIsOneEmptyCodeBlock", QStringLiteral("```\n\n```"), {richCode(QString())}},
        RichTextCase{"TwoFencesInARowMakeNoCode",
                     QStringLiteral("one``````two"),
                     {richProse(QStringLiteral("one")), richProse(QStringLiteral("two"))}},
        RichTextCase{
            "FourAccentsCarryOneIntoCode", QStringLiteral("````word"), {richCode(QStringLiteral("`word"))}},
        RichTextCase{"UnclosedFenceMakesTheRestCode",
                     QStringLiteral("see:\n```\na\n\nb ``"),
                     {richProse(QStringLiteral("see:\n")), richCode(QStringLiteral("a\n\nb ``"))}},
        RichTextCase{"ProseCodeProse",
                     QStringLiteral("a ```b``` c"),
                     {richProse(QStringLiteral("a ")), richCode(QStringLiteral("b")),
                      richProse(QStringLiteral(" c"))}},
        RichTextCase{
            "SameProseOnBothSides",
            QStringLiteral("x```y```x"),
            {richProse(QStringLiteral("x")), richCode(QStringLiteral("y")), richProse(QStringLiteral("x"))}},
        // Every line-end character counts at the ends of code; tabs and blanks do not.
        RichTextCase{"UnicodeLineEndsTrimmedTabsKept",
                     QStringLiteral("```\r\n\u2028\u0085\u000B\u000C\u2029\tx\t\r\n\u2029```"),
                     {richCode(QStringLiteral("\tx\t"))}},
        // A code segment of line ends only still counts as a segment and still makes a block.
        RichTextCase{"CodeOfLineEndsOnlyIsAnEmptyBlock",
                     QStringLiteral("a```\r\n```b"),
                     {richProse(QStringLiteral("a")), richCode(QString()), richProse(QStringLiteral("b"))}},
        RichTextCase{"TwoAccentsAreNoFence", QStringLiteral("``x``"), {richProse(QStringLiteral("``x``"))}},
        RichTextCase{"LoneFenceIsNothing", QStringLiteral("```"), {}},
        // Markup stays characters: no tag, entity or link is interpreted, inside code or out.
        RichTextCase{"MarkupStaysText",
                     QStringLiteral("<img src=x onerror=alert(1)> &amp; ```<b>bold</b>```"),
                     {richProse(QStringLiteral("<img src=x onerror=alert(1)> &amp; ")),
                      richCode(QStringLiteral("<b>bold</b>"))}},
        RichTextCase{"BidiAndControlCharactersKept",
                     QStringLiteral("\u202Eabc\u0000\u0007```\u202Dd```"),
                     {richProse(QStringLiteral("\u202Eabc") + QChar(0) + QChar(7)),
                      richCode(QStringLiteral("\u202Dd"))}},
        RichTextCase{"FullWidthAccentsAreNoFence",
                     QStringLiteral("\uFF40\uFF40\uFF40x"),
                     {richProse(QStringLiteral("\uFF40\uFF40\uFF40x"))}}),
    [](const auto& info) { return std::string(info.param.name); });

// The id is built from kind and text, so the middle "x" is told apart by its prefix, but the two
// prose parts share "p:x". An id therefore does not identify one part within a message; code that
// needs unique keys has to add the position.
TEST(ChatRichTextTest, IdsTellKindsApartAndRepeatForEqualParts) {
    const auto parts = ChatRichText::parts(u"x```x```x");
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].id(), QStringLiteral("p:x"));
    EXPECT_EQ(parts[1].id(), QStringLiteral("c:x"));
    EXPECT_EQ(parts[2].id(), parts[0].id());
}

TEST(ChatRichTextTest, HugeTextWithManyFencesSplitsInOrder) {
    QString text;
    const int blocks = 20000;
    for (int i = 0; i < blocks; ++i) {
        // A single arg call replaces both %1 marks, so the prose and code of one block carry the
        // same number, as in "p7```c7```".
        text += QStringLiteral("p%1```c%1```").arg(i);
    }
    const auto parts = ChatRichText::parts(text);
    // Each block gives one prose and one code part, 40000 in all. The text ends with a closing
    // fence, and the empty stretch after it must not add another part.
    ASSERT_EQ(parts.size(), 2 * blocks);
    EXPECT_EQ(parts.back(), richCode(QStringLiteral("c%1").arg(blocks - 1)));
    // Prose sits at even indexes, so block 1234 has its prose at 2468 and its code at 2469.
    EXPECT_EQ(parts[2 * 1234], richProse(QStringLiteral("p1234")));
}

} // namespace
