/*
 * Checks how requests are narrowed down to the rows of a list and how their dates are written. A
 * filter first keeps requests by status and direction, then a query is matched against the title
 * and the person's names, and the survivors stay in the order they came in. Looking up a request
 * by id goes over the whole collection instead and ignores the filter. The date tables pass locale
 * and time zone explicitly, so the results don't depend on the machine that runs them.
 */
#include "screens/logic/RequestFilter.h"
#include "screens/logic/RequestList.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;
using S = ApprovalStatus;
using D = ApprovalDirection;

// Builds a request with a fresh random id, so two calls never stand for the same request unless a
// test copies the id. The creation time is fixed and equal for all of them, which leaves the
// position in the vector as the only order between them.
LiveRequest request(S status, D direction, QString title = u"Заявка"_s, LivePerson person = {}) {
    LiveRequest made;
    made.id = QUuid::createUuid();
    made.title = std::move(title);
    made.status = status;
    made.direction = direction;
    made.createdAt = QDateTime(QDate(2025, 1, 5), QTime(15, 4), Qt::UTC);
    made.person = std::move(person);
    return made;
}

// ---- the filter

TEST(RequestFilterTest, TitlesAreTheRawValuesInDeclarationOrder) {
    // Each title is read back into its filter as well as collected, so a title that changed in
    // only one direction of the mapping would show up here.
    QStringList titles;
    for (const RequestFilter filter : requestFilterAllCases()) {
        titles.append(title(filter));
        EXPECT_EQ(requestFilterFromRaw(title(filter)), filter);
    }
    EXPECT_EQ(titles, (QStringList{u"Входящие"_s, u"Исходящие"_s, u"История"_s}));
    // Reading a title back is exact: no trimming, no case folding and no English alias. Anything
    // else gives an empty optional, not a default filter.
    for (const QString& other : {u""_s, u"входящие"_s, u" Входящие"_s, u"История "_s, u"incoming"_s}) {
        EXPECT_FALSE(requestFilterFromRaw(other).has_value()) << other.toStdString();
    }
}

struct KeepCase {
    const char* name;
    S status;
    D direction;
    bool incoming;
    bool outgoing;
    bool history;
};

