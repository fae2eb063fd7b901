#include "live/LiveSession.h"

#include "core/Errors.h"
#include "live/ChatSessionFixture.h"

#include <gtest/gtest.h>

namespace {

// An answer whose head says more than the connection then carries, as it goes on the wire.
QByteArray cut(const QByteArray& statusLine, const QByteArray& sentBody) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(sentBody.size() + 100) + "\r\n\r\n" + sentBody;
}

struct CutCase {
    const char* name;
    QByteArray path;
    QByteArray statusLine;
    QByteArray body;
};

class LiveSessionCutAnswerTest : public ChatSessionFixture, public ::testing::WithParamInterface<CutCase> {};

// A status that arrived before the connection broke is no answer: the caller sees the lost
// connection, which the request paths may re-send, never a truncated body or a server text.
//
// The answer goes out only once another request of the session has been answered: an answer that
// reaches the network thread in the same step that sends the request is taken as complete by it
// (see HttpSessionCutAnswerTest), which only a loopback service on a busy machine manages.
TEST_P(LiveSessionCutAnswerTest, CutAnswerIsALostConnection) {
    LiveSession& s = signedIn();
    const std::optional<LiveSnapshot> before = s.snapshot();
    auto raw = fake.rawStream("GET", GetParam().path);
    const bool accountData = GetParam().path == "/mobile/data";
    auto out = testing_support::start(accountData ? s.reload() : s.loadGraph());
    ASSERT_TRUE(raw.waitForArrival());
    testing_support::run(accountData ? s.loadGraph() : s.reload());
    raw.write(cut(GetParam().statusLine, GetParam().body));
    raw.drop();
    ASSERT_TRUE(testing_support::waitUntil([&] { return out->finished; }));
    const auto& outcome = *out;

    const auto* error = outcome.errorAs<UrlError>();
    ASSERT_NE(error, nullptr) << describeError(outcome.error).toStdString();
    EXPECT_TRUE(error->isConnectionLost());
    EXPECT_TRUE(s.hasSession());
    EXPECT_EQ(s.snapshot().has_value(), before.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveSessionCutAnswerTest,
    ::testing::Values(CutCase{"AccountDataCutMidway", "/mobile/data", "200 OK", R"({"account":{"id":"a)"},
                      CutCase{"NotFoundCutMidway", "/mobile/admin/lineage", "404 Not Found",
                              R"({"error":"не)"},
                      CutCase{"OkWithoutAnyBody", "/mobile/admin/lineage", "200 OK", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
