/*
 * Checks the pane's shortcuts against the code they must agree with. The ordering tests feed the
 * same messages and requests to ChatTimelineOrder and to ChatTimeline and compare the resulting
 * keys and ids as plain string lists, so no order is written out by hand. The date tests do the
 * same for one message's time. The text tests check that wrapping can be undone and that long text
 * is cut at a character boundary.
 */
#include "chat/pane/ChatPaneText.h"
#include "chat/pane/ChatTimelineOrder.h"
#include "chat/timeline/ChatDatePresentation.h"
#include "chat/timeline/ChatTimeline.h"

#include "PaneTestMessages.h"

#include <gtest/gtest.h>

using namespace PaneTestMessages;

namespace {

QStringList ids(const std::vector<ChatTimelineItem>& items) {
    QStringList out;
    for (const auto& item : items) {
        out << item.id();
    }
    return out;
}

QStringList keys(const std::vector<ChatTimelineOrder::Entry>& entries) {
    QStringList out;
    for (const auto& entry : entries) {
        out << entry.key;
    }
    return out;
}

TEST(ChatTimelineOrderTest, OrdersAsTheTimelineDoesAcrossRebuilds) {
    // Indexes run one behind the numbers: messages[0] is message 1, sent at 10:01, and messages[5]
    // is message 6.
    auto messages = conversation(1, 6);
    messages[1].sentAt = messages[0].sentAt;           // same instant: id order
    messages[2].sentAt = QStringLiteral("not a date"); // the distant past
    messages[3].sentAt = QStringLiteral("2025-03-05T10:00:00.5Z");
    messages.append(messages[4]); // a duplicate id keeps input order
    messages[5].id = QUuid::fromString(u"{0f8fad5b-d9cb-469f-a165-70867728950e}");
    messages[1].id = QUuid::createUuid(); // ties with the first: ordered by its text
    std::vector<LiveRequest> requests = {request(1, ApprovalDirection::Incoming),
                                         request(3, ApprovalDirection::Outgoing),
                                         request(0, ApprovalDirection::Incoming)};
    // Replaces the 10:01:30 that request(1) was given, so this request shares 10:01 with the first
    // two messages.
    requests[0].createdAt = *ChatDatePresentation::date(messages[0].sentAt); // a message before a request

    ChatTimelineOrder order;
    std::vector<ChatTimelineOrder::Entry> entries = order.build(messages, requests);
    EXPECT_EQ(keys(entries), ids(ChatTimeline::items(messages, requests)));

    // A message whose time changed is not served from the cache; an already ordered list stays so.
    messages[5].sentAt = QStringLiteral("2020-01-01T00:00:00Z");
    // The same order object is used again, so whatever it kept from the first build meets a
    // message with the same id and a new time.
    entries = order.build(messages, requests);
    EXPECT_EQ(keys(entries), ids(ChatTimeline::items(messages, requests)));
    // These messages already ascend from 10:01 to 10:50, yet the requests still have to be merged
    // in, one of them at 10:00:30, before the first message.
    const auto ordered = conversation(1, 50);
    EXPECT_EQ(keys(order.build(ordered, requests)), ids(ChatTimeline::items(ordered, requests)));
}

class ChatTimelineInstantTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ChatTimelineInstantTest, DatesAMessageAsTheTimelineItemDoes) {
    const QString text = QString::fromUtf8(GetParam());
    ChatDisplayedMessage m = message(1);
    m.sentAt = text;
    // Compared in whole milliseconds. A text that is no date must still give the same instant as
    // the timeline item's own fallback.
    EXPECT_EQ(ChatTimelineOrder::instantOf(text), ChatTimelineItem(m).date().toMSecsSinceEpoch());
}

// Rows sit on the edges of the format: 29 February in a leap and a common year, fields one past
// their range, a bare fraction point, an offset, a lower-case separator. None says whether it is
// valid, since the timeline item decides.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatTimelineInstantTest,
    ::testing::Values("2025-03-05T14:07:09Z", "2025-03-05T14:07:09.5Z", "2025-03-05T14:07:09.123456789Z",
                      "2024-02-29T23:59:59.999Z", "2023-02-29T10:00:00Z", "0001-01-01T00:00:00Z",
                      "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1969-12-31T23:59:59.9Z",
                      "2025-13-01T00:00:00Z", "2025-03-05T24:00:00Z", "2025-03-05T10:60:00Z",
                      "2025-03-05T10:00:60Z", "2025-03-05T10:00:00.Z", "2025-03-05T10:00:00+03:00",
                      "2025-03-05t10:00:00Z", "hello", "", "2025-03-05T10:00:0xZ"));

struct WrapCase {
    const char* name;
    QString text;
    bool changed;
};

class ChatPaneTextWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(ChatPaneTextWrapTest, BreaksOnlyLongRunsAndUndoesItself) {
    const WrapCase& c = GetParam();
    const QString wrapped = ChatPaneText::wrappable(c.text);
    EXPECT_EQ(wrapped != c.text, c.changed);
    EXPECT_EQ(ChatPaneText::unwrappable(wrapped), c.text);
    // Counts UTF-16 units since the last break. U+200B is tested by itself because isSpace() does
    // not cover it. The bound allows one unit over the limit, which is room for the second half of
    // a surrogate pair.
    qsizetype run = 0;
    for (const QChar ch : wrapped) {
        run = (ch.isSpace() || ch == QChar(0x200B)) ? 0 : run + 1;
        EXPECT_LE(run, ChatPaneText::kLongestRun + 1);
    }
}

// The emoji row replaces each of 100 lone high surrogates with a whole pair, giving 200 units
// without a space.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatPaneTextWrapTest,
    ::testing::Values(
        WrapCase{"Words", QStringLiteral("обычный текст из слов"), false},
        WrapCase{"ExactlyTheLimit", QString(ChatPaneText::kLongestRun, QLatin1Char('x')), false},
        WrapCase{"LongRun", QString(500, QLatin1Char('x')), true},
        WrapCase{"Emoji", QString(100, QChar(0xD83D)).replace(QChar(0xD83D), QStringLiteral("\U0001F600")),
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatPaneTextTest, ShowsABoundedBeginningWithoutCuttingAPair) {
    // The emoji takes units 3999 and 4000 counted from zero, so a cut after 4000 units would keep
    // half of it. The shown text must stop at 3999.
    const QString text =
        QString(3999, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("tail");
    const auto shown = ChatPaneText::shown(text);
    EXPECT_TRUE(shown.truncated);
    ASSERT_EQ(shown.parts.size(), 1);
    EXPECT_EQ(shown.parts.front().text, QString(3999, QLatin1Char('a')));
    const auto small = ChatPaneText::shown(QStringLiteral("a ```b``` c"));
    EXPECT_FALSE(small.truncated);
    EXPECT_EQ(small.parts.size(), 3);
}

} // namespace
