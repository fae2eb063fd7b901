/*
 * Exercises the request pipeline over a fake service, with a small owner standing in for the
 * session. The pipeline reads the token and chat binding through hooks and reports a refused token
 * through a third, while a staleness value tells it whether the operation is still wanted. Most
 * network tests hold the answer at the fake, change the owner or the clock, and then let the
 * answer go, which fixes the order of events. The parameterised tables apply the 401 rule, the
 * single retry and the path limits to several request families.
 */
#include "live/LiveRequestPipeline.h"

#include "core/Errors.h"
#include "live/LiveSession.h"
#include "net/HttpSession.h"
#include "net/HttpStream.h"

#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <QObject>

#include <gtest/gtest.h>

#include <ostream>

using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;
using Family = LiveRequestPipeline::Family;

namespace {

// Compared character for character with the pipeline's message, so a rewording there has to be
// repeated here.
const QString kSessionEnded = QStringLiteral("Сессия завершилась. Войдите снова с passkey.");

// The pipeline's owner as a session would be: a generation, a token and what the 401 rule did.
struct Owner : QObject {
    async::Generation generation;
    std::optional<QString> token = QStringLiteral("tok-1");
    int unauthorized = 0;
};

class LiveRequestPipelineTest : public ::testing::Test {
protected:
    // The hooks read the owner at the moment they are called, so a test can change or drop the
    // token after the pipeline is built.
    LiveRequestPipelineTest()
        : networking(std::make_shared<HttpSession>(
              clock, std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), fake)))
        , pipeline(LiveSession::origin(), networking,
                   LiveRequestPipeline::Hooks{
                       [this] { return owner.token; },
                       [] { return std::optional<QString>(QStringLiteral("bind-1")); },
                       [this] {
                           // Counts the calls, then does what ending a session implies: the token
                           // goes and the generation advances, which makes operations started
                           // earlier stale.
                           ++owner.unauthorized;
                           owner.token.reset();
                           owner.generation.advance();
                       },
                   }) {}

    // Ties an operation to the owner's generation at this moment. A later advance() makes it
    // stale, so it has to be taken when the request starts.
    [[nodiscard]] async::Staleness current() const { return async::Staleness(&owner, owner.generation, {}); }

    // The order of these members matters: networking is built from the clock and the fake, and the
    // pipeline from networking and hooks into the owner. Members are constructed from top to
    // bottom, so moving one up would use another before it exists.
    VirtualClock clock;
    DevelopmentService fake;
    std::shared_ptr<HttpSession> networking;
    Owner owner;
    LiveRequestPipeline pipeline;
};

// Another type of error gives a fixed fallback text, so a comparison fails with a readable value
// instead of a null dereference.
template <class T>
QString liveText(const testing_support::Outcome<T>& outcome) {
    const auto* e = outcome.template errorAs<LiveError>();
    return e ? e->message() : QStringLiteral("<other>");
}

// --- the 401 rule ---------------------------------------------------------------------------------

struct UnauthorizedCase {
    const char* name;
    Family family;
    const char* method;
    const char* path;
    // When false the request goes out without the token, although the owner still holds one.
    bool authenticated;
    // The session moved on (a sign-out, a new token) while the answer was on its way.
    bool staleBeforeAnswer;
};

void PrintTo(const UnauthorizedCase& row, std::ostream* out) {
    *out << row.name;
}

class PipelineUnauthorizedTest : public LiveRequestPipelineTest,
                                 public ::testing::WithParamInterface<UnauthorizedCase> {};

// One rule for every family: a 401 for the token the session still holds ends the session once; a
// 401 for a token already replaced ends nothing (it is only a cancel); a request sent without a
// token is refused as any other request.
TEST_P(PipelineUnauthorizedTest, RefusedTokenEndsTheSessionOnlyWhileItIsCurrent) {
    const UnauthorizedCase& c = GetParam();
    // The hold must be in place before the request is sent; otherwise the fake could answer before
    // the test has changed the owner.
    auto held = fake.hold(c.method, c.path);
    LiveRequestPipeline::Request request;
    request.family = c.family;
    request.method = c.method;
    request.path = QString::fromLatin1(c.path);
    request.authenticated = c.authenticated;
    auto pending = start(pipeline.send(request, current()));
    // Waiting for the arrival proves the request left with the old token. Changing the owner
    // earlier would test a request that was never sent with it.
    ASSERT_TRUE(held.waitForArrival());
    if (c.staleBeforeAnswer) {
        // Both change, as after a new sign-in: the late 401 concerns tok-1 and must leave tok-2 in
        // place.
        owner.token = QStringLiteral("tok-2");
        owner.generation.advance();
    }
    held.release(Response::json(401, R"({"error":"нет доступа"})"));
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));

    if (c.staleBeforeAnswer) {
        EXPECT_TRUE(pending->errorAs<CancellationError>());
        EXPECT_EQ(owner.unauthorized, 0);
        EXPECT_EQ(owner.token, QStringLiteral("tok-2"));
    } else if (c.authenticated) {
        EXPECT_EQ(liveText(*pending), kSessionEnded);
        EXPECT_EQ(owner.unauthorized, 1);
    } else {
        // Without a token the 401 says nothing about the session, so the service's own error text
        // is passed on.
        EXPECT_EQ(liveText(*pending), QStringLiteral("нет доступа"));
        EXPECT_EQ(owner.unauthorized, 0);
    }
    const auto sent = fake.requestsTo(c.path);
    // Exactly one request shows that a 401 is not retried, whichever branch was taken.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("Authorization").has_value(), c.authenticated);
}

