#include "net/HttpSession.h"

#include "core/Errors.h"

#include "support/Coro.h"
#include "support/FakeService.h"
#include "support/TestNetwork.h"
#include "support/VirtualClock.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::FakeService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

const QUrl kOrigin(QStringLiteral("https://service.test"));

class HttpSessionTest : public ::testing::Test {
protected:
    HttpSession::Request get(const QString& path) {
        HttpSession::Request request;
        request.url = kOrigin.resolved(QUrl(path));
        return request;
    }

    VirtualClock clock;
    FakeService fake;
    HttpSession http{clock, std::make_unique<testing_support::TestNetwork>(kOrigin, fake)};
};

TEST_F(HttpSessionTest, RedirectIsTheResultAndCookiesAreNeitherKeptNorSent) {
    fake.on("GET", "/a", Response::redirect(302, "/b").withHeader("Set-Cookie", "s=1; Path=/"));
    auto first = run(http.send(get("/a"), {}));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value->status, 302);
    EXPECT_EQ(first.value->header("location"), "/b");
    ASSERT_TRUE(run(http.send(get("/a"), {})).ok());
    ASSERT_EQ(fake.requestCount(), 2);
    EXPECT_TRUE(fake.requestsTo("/b").isEmpty());
    EXPECT_FALSE(fake.requests()[1].hasHeader("Cookie"));
}

TEST_F(HttpSessionTest, TimeOutIsReportedAsATimeOutOnTheInjectedClock) {
    auto held = fake.hold("GET", "/slow");
    auto request = get("/slow");
    request.timeout = 60s;
    auto out = start(http.send(request, {}));
    ASSERT_TRUE(held.waitForArrival());
    clock.advance(59s);
    EXPECT_FALSE(out->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>());
    EXPECT_TRUE(out->errorAs<UrlError>()->isTimeout());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpSessionTest, CancelEndsTheWaitWithCancellationAndAbortsTheRequest) {
    auto held = fake.hold("GET", "/slow");
    std::stop_source stop;
    auto out = start(http.send(get("/slow"), stop.get_token()));
    ASSERT_TRUE(held.waitForArrival());
    stop.request_stop();
    EXPECT_FALSE(out->finished); // resumed through the event loop, not inside request_stop()
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    EXPECT_TRUE(out->errorAs<CancellationError>());
    EXPECT_TRUE(waitUntil([&] { return held.isClientGone(); }));
}

TEST_F(HttpSessionTest, InvalidateAndCancelResumesEveryWaiterAndRefusesNewRequests) {
    auto a = fake.hold("GET", "/a");
    auto b = fake.hold("GET", "/b");
    auto first = start(http.send(get("/a"), {}));
    auto second = start(http.send(get("/b"), {}));
    ASSERT_TRUE(a.waitForArrival());
    ASSERT_TRUE(b.waitForArrival());
    http.invalidateAndCancel();
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished; }));
    for (const auto* out : {first.get(), second.get()}) {
        ASSERT_TRUE(out->errorAs<UrlError>());
        EXPECT_EQ(out->errorAs<UrlError>()->code(), UrlError::kCancelledCode);
    }
    auto late = run(http.send(get("/a"), {}));
    ASSERT_TRUE(late.errorAs<UrlError>());
    EXPECT_EQ(fake.requestCount(), 2);
}

TEST_F(HttpSessionTest, LostConnectionIsTellableFromOtherFailures) {
    fake.enqueue("GET", "/drop", Response::drop());
    auto dropped = run(http.send(get("/drop"), {}));
    ASSERT_TRUE(dropped.errorAs<UrlError>());
    EXPECT_TRUE(dropped.errorAs<UrlError>()->isConnectionLost());

    HttpSession::Request elsewhere;
    elsewhere.url = QUrl(QStringLiteral("http://127.0.0.1:1/"));
    auto refused = run(http.send(elsewhere, {}));
    ASSERT_TRUE(refused.errorAs<UrlError>());
    EXPECT_FALSE(refused.errorAs<UrlError>()->isConnectionLost());
    EXPECT_FALSE(refused.errorAs<UrlError>()->isTimeout());
    EXPECT_FALSE(refused.errorAs<UrlError>()->description().isEmpty());
}

TEST_F(HttpSessionTest, SessionDestroyedWhileARequestWaitsResumesItSafely) {
    auto held = fake.hold("GET", "/slow");
    auto owned =
        std::make_unique<HttpSession>(clock, std::make_unique<testing_support::TestNetwork>(kOrigin, fake));
    auto out = start(owned->send(get("/slow"), {}));
    ASSERT_TRUE(held.waitForArrival());
    owned.reset();
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>());
    EXPECT_EQ(out->errorAs<UrlError>()->code(), UrlError::kCancelledCode);
}

} // namespace
