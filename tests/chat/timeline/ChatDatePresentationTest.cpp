/*
 * Checks how message times sent as text are read and shown: as an instant, as a time of day and as
 * the heading of a day. The parsing tests fix which texts are accepted at all, and the display
 * tests build on that, since a text that cannot be read is expected back unchanged. Zones and the
 * present moment are passed in, so results depend neither on the clock nor on the zone of the
 * computer running the tests. One test needs real zone data and skips itself without it.
 */
#include "chat/timeline/ChatDatePresentation.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Builds the expected instants in UTC, so that a row means the same moment on any computer.
QDateTime dateUtc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// A time as text and the instant it stands for, or no value where the text must be refused.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<QDateTime> expected;
};

class ChatDateParseTest : public testing::TestWithParam<ParseCase> {};

// The ASSERT has to come first: it ends the test when just one side has a value, so the parsed
// result is not read while empty. Instants are compared as milliseconds since the epoch, which
// leaves out how each QDateTime stores its zone.
TEST_P(ChatDateParseTest, ReadsOnlyStrictInternetTimes) {
    const auto& row = GetParam();
    const auto parsed = ChatDatePresentation::date(QString::fromUtf8(row.text));
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    if (row.expected) {
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), row.expected->toMSecsSinceEpoch());
    }
}