INSTANTIATE_TEST_SUITE_P(
    Families, PipelineUnauthorizedTest,
    ::testing::Values(
        UnauthorizedCase{"Account", Family::Account, "GET", "/mobile/credentials", true, false},
        UnauthorizedCase{"AccountWithoutToken", Family::Account, "POST", "/mobile/auth/start", false, false},
        UnauthorizedCase{"AccountStale", Family::Account, "GET", "/mobile/credentials", true, true},
        UnauthorizedCase{"Chat", Family::Chat, "GET", "/mobile/chat/messages", true, false},
        UnauthorizedCase{"ChatStale", Family::Chat, "GET", "/mobile/chat/messages", true, true},
        UnauthorizedCase{"Calls", Family::Calls, "POST", "/mobile/calls", true, false},
        UnauthorizedCase{"CallsStale", Family::Calls, "POST", "/mobile/calls", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream is refused when it is opened, before there are events to read, so open() has to apply
// the same rule as send().
TEST_F(LiveRequestPipelineTest, RefusedEventStreamEndsTheSessionAsAnAnswerDoes) {
    fake.on("GET", "/mobile/realtime/events", Response::json(401, "{}"));
    LiveRequestPipeline::Request request;
    request.family = Family::Events;
    request.path = QStringLiteral("/mobile/realtime/events?cursor=1");
    request.accept = "text/event-stream";
    auto opened = run(pipeline.open(request, current()));
    EXPECT_EQ(liveText(opened), kSessionEnded);
    EXPECT_EQ(owner.unauthorized, 1);
}

// --- the retry-once rule --------------------------------------------------------------------------

enum class PipelineLoss { Dropped, TimedOut, DroppedTwice, NotMarked, StaleBeforeRetry };

struct RetryCase {
    const char* name;
    Family family;
    const char* method;
    const char* path;
    PipelineLoss loss;
    // Counts what reached the fake, the first attempt included: 2 means one repeat, 1 means none.
    int expectedRequests;
    bool succeeds;
};

void PrintTo(const RetryCase& row, std::ostream* out) {
    *out << row.name;
}

class PipelineRetryTest : public LiveRequestPipelineTest, public ::testing::WithParamInterface<RetryCase> {};

// A request marked for it is sent exactly once more after a loss in transit, with the same body and
// headers, and only while the operation is current; an unmarked one never is.
TEST_P(PipelineRetryTest, LostRequestIsSentOnceMoreOnlyWhenMarkedAndCurrent) {
    using namespace std::chrono_literals;
    const RetryCase& c = GetParam();
    // Catches the first attempt; the answers queued below serve whatever is sent after it.
    auto first = fake.hold(c.method, c.path);
    if (c.loss == PipelineLoss::DroppedTwice) {
        // Queued ahead of the 200, so the repeat is lost too. The 200 then stays unused; a third
        // attempt would collect it and show up as a success and a count of 3.
        fake.enqueue(c.method, c.path, Response::drop());
    }
    fake.enqueue(c.method, c.path, Response::json(200, R"({"done":true})"));

    LiveRequestPipeline::Request request;
    request.family = c.family;
    request.method = c.method;
    request.path = QString::fromLatin1(c.path);
    request.body = QByteArray(R"({"id":"m1"})");
    request.retryWhenLost = c.loss != PipelineLoss::NotMarked;
    auto pending = start(pipeline.send(request, current()));
    ASSERT_TRUE(first.waitForArrival());
    if (c.loss == PipelineLoss::StaleBeforeRetry) {
        // Only the generation moves and the token stays, so it is the staleness of the operation
        // that must prevent the repeat.
        owner.generation.advance();
    }
    if (c.loss == PipelineLoss::TimedOut) {
        // The held request is left unanswered and virtual time passes its timeout, so the test
        // does not wait a real minute.
        clock.advance(60s);
    } else {
        first.drop();
    }
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));

    const auto sent = fake.requestsTo(c.path);
    ASSERT_EQ(sent.size(), c.expectedRequests);
    if (c.expectedRequests == 2) {
        // A repeat must be the same request, so that both attempts carry the same message id, m1.
        // For the headers the names are compared, not the values.
        EXPECT_EQ(sent[1].body, sent[0].body);
        EXPECT_EQ(sent[1].headerNames(), sent[0].headerNames());
    }
    if (c.succeeds) {
        ASSERT_TRUE(pending->ok()) << describeError(pending->error).toStdString();
        EXPECT_EQ(*pending->value, R"({"done":true})");
    } else if (c.loss == PipelineLoss::StaleBeforeRetry) {
        // A stale operation ends as cancelled, not with the network error that lost its request.
        EXPECT_TRUE(pending->errorAs<CancellationError>());
    } else {
        EXPECT_TRUE(pending->errorAs<UrlError>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, PipelineRetryTest,
    ::testing::Values(RetryCase{"AccountDropped", Family::Account, "POST", "/mobile/device/actions/finish",
                                PipelineLoss::Dropped, 2, true},
                      RetryCase{"AccountTimedOut", Family::Account, "POST", "/mobile/device/actions/finish",
                                PipelineLoss::TimedOut, 2, true},
                      RetryCase{"AccountDroppedTwice", Family::Account, "POST",
                                "/mobile/device/actions/finish", PipelineLoss::DroppedTwice, 2, false},
                      RetryCase{"AccountNotMarked", Family::Account, "POST", "/mobile/device/actions/finish",
                                PipelineLoss::NotMarked, 1, false},
                      RetryCase{"AccountStale", Family::Account, "POST", "/mobile/device/actions/finish",
                                PipelineLoss::StaleBeforeRetry, 1, false},
                      RetryCase{"ChatDropped", Family::Chat, "POST", "/mobile/chat/messages",
                                PipelineLoss::Dropped, 2, true},
                      RetryCase{"ChatDroppedTwice", Family::Chat, "POST", "/mobile/chat/messages",
                                PipelineLoss::DroppedTwice, 2, false},
                      RetryCase{"ChatNotMarked", Family::Chat, "POST", "/mobile/chat/messages",
                                PipelineLoss::NotMarked, 1, false},
                      RetryCase{"CallsTimedOut", Family::Calls, "POST", "/mobile/calls",
                                PipelineLoss::TimedOut, 2, true},
                      RetryCase{"CallsStale", Family::Calls, "POST", "/mobile/calls",
                                PipelineLoss::StaleBeforeRetry, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- paths and headers ----------------------------------------------------------------------------

struct PipelinePathCase {
    const char* name;
    Family family;
    const char* path;
    // Whether prepare() takes the path. It is called directly, so no request goes out in either
    // case.
    bool accepted;
};

void PrintTo(const PipelinePathCase& row, std::ostream* out) {
    *out << row.name;
}

class PipelinePathTest : public LiveRequestPipelineTest,
                         public ::testing::WithParamInterface<PipelinePathCase> {};

// Each family reaches only its own paths, also through dot segments; nothing goes out otherwise.
TEST_P(PipelinePathTest, EachFamilyReachesOnlyItsOwnPaths) {
    const PipelinePathCase& c = GetParam();
    LiveRequestPipeline::Request request;
    request.family = c.family;
    request.path = QString::fromLatin1(c.path);
    if (c.accepted) {
        EXPECT_NO_THROW((void)pipeline.prepare(request));
    } else {
        EXPECT_THROW((void)pipeline.prepare(request), LiveError);
    }
}

// Paths are judged after dot segments are resolved, also when encoded: /mobile/chat/%2e%2e/data
// leads to /mobile/data, outside the chat paths. A shared beginning is not enough, so
// /mobile/callsx is no calls path although /mobile/calls is. A query is allowed on a calls path,
// and the events path is refused without one.
INSTANTIATE_TEST_SUITE_P(
    Families, PipelinePathTest,
    ::testing::Values(PipelinePathCase{"AccountOwn", Family::Account, "/mobile/data", true},
                      PipelinePathCase{"AccountDotsOut", Family::Account, "/mobile/../admin", false},
                      PipelinePathCase{"ChatOwn", Family::Chat, "/mobile/chat/messages", true},
                      PipelinePathCase{"ChatToAccount", Family::Chat, "/mobile/data", false},
                      PipelinePathCase{"ChatEncodedDotsOut", Family::Chat, "/mobile/chat/%2e%2e/data", false},
                      PipelinePathCase{"CallsOwnWithQuery", Family::Calls, "/mobile/calls?limit=5", true},
                      PipelinePathCase{"CallsLookalike", Family::Calls, "/mobile/callsx", false},
                      PipelinePathCase{"EventsOwn", Family::Events, "/mobile/realtime/events?cursor=0", true},
                      PipelinePathCase{"EventsWithoutQuery", Family::Events, "/mobile/realtime/events",
                                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveRequestPipelineTest, OnlyChatAndCallRequestsCarryTheChatBinding) {
    // The family is left at its default, under which /mobile/data is accepted and must go out
    // without the binding, even though the hook offers one.
    LiveRequestPipeline::Request request;
    request.path = QStringLiteral("/mobile/data");
    EXPECT_FALSE(
        pipeline.prepare(request).headers.contains(HttpSession::Header("X-Velarin-Chat-Binding", "bind-1")));
    request.family = Family::Calls;
    request.path = QStringLiteral("/mobile/calls");
    EXPECT_TRUE(
        pipeline.prepare(request).headers.contains(HttpSession::Header("X-Velarin-Chat-Binding", "bind-1")));

    // The same request was accepted just above, so the missing token alone makes prepare() throw:
    // the request is refused before it is sent, not sent without authorization.
    owner.token.reset();
    EXPECT_THROW((void)pipeline.prepare(request), LiveError);
}

} // namespace
