// A program that carries no network module and finds none beside it: its requests fail as
// unreachable, and the program goes on.
#include "core/Clock.h"
#include "core/Errors.h"
#include "net/HttpFlight.h"
#include "net/HttpSession.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace {

// The transport failure's code; 0 when the request succeeded, -1 when it failed otherwise.
QCoro::Task<int> failureOf(HttpSession& session) {
    try {
        auto sending =
            session.send(HttpSession::Request{.url = QUrl(QStringLiteral("http://127.0.0.1:9/"))}, {});
        co_await std::move(sending);
    } catch (const UrlError& error) {
        co_return error.description().isEmpty() ? -1 : error.code();
    } catch (...) {
        co_return -1;
    }
    co_return 0;
}

TEST(NetworkModuleMissingTest, EveryRequestFailsAsUnreachableAndTheProgramGoesOn) {
    SystemClock clock;
    HttpSession session(clock);
    // Asked again for each connection: the second finds it missing as the first did.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int code = QCoro::waitFor(failureOf(session));
        EXPECT_GT(code, 0);
        EXPECT_NE(code, UrlError::kCancelledCode);
    }
    EXPECT_EQ(session.requestsInFlight(), 0);
    // The failed requests' time-out watches end through posted events; none outlives the run.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(net::HttpFlight::liveCount(), 0);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