// The fraction is read as a decimal part, so ".5" is 500 ms and not 5, and nine digits come down
// to 123 ms. The form is otherwise exact: a capital T, a Z, ASCII digits, a four-digit year and
// nothing before or after. Hour 24 and 30 February are refused, not carried over into the next day
// or month.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatDateParseTest,
    testing::Values(
        ParseCase{"WholeSeconds", "2025-03-05T14:07:09Z", dateUtc(2025, 3, 5, 14, 7, 9)},
        ParseCase{"Milliseconds", "2025-03-05T14:07:09.123Z", dateUtc(2025, 3, 5, 14, 7, 9, 123)},
        ParseCase{"OneFractionDigitIsTenths", "2025-03-05T14:07:09.5Z", dateUtc(2025, 3, 5, 14, 7, 9, 500)},
        ParseCase{"NineFractionDigits", "2025-03-05T14:07:09.123456789Z", dateUtc(2025, 3, 5, 14, 7, 9, 123)},
        ParseCase{"FirstDayOfYearOne", "0001-01-01T00:00:00Z", dateUtc(1, 1, 1, 0, 0, 0)},
        ParseCase{"LastSecondOfYear9999", "9999-12-31T23:59:59Z", dateUtc(9999, 12, 31, 23, 59, 59)},
        ParseCase{"LeapDay", "2024-02-29T00:00:00Z", dateUtc(2024, 2, 29, 0, 0, 0)},
        ParseCase{"Word", "hello", std::nullopt}, ParseCase{"Empty", "", std::nullopt},
        ParseCase{"DotWithoutDigits", "2025-03-05T14:07:09.Z", std::nullopt},
        ParseCase{"NoZone", "2025-03-05T14:07:09", std::nullopt},
        ParseCase{"LowerCaseT", "2025-03-05t14:07:09Z", std::nullopt},
        ParseCase{"SpaceForT", "2025-03-05 14:07:09Z", std::nullopt},
        ParseCase{"ImpossibleDay", "2025-02-30T14:07:09Z", std::nullopt},
        ParseCase{"HourOutOfRange", "2025-03-05T24:00:00Z", std::nullopt},
        ParseCase{"TrailingText", "2025-03-05T14:07:09Zjunk", std::nullopt},
        ParseCase{"LeadingBlank", " 2025-03-05T14:07:09Z", std::nullopt},
        ParseCase{"FiveDigitYear", "12025-03-05T14:07:09Z", std::nullopt},
        ParseCase{"ArabicIndicDigits", "٢٠٢٥-03-05T14:07:09Z", std::nullopt},
        ParseCase{"BidiMarkInside", "2025-03-05T14:07:09\u200fZ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the order of two messages within the same second: a reader that dropped the fraction
// would make them equal.
TEST(ChatDatePresentationTest, FractionOfHalfSecondIsLaterThanWholeSecond) {
    const auto whole = ChatDatePresentation::date(u"2025-03-05T14:07:09Z");
    const auto half = ChatDatePresentation::date(u"2025-03-05T14:07:09.5Z");
    ASSERT_TRUE(whole && half);
    EXPECT_EQ(whole->msecsTo(*half), 500);
}

// The distant past must not come after any time that can be read, and year 1 is the earliest in
// the table above. The two are in fact equal, so sorting by it cannot put such a message before
// one dated at that first instant.
TEST(ChatDatePresentationTest, DistantPastPrecedesEveryReadableTime) {
    const auto earliest = ChatDatePresentation::date(u"0001-01-01T00:00:00Z");
    ASSERT_TRUE(earliest);
    EXPECT_LE(ChatDatePresentation::distantPast(), *earliest);
    EXPECT_EQ(ChatDatePresentation::distantPast(), dateUtc(1, 1, 1, 0, 0, 0));
}

// A time as text, a fixed zone offset and the clock time to show. Offsets are in seconds, positive
// to the east of UTC.
struct TimeCase {
    const char* name;
    const char* text;
    int zoneOffsetSeconds;
    const char* expected;
};

class ChatTimeOfDayTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ChatTimeOfDayTest, ShowsLocalTimeOrTheRawText) {
    const auto& row = GetParam();
    EXPECT_EQ(ChatDatePresentation::time(QString::fromUtf8(row.text), QTimeZone(row.zoneOffsetSeconds)),
              QString::fromUtf8(row.expected));
}

// The offset is added and the fraction dropped: 14:07:09.123 three hours east is 17:07:09. The
// result may fall on another day, as 23:30 plus one hour gives 00:30 and 01:05 minus five hours
// gives 20:05, but the day is not shown.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatTimeOfDayTest,
    testing::Values(TimeCase{"ThreeHoursEastDropsFraction", "2025-03-05T14:07:09.123Z", 3 * 3600, "17:07:09"},
                    TimeCase{"OneHourEastPastMidnight", "2025-03-05T23:30:00Z", 3600, "00:30:00"},
                    TimeCase{"WestOfUtc", "2025-03-05T01:05:00Z", -5 * 3600, "20:05:00"},
                    TimeCase{"TwentyFourHourClock", "2025-03-05T21:00:00Z", 0, "21:00:00"},
                    TimeCase{"UnreadableWordUnchanged", "hello", 0, "hello"},
                    TimeCase{"MarkupUnchanged", "<b>12:00</b>", 0, "<b>12:00</b>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Like the time rows, with the present moment added, because the heading depends on how the day
// relates to it.
struct DayCase {
    const char* name;
    const char* text;
    QDateTime now;
    int zoneOffsetSeconds;
    const char* expected;
};

class ChatDayHeadingTest : public testing::TestWithParam<DayCase> {};

TEST_P(ChatDayHeadingTest, NamesTheLocalDay) {
    const auto& row = GetParam();
    EXPECT_EQ(
        ChatDatePresentation::day(QString::fromUtf8(row.text), row.now, QTimeZone(row.zoneOffsetSeconds)),
        QString::fromUtf8(row.expected));
}

// Both the message and the present moment are moved into the zone before their days and years are
// compared. The same day gives "Today", another day of the same year leaves the year out, and any
// other year is written in full, be it past or future. In the NewYearInLocalZone row 23:30 UTC on
// 31 December 2024 is already 1 January 2025, the present year, so no year appears.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChatDayHeadingTest,
    testing::Values(
        DayCase{"SameLocalDayIsToday", "2025-03-05T08:00:00Z", dateUtc(2025, 3, 5, 20, 0, 0), 0, "Today"},
        DayCase{"EarlierDayThisYear", "2025-03-05T08:00:00Z", dateUtc(2025, 6, 1, 12, 0, 0), 0, "05 March"},
        DayCase{"OtherYear", "2024-03-05T08:00:00Z", dateUtc(2025, 6, 1, 12, 0, 0), 0, "05 March 2024"},
        DayCase{"FutureYear", "2031-12-25T08:00:00Z", dateUtc(2025, 6, 1, 12, 0, 0), 0, "25 December 2031"},
        // 23:30 UTC is already the next day one hour east; "now" there is still the 5th.
        DayCase{"LocalZoneMovesPastMidnight", "2025-03-05T23:30:00Z", dateUtc(2025, 3, 5, 12, 0, 0), 3600,
                "06 March"},
        DayCase{"TodayFollowsLocalZoneNotUtc", "2025-03-05T23:30:00Z", dateUtc(2025, 3, 5, 23, 45, 0), 3600,
                "Today"},
        DayCase{"YesterdayInLocalZone", "2025-03-05T22:30:00Z", dateUtc(2025, 3, 5, 23, 30, 0), 3600,
                "05 March"},
        DayCase{"NewYearInLocalZone", "2024-12-31T23:30:00Z", dateUtc(2025, 6, 1, 12, 0, 0), 3600,
                "01 January"},
        // Already 2025 one hour east, so a day of 2025 needs no year.
        DayCase{"PresentYearFollowsLocalZone", "2025-06-01T10:00:00Z", dateUtc(2024, 12, 31, 23, 30, 0), 3600,
                "01 June"},
        DayCase{"UnreadableUnchanged", "hello", dateUtc(2025, 6, 1, 12, 0, 0), 0, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last millisecond of 5 March must stay on that day; rounding it up to a whole second would
// give 06 March.
TEST(ChatDatePresentationTest, DayHeadingOfAnInstantIgnoresItsFraction) {
    const QDateTime now = dateUtc(2025, 6, 1, 12, 0, 0);
    EXPECT_EQ(ChatDatePresentation::dayHeading(dateUtc(2025, 3, 5, 23, 59, 59, 999), now, QTimeZone(0)),
              QStringLiteral("05 March"));
    EXPECT_EQ(ChatDatePresentation::dayHeading(now, now, QTimeZone(3600)), QStringLiteral("Today"));
}

// Each instant takes the offset its own moment has in the zone, not the offset of the present moment.
TEST(ChatDatePresentationTest, SummerTimeChangeFollowsEachInstant) {
    const QTimeZone london("Europe/London");
    // A system without zone data gives an invalid zone here, and the comparisons below would then
    // say nothing about the code.
    if (!london.isValid()) {
        GTEST_SKIP() << "no time zone data";
    }
    // London moves its clocks forward at 01:00 UTC on this day. Half an hour before, the local
    // time equals UTC; half an hour after, it is one hour ahead, so 01:30 UTC shows as 02:30.
    EXPECT_EQ(ChatDatePresentation::time(QStringLiteral("2025-03-30T00:30:00Z"), london),
              QStringLiteral("00:30:00"));
    EXPECT_EQ(ChatDatePresentation::time(QStringLiteral("2025-03-30T01:30:00Z"), london),
              QStringLiteral("02:30:00"));
    // 23:30 UTC in July is already the next day in London; in January it is not.
    const QDateTime now = dateUtc(2025, 12, 1, 12, 0, 0);
    // The present moment is in December, when London is at UTC. Using that offset for the July
    // message would give 05 July.
    EXPECT_EQ(ChatDatePresentation::day(QStringLiteral("2025-07-05T23:30:00Z"), now, london),
              QStringLiteral("06 July"));
    EXPECT_EQ(ChatDatePresentation::day(QStringLiteral("2025-01-05T23:30:00Z"), now, london),
              QStringLiteral("05 January"));
}

} // namespace
