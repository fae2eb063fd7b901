#include "net/HttpSession.h"
#include "net/HttpStream.h"

#include "HttpSessionFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

HttpSession::Request getOfService(const QString& path) {
    HttpSession::Request request;
    request.url = kServiceOrigin.resolved(QUrl(path));
    return request;
}

// A task dropped by its owner keeps its share of the session, and with it its requests, after the
// owner and the owner's clock are gone (a revoke as a tab closes, a reload nobody waits for). Its
// answers still arrive on this thread; nothing may reach for the clock then.
class HttpClockLifetimeTest : public ::testing::Test {
protected:
    // The clock goes first; the session lives on in the task that shares it.
    std::shared_ptr<HttpSession> sessionOnDoomedClock() {
        return std::make_shared<HttpSession>(
            *clock, std::make_unique<testing_support::DevelopmentNetwork>(kServiceOrigin, fake));
    }

    DevelopmentService fake;
    std::unique_ptr<VirtualClock> clock = std::make_unique<VirtualClock>();
};

// The answer to a request sent before the clock went, then another whole request after it.
QCoro::Task<QList<int>> answerThenAnother(std::shared_ptr<HttpSession> http) {
    QList<int> statuses;
    auto first = http->send(getOfService("/late"), {});
    statuses.append((co_await std::move(first)).status);
    auto second = http->send(getOfService("/after"), {});
    statuses.append((co_await std::move(second)).status);
    co_return statuses;
}

TEST_F(HttpClockLifetimeTest, ARequestLeftInFlightEndsAfterItsClockAndSoDoesTheNextOne) {
    auto held = fake.hold("GET", "/late");
    fake.on("GET", "/after", Response::json(204, {}));
    auto http = sessionOnDoomedClock();
    auto outcome = start(answerThenAnother(http));
    http.reset();
    ASSERT_TRUE(held.waitForArrival());

    clock.reset();
    // A dated answer: the session reads its head (bounded in time while the clock lives) and its date.
    held.release(Response::json(200, "{}").withHeader("Date", "Tue, 15 Dec 2026 00:00:00 GMT"));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(*outcome->value, (QList<int>{200, 204}));
}

QCoro::Task<QByteArray> openThenReadAfterTheClock(std::shared_ptr<HttpSession> http,
                                                  std::function<void()> afterOpen) {
    auto opening = http->open(getOfService("/stream"), {});
    std::unique_ptr<HttpStream> stream = co_await std::move(opening);
    afterOpen();
    QByteArray body;
    for (;;) {
        auto reading = stream->read({});
        std::optional<QByteArray> piece = co_await std::move(reading);
        if (!piece) {
            co_return body;
        }
        body += *piece;
    }
}

TEST_F(HttpClockLifetimeTest, AStreamOpenedBeforeItsClockWentIsReadToItsEnd) {
    auto streamed = fake.stream("GET", "/stream", Response::json(200, {}));
    auto http = sessionOnDoomedClock();
    auto outcome = start(openThenReadAfterTheClock(http, [this] { clock.reset(); }));
    http.reset();
    ASSERT_TRUE(streamed.waitForArrival());
    ASSERT_TRUE(waitUntil([&] { return !clock; }));

    streamed.write("part one, ");
    streamed.write("part two");
    streamed.finish();
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(*outcome->value, "part one, part two");
}

} // namespace
