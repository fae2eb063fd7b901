/*
 * Turns sample requests into card values with Card::card and compares the returned fields, so the
 * rules are tested without building any view. Each table row carries its inputs and the expected
 * result, and one parameterised test body runs over the whole table. The tables cover which
 * decisions a card offers, what folding does to title and body, how a text is cut to its first
 * line, and when the header stays on one line. Folding and first-line cutting meet in the folded
 * cards, whose shown title and body end in an ellipsis once a line break with text after it has
 * been cut away.
 */
#include "chat/timeline/ChatRequestCardPresentation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace Card = ChatRequestCardPresentation;
using Card::BodyStyle;

// Builds a request from the parts the card tests vary. Body and title default to short one-line
// texts, so tests about buttons need to name only direction and status.
LiveRequest cardRequest(ApprovalDirection direction, ApprovalStatus status,
                        QString body = QStringLiteral("Тело"), QString title = QStringLiteral("Заголовок")) {
    LiveRequest r;
    // The id is the same for each request built here, and no test in this suite looks at it.
    r.id = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
    r.title = std::move(title);
    r.body = std::move(body);
    r.status = status;
    r.direction = direction;
    return r;
}

// Reduces the buttons to their decisions but keeps their order, so a row that expects approve and
// then reject also fails if the two swap places. Titles and button flags are compared in a
// separate test.
std::vector<ApprovalStatus> offered(const Card::Card& card) {
    std::vector<ApprovalStatus> out;
    for (const auto& button : card.buttons) {
        out.push_back(button.decision);
    }
    return out;
}

struct DecisionRowCase {
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest therefore needs it to be unique within the table and made of ASCII letters,
    // digits or underscores, with no spaces.
    const char* name;
    ApprovalDirection direction;
    ApprovalStatus status;
    bool expanded;
    // Empty means that the card must offer no decision at all.
    std::vector<ApprovalStatus> expected;
};

class ChatRequestCardDecisionRowTest : public testing::TestWithParam<DecisionRowCase> {};

// Decisions stand only on an unfolded pending card: approve and reject for the addressee, cancel for
// the author.
TEST_P(ChatRequestCardDecisionRowTest, OffersOnlyTheDecisionsOfAnUnfoldedPendingRequest) {
    const auto& row = GetParam();
    const auto card = Card::card(cardRequest(row.direction, row.status), row.expanded);
    EXPECT_EQ(offered(card), row.expected);
}

