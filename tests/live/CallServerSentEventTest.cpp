#include "live/CallServerSentEvent.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace {

struct PartsCase {
    const char* name;
    QString id;
    QString event;
    QByteArray data;
};

void PrintTo(const PartsCase& row, std::ostream* out) {
    *out << row.name;
}

class CallServerSentEventPartsTest : public ::testing::TestWithParam<PartsCase> {};

// The parts share one buffer: each must come back whole, whichever of them is empty or outside ASCII,
// whether the event was made from text or from its UTF-8 bytes.
TEST_P(CallServerSentEventPartsTest, EachPartComesBackAsItWasGiven) {
    const PartsCase& c = GetParam();
    const CallServerSentEvent fromText(c.id, c.event, c.data);
    const CallServerSentEvent fromBytes =
        CallServerSentEvent::fromUtf8(c.id.toUtf8(), c.event.toUtf8(), QByteArrayView(c.data));

    for (const CallServerSentEvent* made : {&fromText, &fromBytes}) {
        EXPECT_EQ(made->id(), c.id);
        EXPECT_EQ(made->event(), c.event);
        EXPECT_EQ(made->data(), QByteArrayView(c.data));
    }
    EXPECT_EQ(fromText, fromBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallServerSentEventPartsTest,
    ::testing::Values(
        PartsCase{"AllThree", QStringLiteral("42"), QStringLiteral("call.ringing"), R"({"call_id":"c1"})"},
        PartsCase{"AllEmpty", QString(), QString(), QByteArray()},
        PartsCase{"OnlyData", QString(), QString(), "d"},
        PartsCase{"OnlyId", QStringLiteral("7"), QString(), QByteArray()},
        PartsCase{"OnlyName", QString(), QStringLiteral("e"), QByteArray()},
        PartsCase{"TextOutsideAscii", QStringLiteral("№1"), QStringLiteral("звонок"), "привет"},
        // A leading byte-order mark is a character of the id or the name, not a mark to drop.
        PartsCase{"ByteOrderMarksKept", QString(QChar(0xFEFF)) + u'7', QString(QChar(0xFEFF)) + u'e',
                  "\xEF\xBB\xBF"
                  "d"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same bytes cut into other parts are another event.
TEST(CallServerSentEventTest, EventsDifferWhereTheirPartsDifferEvenOverTheSameBytes) {
    const CallServerSentEvent event(QStringLiteral("1"), QStringLiteral("ab"), "c");
    EXPECT_EQ(event, CallServerSentEvent(QStringLiteral("1"), QStringLiteral("ab"), "c"));
    EXPECT_NE(event, CallServerSentEvent(QStringLiteral("1a"), QStringLiteral("b"), "c"));
    EXPECT_NE(event, CallServerSentEvent(QStringLiteral("1"), QStringLiteral("a"), "bc"));
    EXPECT_NE(event, CallServerSentEvent(QStringLiteral("1"), QStringLiteral("ab"), "d"));
    EXPECT_EQ(CallServerSentEvent(), CallServerSentEvent(QString(), QString(), QByteArray()));
}

// A copy has bytes of its own and outlives the event it was made from; a moved-from event is empty.
TEST(CallServerSentEventTest, CopyOutlivesItsOriginalAndAMovedFromEventIsEmpty) {
    std::optional<CallServerSentEvent> original(std::in_place, QStringLiteral("7"), QStringLiteral("e"),
                                                "data");
    const CallServerSentEvent copy = *original;
    original.reset();
    EXPECT_EQ(copy.id(), QStringLiteral("7"));
    EXPECT_EQ(copy.event(), QStringLiteral("e"));
    EXPECT_EQ(copy.data(), QByteArrayView("data"));

    CallServerSentEvent moved = copy;
    const CallServerSentEvent taken = std::move(moved);
    EXPECT_EQ(taken, copy);
    EXPECT_EQ(moved, CallServerSentEvent()); // NOLINT(bugprone-use-after-move): checked on purpose
    EXPECT_TRUE(moved.data().isEmpty());
}

} // namespace
