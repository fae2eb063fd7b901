/*
 * Checks how a session derives the server's clock offset from the Date header of its answers. Each
 * test scripts answers on a fake service, sends requests through a session whose time comes from a
 * virtual clock, and then reads serverClockOffset. The offset is the server's time less the
 * client's, so a positive one means the server is ahead.
 */
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;

namespace {

const QUrl kClockOrigin(QStringLiteral("https://clock.test"));

struct ServerDateCase {
    const char* name;
    QByteArray date;
    // Empty means no offset is known, which differs from a known offset of zero as in the Equal
    // row.
    std::optional<std::chrono::milliseconds> offset;
};

// The client's wall clock reads 2026-12-01 12:00:00 UTC at the start.
class HttpServerClockTest : public ::testing::Test {
protected:
    HttpServerClockTest() { clock.setWallStart(QDateTime(QDate(2026, 12, 1), QTime(11, 0), Qt::UTC)); }

    HttpSession::Request get() {
        HttpSession::Request request;
        request.url = kClockOrigin.resolved(QUrl(QStringLiteral("/now")));
        return request;
    }

    VirtualClock clock;
    DevelopmentService fake;
    // Declared last because it is built from `clock` and `fake`; members are constructed in
    // declaration order and destroyed in reverse.
    HttpSession http{clock, std::make_unique<testing_support::DevelopmentNetwork>(kClockOrigin, fake)};
};

// Adds only the parameter interface, as TestWithParam would bring in a second Test base.
class HttpServerDateTest : public HttpServerClockTest,
                           public ::testing::WithParamInterface<ServerDateCase> {};

TEST_P(HttpServerDateTest, DateOfAnAnswerGivesTheServerClockOffset) {
    ASSERT_EQ(clock.wallNow(), QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC));
    Response answer = Response::json(200, "{}");
    // A null date sends no header at all, which is what the Absent row needs.
    if (!GetParam().date.isNull()) {
        answer.withHeader("Date", GetParam().date);
    }
    fake.on("GET", "/now", answer);
    ASSERT_TRUE(run(http.send(get(), {})).ok());
    EXPECT_EQ(http.serverClockOffset(), GetParam().offset);
}

// Against 12:00:00, a Date of 12:05:30 gives 330 s and 11:59:59 gives -1 s. A malformed date
// yields no offset rather than a guess.
const ServerDateCase kServerDateCases[] = {
    {"Ahead", "Tue, 01 Dec 2026 12:05:30 GMT", 330s},
    {"Behind", "Tue, 01 Dec 2026 11:59:59 GMT", -1s},
    {"Equal", "Tue, 01 Dec 2026 12:00:00 GMT", 0s},
    {"Absent", QByteArray(), std::nullopt},
    {"NotGmt", "Tue, 01 Dec 2026 12:05:30 +0300", std::nullopt},
    {"NoDay", "01 Dec 2026 12:05:30 GMT", std::nullopt},
    {"BadMonth", "Tue, 01 Dek 2026 12:05:30 GMT", std::nullopt},
    {"BadTime", "Tue, 01 Dec 2026 25:05:30 GMT", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Dates, HttpServerDateTest, ::testing::ValuesIn(kServerDateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpServerClockTest, LatestDatedAnswerCountsAndAnUndatedOneKeepsTheOffset) {
    // Queued answers are given in order, one per request; the last spells its header "date" to
    // show that case does not matter.
    fake.enqueue("GET", "/now",
                 Response::json(200, "{}").withHeader("Date", "Tue, 01 Dec 2026 12:00:10 GMT"));
    fake.enqueue("GET", "/now", Response::json(200, "{}"));
    fake.enqueue("GET", "/now",
                 Response::json(200, "{}").withHeader("date", "Tue, 01 Dec 2026 12:01:00 GMT"));
    ASSERT_TRUE(run(http.send(get(), {})).ok());
    EXPECT_EQ(http.serverClockOffset(), std::chrono::milliseconds(10s));
    // Time passes before the undated answer, so an offset worked out anew from old data would show
    // up as a change.
    clock.advance(20s);
    ASSERT_TRUE(run(http.send(get(), {})).ok());
    EXPECT_EQ(http.serverClockOffset(), std::chrono::milliseconds(10s)) << "an undated answer";
    ASSERT_TRUE(run(http.send(get(), {})).ok());
    EXPECT_EQ(http.serverClockOffset(), std::chrono::milliseconds(40s)) << "60 s on the server, 20 s here";
}

} // namespace