using D = ApprovalDirection;
using S = ApprovalStatus;
// Pending stands in both fold states for both directions, since there the fold decides whether
// buttons appear. The settled states are listed unfolded, so their empty lists come from the
// status: a folded card would have no buttons anyway and would prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, ChatRequestCardDecisionRowTest,
    testing::Values(DecisionRowCase{"IncomingPendingFolded", D::Incoming, S::Pending, false, {}},
                    DecisionRowCase{
                        "IncomingPendingUnfolded", D::Incoming, S::Pending, true, {S::Approved, S::Rejected}},
                    DecisionRowCase{"OutgoingPendingFolded", D::Outgoing, S::Pending, false, {}},
                    DecisionRowCase{"OutgoingPendingUnfolded", D::Outgoing, S::Pending, true, {S::Cancelled}},
                    DecisionRowCase{"IncomingApproved", D::Incoming, S::Approved, true, {}},
                    DecisionRowCase{"IncomingRejected", D::Incoming, S::Rejected, true, {}},
                    DecisionRowCase{"IncomingCancelled", D::Incoming, S::Cancelled, true, {}},
                    DecisionRowCase{"OutgoingApproved", D::Outgoing, S::Approved, true, {}},
                    DecisionRowCase{"OutgoingRejected", D::Outgoing, S::Rejected, true, {}},
                    DecisionRowCase{"OutgoingCancelled", D::Outgoing, S::Cancelled, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares whole buttons rather than decisions alone, so a changed title, flag or order fails here
// even when the decision table still passes.
TEST(ChatRequestCardButtonsTest, ApproveIsProminentAndRejectAndCancelAreDestructiveWithTheCardsTitles) {
    const auto incoming = Card::card(cardRequest(D::Incoming, S::Pending), true);
    const auto outgoing = Card::card(cardRequest(D::Outgoing, S::Pending), true);
    // The two flags are prominent and then destructive: approve has true, false and reject has
    // false, true. They are positional, so swapping them would still compile.
    const std::vector<Card::DecisionButton> expectedIncoming{
        {S::Approved, QStringLiteral("Подтвердить"), true, false},
        {S::Rejected, QStringLiteral("Отклонить"), false, true}};
    const std::vector<Card::DecisionButton> expectedOutgoing{
        {S::Cancelled, QStringLiteral("Отменить"), false, true}};
    EXPECT_EQ(incoming.buttons, expectedIncoming);
    EXPECT_EQ(outgoing.buttons, expectedOutgoing);
}

// Inputs come first (direction, fold state, title and body as the request holds them), followed by
// what the card must show. All rows use a pending request.
struct FoldCase {
    const char* name;
    ApprovalDirection direction;
    bool expanded;
    QString title;
    QString body;
    QString label;
    bool trailing;
    QString shownTitle;
    QLatin1StringView chevron;
    QString toggleLabel;
    BodyStyle bodyStyle;
    QString shownBody;
    bool selectable;
};

class ChatRequestCardFoldTest : public testing::TestWithParam<FoldCase> {};

// Folded and unfolded cards go through the same checks. The label symbol is fixed for all rows,
// while the other expectations follow the row.
TEST_P(ChatRequestCardFoldTest, FoldedShowsOneLineOfTitleAndBodyUnfoldedShowsThemWhole) {
    const auto& row = GetParam();
    const auto card = Card::card(cardRequest(row.direction, S::Pending, row.body, row.title), row.expanded);
    EXPECT_EQ(card.labelSymbol, QLatin1StringView("checkmark.seal.fill"));
    EXPECT_EQ(card.label, row.label);
    EXPECT_EQ(card.trailing, row.trailing);
    EXPECT_EQ(card.title, row.shownTitle);
    // Derived from the fold state instead of being a column: a folded title is held to one line
    // even when the text has no break, as with the title "T".
    EXPECT_EQ(card.titleOnOneLine, !row.expanded);
    EXPECT_EQ(card.chevronSymbol, row.chevron);
    EXPECT_EQ(card.toggleAccessibilityLabel, row.toggleLabel);
    EXPECT_EQ(card.bodyStyle, row.bodyStyle);
    EXPECT_EQ(card.body, row.shownBody);
    EXPECT_EQ(card.bodySelectable, row.selectable);
}

const QString kLongTitle = QStringLiteral("Первая строка заголовка\nвторая строка");
// Mixes CR LF with a bare LF. Folded, it must give "Строка 1…" with no CR left before the
// ellipsis; unfolded, it must come back with its line ends untouched.
const QString kLongBody = QStringLiteral("Строка 1\r\nСтрока 2\nСтрока 3");

// An empty body depends on the fold: folded it is hidden and not selectable, unfolded it has the
// whole style and is selectable although there is no text. In the markup row the body is cut at
// U+2028, giving "<img src=x>…", while the title has no line break and so returns unchanged,
// without an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Cards, ChatRequestCardFoldTest,
    testing::Values(
        FoldCase{"IncomingFolded", D::Incoming, false, kLongTitle, kLongBody, QStringLiteral("Заявка вам"),
                 false, QStringLiteral("Первая строка заголовка…"), QLatin1StringView("chevron.down"),
                 QStringLiteral("Развернуть заявку"), BodyStyle::firstLine, QStringLiteral("Строка 1…"),
                 false},
        FoldCase{"IncomingUnfolded", D::Incoming, true, kLongTitle, kLongBody, QStringLiteral("Заявка вам"),
                 false, kLongTitle, QLatin1StringView("chevron.up"), QStringLiteral("Свернуть заявку"),
                 BodyStyle::whole, kLongBody, true},
        FoldCase{"OutgoingFoldedStandsAtTheTrailingEdge", D::Outgoing, false, QStringLiteral("T"),
                 QStringLiteral("B"), QStringLiteral("Ваша заявка"), true, QStringLiteral("T"),
                 QLatin1StringView("chevron.down"), QStringLiteral("Развернуть заявку"), BodyStyle::firstLine,
                 QStringLiteral("B"), false},
        FoldCase{"EmptyBodyFoldedShowsNothingBelowTheTitle", D::Incoming, false, QStringLiteral("T"),
                 QString(), QStringLiteral("Заявка вам"), false, QStringLiteral("T"),
                 QLatin1StringView("chevron.down"), QStringLiteral("Развернуть заявку"), BodyStyle::hidden,
                 QString(), false},
        FoldCase{"EmptyBodyUnfoldedStillShowsTheBody", D::Outgoing, true, QStringLiteral("T"), QString(),
                 QStringLiteral("Ваша заявка"), true, QStringLiteral("T"), QLatin1StringView("chevron.up"),
                 QStringLiteral("Свернуть заявку"), BodyStyle::whole, QString(), true},
        // Peer text stays characters: markup and bidirectional controls are neither read nor dropped.
        FoldCase{"MarkupAndBidiControlsStayPlainCharacters", D::Incoming, false,
                 QStringLiteral("<b>x</b>\u202Eabc"), QStringLiteral("<img src=x>\u2028next"),
                 QStringLiteral("Заявка вам"), false, QStringLiteral("<b>x</b>\u202Eabc"),
                 QLatin1StringView("chevron.down"), QStringLiteral("Развернуть заявку"), BodyStyle::firstLine,
                 QStringLiteral("<img src=x>…"), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstLineCase {
    const char* name;
    QString text;
    QString expected;
};

class ChatRequestCardFirstLineTest : public testing::TestWithParam<FirstLineCase> {};

// The ellipsis stands for text after the break, not for the break itself: "один\n" gives "один",
// but a further word after the break gives "один…".
TEST_P(ChatRequestCardFirstLineTest, CutsAtTheFirstLineBreakAndMarksWhatFollows) {
    EXPECT_EQ(Card::firstLine(GetParam().text), GetParam().expected);
}

// CR LF has to count as one break, or the LF in "один\r\n" would be taken for following text and
// add an ellipsis. A leading break leaves an empty first line, so "\nдва" becomes the ellipsis
// alone. The million-character row shows that length by itself never shortens a line.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatRequestCardFirstLineTest,
    testing::Values(FirstLineCase{"Empty", QString(), QString()},
                    FirstLineCase{"OneLine", QStringLiteral("один"), QStringLiteral("один")},
                    FirstLineCase{"TrailingBreakOnly", QStringLiteral("один\n"), QStringLiteral("один")},
                    FirstLineCase{"TrailingCrLfOnly", QStringLiteral("один\r\n"), QStringLiteral("один")},
                    FirstLineCase{"CrLf", QStringLiteral("один\r\nдва"), QStringLiteral("один…")},
                    FirstLineCase{"LoneCr", QStringLiteral("один\rдва"), QStringLiteral("один…")},
                    FirstLineCase{"ParagraphSeparator", QStringLiteral("один\u2029два"),
                                  QStringLiteral("один…")},
                    FirstLineCase{"LeadingBreak", QStringLiteral("\nдва"), QStringLiteral("…")},
                    FirstLineCase{"HugeSingleLine", QString(1'000'000, QLatin1Char('x')),
                                  QString(1'000'000, QLatin1Char('x'))}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderFitCase {
    const char* name;
    qreal label;
    qreal pill;
    qreal available;
    bool fits;
};

class ChatRequestCardHeaderTest : public testing::TestWithParam<HeaderFitCase> {};

// The answer depends on the three widths alone: label, pill and the room available.
TEST_P(ChatRequestCardHeaderTest, PillMovesUnderTheLabelWhenTheLineDoesNotFit) {
    const auto& row = GetParam();
    EXPECT_EQ(Card::headerFitsOnOneLine(row.label, row.pill, row.available), row.fits);
}

// Label and pill take 80 + 100 = 180, yet 191 is too little and 192 is enough, so a gap of 12 is
// part of the sum and the limit itself still fits. Changing that gap means changing both of these
// rows.
INSTANTIATE_TEST_SUITE_P(Widths, ChatRequestCardHeaderTest,
                         testing::Values(HeaderFitCase{"Wide", 80, 100, 420, true},
                                         HeaderFitCase{"ExactlyWithTheLeastGap", 80, 100, 192, true},
                                         HeaderFitCase{"OnePointShort", 80, 100, 191, false},
                                         HeaderFitCase{"Narrow", 80, 100, 120, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
