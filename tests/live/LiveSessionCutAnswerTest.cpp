#include "live/LiveSession.h"

#include "core/Errors.h"
#include "live/ChatSessionFixture.h"

#include <gtest/gtest.h>

namespace {

using testing_support::Response;

// An answer whose head says more than the connection then carries.
Response cut(int status, const QByteArray& sentBody) {
    Response response = Response::json(status, sentBody);
    response.headers.append({"Content-Length", QByteArray::number(sentBody.size() + 100)});
    response.closeConnection = true;
    return response;
}

struct CutCase {
    const char* name;
    QByteArray path;
    int status;
    QByteArray body;
};

class LiveSessionCutAnswerTest : public ChatSessionFixture, public ::testing::WithParamInterface<CutCase> {};

// A status that arrived before the connection broke is no answer: the caller sees the lost
// connection, which the request paths may re-send, never a truncated body or a server text.
TEST_P(LiveSessionCutAnswerTest, CutAnswerIsALostConnection) {
    LiveSession& s = signedIn();
    const std::optional<LiveSnapshot> before = s.snapshot();
    fake.enqueue("GET", GetParam().path, cut(GetParam().status, GetParam().body));

    const auto outcome = GetParam().path == "/mobile/data" ? testing_support::run(s.reload())
                                                           : testing_support::run(s.loadGraph());

    const auto* error = outcome.errorAs<UrlError>();
    ASSERT_NE(error, nullptr) << describeError(outcome.error).toStdString();
    EXPECT_TRUE(error->isConnectionLost());
    EXPECT_TRUE(s.hasSession());
    EXPECT_EQ(s.snapshot().has_value(), before.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveSessionCutAnswerTest,
    ::testing::Values(CutCase{"AccountDataCutMidway", "/mobile/data", 200, R"({"account":{"id":"a)"},
                      CutCase{"NotFoundCutMidway", "/mobile/admin/lineage", 404, R"({"error":"не)"},
                      CutCase{"OkWithoutAnyBody", "/mobile/admin/lineage", 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