void PrintTo(const KeepCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestFilterKeepTest : public ::testing::TestWithParam<KeepCase> {};

// Each row checks all three filters, and exactly one of them is true for every pair of status and
// direction in the table. A request is therefore neither lost nor listed twice.
TEST_P(RequestFilterKeepTest, PendingSplitsByDirectionAndEverythingDecidedIsHistory) {
    const KeepCase& c = GetParam();
    const LiveRequest item = request(c.status, c.direction);
    EXPECT_EQ(keeps(RequestFilter::Incoming, item), c.incoming);
    EXPECT_EQ(keeps(RequestFilter::Outgoing, item), c.outgoing);
    EXPECT_EQ(keeps(RequestFilter::History, item), c.history);
}

// All four statuses are paired with both directions. Direction matters only while a request is
// pending; a cancelled incoming one lands in the history just like an approved outgoing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFilterKeepTest,
    ::testing::Values(KeepCase{"PendingIncoming", S::Pending, D::Incoming, true, false, false},
                      KeepCase{"PendingOutgoing", S::Pending, D::Outgoing, false, true, false},
                      KeepCase{"ApprovedIncoming", S::Approved, D::Incoming, false, false, true},
                      KeepCase{"ApprovedOutgoing", S::Approved, D::Outgoing, false, false, true},
                      KeepCase{"RejectedIncoming", S::Rejected, D::Incoming, false, false, true},
                      KeepCase{"RejectedOutgoing", S::Rejected, D::Outgoing, false, false, true},
                      KeepCase{"CancelledIncoming", S::Cancelled, D::Incoming, false, false, true},
                      KeepCase{"CancelledOutgoing", S::Cancelled, D::Outgoing, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the search

struct QueryCase {
    const char* name;
    QString title;
    QString nickname;
    // No value and an empty string are separate cases; in both the nickname must still be found.
    std::optional<QString> alias;
    QString query;
    bool listed;
    const char* locale = "ru_RU";
};

void PrintTo(const QueryCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(RequestQueryTest, TitleDisplayNameOrNicknameContainTheQuery) {
    const QueryCase& c = GetParam();
    // The short id and the contact UUID hold fixed values that two rows search for in vain, which
    // proves that these fields stay out of the search.
    LivePerson person{.id = u"p1"_s,
                      .nickname = c.nickname,
                      .alias = c.alias,
                      .shortID = u"K7Q2"_s,
                      .contactUUID = u"3f2a9c1e-0000-4000-8000-000000000001"_s};
    LiveRequest item = request(S::Pending, D::Incoming, c.title, person);
    // Set in every row so that the query "Секретное" would match if the body were searched.
    item.body = u"Секретное слово внутри"_s;
    EXPECT_EQ(matchesQuery(item, c.query, QLocale(QString::fromLatin1(c.locale))), c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestQueryTest,
    ::testing::Values(
        QueryCase{"EmptyQueryListsEverything", u"Отпуск"_s, u"boris"_s, {}, u""_s, true},
        QueryCase{"TitleIgnoresCase", u"Оплата счёта"_s, u"boris"_s, {}, u"ОПЛАТА"_s, true},
        QueryCase{"TitleInTheMiddle", u"Оплата счёта"_s, u"boris"_s, {}, u"та сч"_s, true},
        QueryCase{"AliasFindsTheFriend", u"Отпуск"_s, u"boris"_s, u"Боря"_s, u"бор"_s, true},
        QueryCase{"NicknameBehindAnAliasStillFinds", u"Отпуск"_s, u"boris"_s, u"Боря"_s, u"BORIS"_s, true},
        QueryCase{"EmptyAliasLeavesTheNickname", u"Отпуск"_s, u"boris"_s, u""_s, u"ris"_s, true},
        QueryCase{"NothingMatches", u"Отпуск"_s, u"boris"_s, u"Боря"_s, u"анна"_s, false},
        QueryCase{"OnlySpacesNeedsASpace", u"Отпуск"_s, u"boris"_s, {}, u" "_s, false},
        QueryCase{"OnlySpacesFindsASpace", u"Отпуск летом"_s, u"boris"_s, {}, u" "_s, true},
        QueryCase{"QueryIsNotTrimmed", u"Отпуск"_s, u"boris"_s, {}, u"отпуск "_s, false},
        QueryCase{"ShortIdIsNotSearched", u"Отпуск"_s, u"boris"_s, {}, u"K7Q2"_s, false},
        QueryCase{"ContactUuidIsNotSearched", u"Отпуск"_s, u"boris"_s, {}, u"3f2a9c1e"_s, false},
        QueryCase{"BodyIsNotSearched", u"Отпуск"_s, u"boris"_s, {}, u"Секретное"_s, false},
        QueryCase{"AccentsCount", u"Ёлка"_s, u"boris"_s, {}, u"елка"_s, false},
        QueryCase{"AccentedLettersFoldCase", u"Ёлка"_s, u"boris"_s, {}, u"ёЛКА"_s, true},
        QueryCase{"DottedCapitalIUnderTurkishRules", u"İzmir"_s, u"boris"_s, {}, u"izmir"_s, true, "tr_TR"},
        QueryCase{"DotlessIIsAnotherLetterInTurkish", u"Izmir"_s, u"boris"_s, {}, u"izmir"_s, false, "tr_TR"},
        QueryCase{"CapitalIIsIOtherwise", u"Izmir"_s, u"boris"_s, {}, u"izmir"_s, true, "en_US"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the list

TEST(RequestListTest, HistoryKeepsBothDirectionsInTheServicesOrder) {
    // Pending and decided requests are interleaved on purpose: the history must come out as c, a,
    // r, which is their order here and not the alphabetical one.
    const std::vector<LiveRequest> all{
        request(S::Cancelled, D::Outgoing, u"c"_s), request(S::Pending, D::Incoming, u"p"_s),
        request(S::Approved, D::Incoming, u"a"_s), request(S::Pending, D::Outgoing, u"o"_s),
        request(S::Rejected, D::Outgoing, u"r"_s)};
    const auto titles = [&](RequestFilter filter, const QString& query) {
        QStringList out;
        for (const LiveRequest& item : listedRequests(all, filter, query)) {
            out.append(item.title);
        }
        return out;
    };
    EXPECT_EQ(titles(RequestFilter::History, {}), (QStringList{u"c"_s, u"a"_s, u"r"_s}));
    EXPECT_EQ(titles(RequestFilter::Incoming, {}), QStringList{u"p"_s});
    EXPECT_EQ(titles(RequestFilter::Outgoing, {}), QStringList{u"o"_s});
    // The query narrows within the filter, never across it.
    EXPECT_EQ(titles(RequestFilter::History, u"R"_s), QStringList{u"r"_s});
    // A request titled "o" does exist, but it is outgoing, so searching for it among the incoming
    // ones finds nothing.
    EXPECT_EQ(titles(RequestFilter::Incoming, u"o"_s), QStringList{});
    EXPECT_TRUE(listedRequests({}, RequestFilter::Incoming, {}).empty());
}

TEST(RequestListTest, LookupRunsOverAllRequestsAndTakesTheFirstOfAnId) {
    std::vector<LiveRequest> all{request(S::Approved, D::Incoming, u"first"_s),
                                 request(S::Pending, D::Incoming, u"other"_s)};
    // The copy keeps the id of the first element and changes only the title, so the title tells
    // which of the two was found. It is appended before the lookup, since growing the vector could
    // invalidate a pointer into it.
    LiveRequest twin = all[0];
    twin.title = u"second"_s;
    all.push_back(twin);
    const LiveRequest* found = findRequest(all, all[0].id);
    // An ASSERT, because the next lines dereference the pointer and must not run when it is null.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, u"first"_s);
    // A decided request is found whatever the filter lists.
    EXPECT_FALSE(keeps(RequestFilter::Incoming, *found));
    // An unknown id and an empty collection both give a null pointer, so callers have to check
    // before using the result.
    EXPECT_EQ(findRequest(all, QUuid::createUuid()), nullptr);
    EXPECT_EQ(findRequest({}, all[0].id), nullptr);
}

// ---- dates

struct DateCase {
    const char* name;
    const char* locale;
    QDateTime at;
    int offsetSeconds;
    QString row;
    QString detail;
};

void PrintTo(const DateCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestDateTest : public ::testing::TestWithParam<DateCase> {};

// The same instant goes through both labels with the same locale and zone. The zone is built from
// a plain offset in seconds, which needs no time zone database and has no daylight saving.
TEST_P(RequestDateTest, RowShowsDayAndMonthAndDetailAddsYearAndTime) {
    const DateCase& c = GetParam();
    const QLocale locale(QString::fromLatin1(c.locale));
    const QTimeZone zone(c.offsetSeconds);
    EXPECT_EQ(rowDateLabel(c.at, locale, zone), c.row);
    EXPECT_EQ(detailDateLabel(c.at, locale, zone), c.detail);
}

// The 59 seconds show that a label cuts the seconds off: the expected text is 15:04, not 15:05.
const QDateTime kAfternoon(QDate(2025, 1, 5), QTime(15, 4, 59), Qt::UTC);
// Late enough that a zone three hours ahead is already in the next year: 22:30 plus 3 hours is
// 01:30 on January 1, 2025. Day, month and year all change, so a label made from the UTC date
// would fail.
const QDateTime kNewYearsEve(QDate(2024, 12, 31), QTime(22, 30), Qt::UTC);

// The locale decides the order of day and month, the abbreviation and the clock: 15:04 is written
// as 3:04 PM in American English and stays 15:04 in British English.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDateTest,
    ::testing::Values(
        DateCase{"Russian", "ru_RU", kAfternoon, 0, u"5 янв."_s, u"5 января 2025, 15:04"_s},
        DateCase{"AmericanEnglish", "en_US", kAfternoon, 0, u"Jan 5"_s, u"January 5, 2025, 3:04 PM"_s},
        DateCase{"LocalDayNotUtcDay", "ru_RU", kNewYearsEve, 3 * 3600, u"1 янв."_s,
                 u"1 января 2025, 01:30"_s},
        // Its short time carries seconds; the detail drops them.
        DateCase{"CLocaleWithoutSeconds", "C", kAfternoon, 0, u"5 Jan"_s, u"5 January 2025, 15:04"_s},
        DateCase{"BritishTwentyFourHours", "en_GB", kAfternoon, 0, u"5 Jan"_s, u"5 January 2025, 15:04"_s}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
