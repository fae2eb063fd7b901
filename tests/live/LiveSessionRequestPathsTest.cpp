/*
 * Drives the chat and call request paths of a LiveSession against a scripted fake service and
 * checks both what leaves the session and what the caller gets back. A test takes a session from
 * the fixture, scripts the answer before the request starts, runs the request to its end, then
 * reads the outcome and the requests the fake recorded. Tests that must act in the middle of a
 * request hold its answer, start the request without waiting, and release or drop it once it has
 * arrived. Parameter tables cover the error mapping, the accepted addresses and the single re-send
 * of a lost message post.
 */
#include "ChatSessionFixture.h"

#include <ostream>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

// QUuid keeps the value and not the spelling, so this id, written in capitals, appears in lower
// case in the request paths expected below.
const QUuid kBlob = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));

class LiveSessionRequestPathsTest : public ChatSessionFixture {};

// --- error tables -------------------------------------------------------------------------------

struct ErrorCase {
    // Becomes the suffix of the test name, so it must be unique within its table and hold only
    // letters, digits and underscores, as googletest requires.
    const char* name;
    Response answer;
    // Equals the status of the answer itself, the 302 included, since a redirect is reported and
    // not followed.
    int status;
    // An empty optional means that the error carries no code at all, which is not the same as an
    // empty text.
    std::optional<QString> code;
    // UTF-8 text, decoded by expectHttpError before the comparison.
    const char* message;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrorCase& row, std::ostream* out) {
    *out << row.name;
}

void expectHttpError(const testing_support::Outcome<QByteArray>& result, const ErrorCase& c) {
    const LiveHTTPError* e = result.errorAs<LiveHTTPError>();
    // A fatal assertion leaves only this helper and not the test that called it. It keeps the
    // lines below from reading through a null pointer when the request succeeded or failed with
    // another error type.
    ASSERT_TRUE(e) << "not a LiveHTTPError: " << errorText<VelarinError>(result).toStdString();
    EXPECT_EQ(e->status(), c.status);
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->message(), QString::fromUtf8(c.message));
    EXPECT_EQ(e->description(), e->message());
}

// The two bodies differ only in the code. That is enough to separate the paths: at status 500 the
// chat path drops the text of kMessageOnly, while the call path shows it.
const QByteArray kCodeAndMessage = R"({"error":{"code":"busy","message":"Занято"}})";
const QByteArray kMessageOnly = R"({"error":{"message":"Занято"}})";

class ChatPathErrorTest : public LiveSessionRequestPathsTest,
                          public ::testing::WithParamInterface<ErrorCase> {};

// One recorded request shows that none of the failed statuses in the table, a 503 included, makes
// the session send again, and that the redirect target is not tried through this path. The session
// must also survive, because these failures say nothing about the token.
TEST_P(ChatPathErrorTest, FailedAnswerMapsToTheChatPathError) {
    const ErrorCase& c = GetParam();
    LiveSession& s = signedIn();
    fake.on("POST", "/mobile/chat/inbox", c.answer);
    expectHttpError(run(s.chatJSON(QStringLiteral("/mobile/chat/inbox"), "POST", QByteArray("{}"))), c);
    EXPECT_EQ(fake.requestsTo("/mobile/chat/inbox").size(), 1);
    EXPECT_TRUE(s.hasSession());
}

// The server's text comes through only together with a text code: kCodeAndMessage gives "busy" and
// "Занято" at both 500 and 409. A missing code, a null code, a plain string under "error" or a
// body that is not JSON falls back to a fixed text picked by status: 500 and 503 give the text
// about the unavailable server, while 302, 400, 403 and 422 give the general one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatPathErrorTest,
    ::testing::Values(
        ErrorCase{"ServerErrorWithCodeAndMessage", Response::json(500, kCodeAndMessage), 500, "busy",
                  "Занято"},
        ErrorCase{"ServerErrorWithoutCode",
                  Response::json(500, kMessageOnly),
                  500,
                  {},
                  "Сервер временно недоступен."},
        ErrorCase{
            "ServerErrorNotJson", Response::json(503, "<html>"), 503, {}, "Сервер временно недоступен."},
        ErrorCase{"ClientErrorWithCodeAndMessage", Response::json(409, kCodeAndMessage), 409, "busy",
                  "Занято"},
        ErrorCase{"ClientErrorEmptyBody", Response::json(422, {}), 422, {}, "Ошибка сервера."},
        ErrorCase{"ClientErrorNullCode",
                  Response::json(403, R"({"error":{"code":null,"message":"m"}})"),
                  403,
                  {},
                  "Ошибка сервера."},
        ErrorCase{
            "AccountStyleErrorText", Response::json(400, R"({"error":"Плохо"})"), 400, {}, "Ошибка сервера."},
        ErrorCase{
            "RedirectNotFollowed", Response::redirect(302, "/mobile/data"), 302, {}, "Ошибка сервера."}),
    [](const auto& info) { return std::string(info.param.name); });

class CallPathErrorTest : public LiveSessionRequestPathsTest,
                          public ::testing::WithParamInterface<ErrorCase> {};

// Same sequence as the chat test, but the table differs, because the call path reads the error
// body by other rules and has fixed texts of its own.
TEST_P(CallPathErrorTest, FailedAnswerMapsToTheCallPathError) {
    const ErrorCase& c = GetParam();
    LiveSession& s = signedIn();
    fake.on("POST", "/mobile/calls/accept", c.answer);
    expectHttpError(run(s.callsJSON(QStringLiteral("/mobile/calls/accept"), "POST", QByteArray("{}"))), c);
    EXPECT_EQ(fake.requestsTo("/mobile/calls/accept").size(), 1);
}

// Here a message is enough without a code: kMessageOnly and a null code both keep the server's
// text and report no code. A code of the wrong type spoils the whole error object, so with the
// number 7 even the message "m" gives way to the fixed text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallPathErrorTest,
    ::testing::Values(
        ErrorCase{"ServerErrorWithCodeAndMessage", Response::json(500, kCodeAndMessage), 500, "busy",
                  "Занято"},
        ErrorCase{"ServerErrorWithoutCode", Response::json(500, kMessageOnly), 500, {}, "Занято"},
        ErrorCase{"InvalidStateKeepsItsCode",
                  Response::json(409, R"({"error":{"code":"invalid_state","message":"Звонок завершён"}})"),
                  409, "invalid_state", "Звонок завершён"},
        ErrorCase{"NullCode", Response::json(409, R"({"error":{"code":null,"message":"m"}})"), 409, {}, "m"},
        ErrorCase{"CodeNotText",
                  Response::json(400, R"({"error":{"code":7,"message":"m"}})"),
                  400,
                  {},
                  "Ошибка сервера звонков."},
        ErrorCase{"ClientErrorEmptyBody", Response::json(422, {}), 422, {}, "Ошибка сервера звонков."},
        ErrorCase{
            "ServerErrorEmptyBody", Response::json(503, {}), 503, {}, "Сервер звонков временно недоступен."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- addresses ----------------------------------------------------------------------------------

struct AddressCase {
    const char* name;
    // True sends the path through chatJSON, false through callsJSON. Each has its own prefix rule
    // and its own refusal text.
    bool chat;
    const char* path;
    // Also fixes the number of requests: one when true, none when false.
    bool accepted;
};

void PrintTo(const AddressCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestPathAddressTest : public LiveSessionRequestPathsTest,
                               public ::testing::WithParamInterface<AddressCase> {};

// A refused path has to fail before anything is sent, so the request count matters as much as the
// error. The route covers all of /mobile/, so a path that slipped through as /mobile/data would be
// answered with success and counted.
TEST_P(RequestPathAddressTest, OnlyPathsUnderThePrefixLeave) {
    const AddressCase& c = GetParam();
    LiveSession& s = signedIn();
    fake.on("GET", "/mobile/*", Response::json(200, R"({"ok":true})"));
    const QString path = QString::fromUtf8(c.path);
    auto result = c.chat ? run(s.chatJSON(path)) : run(s.callsJSON(path, "GET"));
    if (c.accepted) {
        EXPECT_TRUE(result.ok()) << errorText<VelarinError>(result).toStdString();
        EXPECT_EQ(fake.requestCount(), 1);
    } else {
        EXPECT_EQ(errorText<LiveError>(result), c.chat
                                                    ? QStringLiteral("Некорректный адрес чата.")
                                                    : QStringLiteral("Некорректный адрес сервера звонков."));
        EXPECT_EQ(fake.requestCount(), 0);
    }
}

// Chat needs a slash after its prefix, so /mobile/chat alone is refused, while /mobile/calls is
// accepted alone or with a query. The prefix is judged after dot segments are resolved:
// /mobile/chat/a/../b becomes /mobile/chat/b and passes, /mobile/chat/../data becomes /mobile/data
// and fails, also when the dots are written as %2e%2E. Likewise /mobile/calls/..?x=1 starts with
// the right text but resolves to /mobile/.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestPathAddressTest,
    ::testing::Values(AddressCase{"ChatPath", true, "/mobile/chat/conversations?limit=5", true},
                      AddressCase{"ChatWithoutSlash", true, "/mobile/chat", false},
                      AddressCase{"ChatLongerWord", true, "/mobile/chats/x", false},
                      AddressCase{"ChatAccountPath", true, "/mobile/data", false},
                      AddressCase{"ChatDotSegmentsLeaveThePrefix", true, "/mobile/chat/../data", false},
                      AddressCase{"ChatEncodedDotSegments", true, "/mobile/chat/%2e%2E/data", false},
                      AddressCase{"ChatDotSegmentsStayingInside", true, "/mobile/chat/a/../b", true},
                      AddressCase{"ChatNotAUrl", true, "/mobile/chat/a b%zz", false},
                      AddressCase{"ChatOtherHost", true, "https://elsewhere.invalid/mobile/chat/x", false},
                      AddressCase{"CallsExactly", false, "/mobile/calls", true},
                      AddressCase{"CallsSubPath", false, "/mobile/calls/c1/accept", true},
                      AddressCase{"CallsQuery", false, "/mobile/calls?state=active", true},
                      AddressCase{"CallsLongerWord", false, "/mobile/callsx", false},
                      AddressCase{"CallsDotSegments", false, "/mobile/calls/../chat/x", false},
                      AddressCase{"CallsDotSegmentsBeforeQuery", false, "/mobile/calls/..?x=1", false},
                      AddressCase{"CallsOtherHost", false, "//elsewhere.invalid/mobile/calls", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- requests as sent ---------------------------------------------------------------------------

TEST_F(LiveSessionRequestPathsTest, ChunkRequestsCarryTokenBindingAndTheirOwnHeaders) {
    LiveSession& s = signedIn();
    // Set by hand because signedIn() leaves the session without a binding; the JSON test below
    // relies on that and expects no binding header.
    Peer::setChatBinding(s, QStringLiteral("bind-1"));
    fake.on("GET", "/mobile/chat/media/blobs/*",
            Response::json(200, "sealed-bytes").withHeader("Content-Type", "application/octet-stream"));
    fake.on("PUT", "/mobile/chat/media/uploads/*", Response::json(204, {}));

    auto download = run(s.chatDownloadChunk(kBlob, 3));
    ASSERT_TRUE(download.ok());
    EXPECT_EQ(*download.value, "sealed-bytes");
    // The length is given because the data starts with a zero byte: built from the literal alone,
    // the array would end there and be empty.
    auto upload = run(s.chatUploadChunk(kBlob, 12, QByteArray("\x00\x01\x02", 3), QStringLiteral("AbC-_9")));
    ASSERT_TRUE(upload.ok());

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].method, "GET");
    // The path takes the id without braces, followed by the chunk index as a plain decimal number.
    EXPECT_EQ(sent[0].target, "/mobile/chat/media/blobs/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/chunks/3");
    EXPECT_EQ(sent[0].header("X-Velarin-Chat-Binding"), "bind-1");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    // Holds for the download too, although a successful answer is raw bytes and not JSON.
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_FALSE(sent[0].hasHeader("Content-Type"));

    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].target, "/mobile/chat/media/uploads/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/chunks/12");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/octet-stream");
    // The digest goes out as the caller gave it. "AbC-_9" is no SHA-256 of the three bytes, so a
    // header computed from the body would fail here.
    EXPECT_EQ(sent[1].header("X-Chunk-SHA256"), "AbC-_9");
    EXPECT_EQ(sent[1].header("X-Velarin-Chat-Binding"), "bind-1");
    EXPECT_EQ(sent[1].body, QByteArray("\x00\x01\x02", 3));
}

// A sealed chunk is at most 768 KiB of plaintext plus its nonce and tag; a longer answer is cut off.
TEST_F(LiveSessionRequestPathsTest, ChunkDownloadTakesTheLargestSealedChunkAndNoMore) {
    LiveSession& s = signedIn();
    // 786432 bytes of plaintext and 28 of nonce and tag make 786460. A limit that left out the 28
    // would refuse a full chunk.
    constexpr qsizetype kLargestChunk = 768 * 1024 + 12 + 16;
    fake.enqueue("GET", "/mobile/chat/media/blobs/*", Response::json(200, QByteArray(kLargestChunk, 'c')));
    auto largest = run(s.chatDownloadChunk(kBlob, 0));
    ASSERT_TRUE(largest.ok()) << errorText<VelarinError>(largest).toStdString();
    EXPECT_EQ(largest.value->size(), kLargestChunk);

    fake.enqueue("GET", "/mobile/chat/media/blobs/*",
                 Response::json(200, QByteArray(kLargestChunk + 1, 'c')));
    // One byte over the limit ends as a lost connection, so the caller gets no shortened body that
    // it could take for a whole chunk.
    auto tooLong = run(s.chatDownloadChunk(kBlob, 1));
    ASSERT_TRUE(tooLong.errorAs<UrlError>()) << errorText<VelarinError>(tooLong).toStdString();
    EXPECT_TRUE(tooLong.errorAs<UrlError>()->isConnectionLost());
}

// The requests run one after another, so their order in the recorded list is the order of the
// calls: 0 and 2 go without a body, 1 and 3 with one. No binding has been set, so the header must
// be absent and not sent empty.
TEST_F(LiveSessionRequestPathsTest, JsonRequestsSetContentTypeOnlyWithABodyAndNoBindingWithoutOne) {
    LiveSession& s = signedIn();
    fake.on("GET", "/mobile/*", Response::json(200, "{}"));
    fake.on("POST", "/mobile/*", Response::json(200, "{}"));
    ASSERT_TRUE(run(s.chatJSON(QStringLiteral("/mobile/chat/a"))).ok());
    ASSERT_TRUE(run(s.chatJSON(QStringLiteral("/mobile/chat/b"), "POST", QByteArray(R"({"x":1})"))).ok());
    ASSERT_TRUE(run(s.callsJSON(QStringLiteral("/mobile/calls"), "GET")).ok());
    ASSERT_TRUE(run(s.callsJSON(QStringLiteral("/mobile/calls/start"), "POST", QByteArray("{}"))).ok());

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_FALSE(sent[0].hasHeader("Content-Type"));
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].body, R"({"x":1})");
    EXPECT_FALSE(sent[2].hasHeader("Content-Type"));
    EXPECT_EQ(sent[3].header("Content-Type"), "application/json");
    for (const auto& request : sent) {
        EXPECT_FALSE(request.hasHeader("X-Velarin-Chat-Binding"));
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    }
}

// A token alone is not enough: make() gives a session without account data, and the peer adds just
// the token. Both paths then end as a cancellation, not as an error to show, and before any
// request.
TEST_F(LiveSessionRequestPathsTest, WithoutAccountDataNothingIsSent) {
    LiveSession& s = make();
    Peer::setToken(s, QStringLiteral("tok-1"));
    auto chatResult = run(s.chatJSON(QStringLiteral("/mobile/chat/a")));
    auto callResult = run(s.callsJSON(QStringLiteral("/mobile/calls"), "GET"));
    EXPECT_TRUE(chatResult.errorAs<CancellationError>());
    EXPECT_TRUE(callResult.errorAs<CancellationError>());
    EXPECT_EQ(fake.requestCount(), 0);
}

// --- 401 ----------------------------------------------------------------------------------------

TEST_F(LiveSessionRequestPathsTest, UnauthorizedAnswerEndsTheSession) {
    LiveSession& s = signedIn();
    Peer::setChatBinding(s, QStringLiteral("bind-1"));
    // This body would come out as "Занято" in the call error table. For a 401 its code and text
    // are ignored in favour of the session's own message.
    fake.on("GET", "/mobile/calls", Response::json(401, kCodeAndMessage));
    auto result = run(s.callsJSON(QStringLiteral("/mobile/calls"), "GET"));
    EXPECT_EQ(errorText<LiveError>(result), "Сессия завершилась. Войдите снова с passkey.");
    // The end has to reach the chat binding and the token store as well as the session in memory.
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(s.chatBinding().has_value());
    EXPECT_FALSE(store->token().has_value());
}

// The 401 answers a request sent with tok-1, but the session holds tok-2 by the time it comes.
// Ending the session would sign out one that the answer says nothing about, so the caller gets a
// cancellation and the session stays as it was.
TEST_F(LiveSessionRequestPathsTest, UnauthorizedAnswerAfterTheSessionWasReplacedOnlyCancels) {
    LiveSession& s = signedIn();
    auto held = fake.hold("GET", "/mobile/chat/inbox");
    auto pending = start(s.chatJSON(QStringLiteral("/mobile/chat/inbox")));
    // The token may change only after the request has left. Changed earlier, the request would
    // carry tok-2, and the 401 would then concern the current session.
    ASSERT_TRUE(held.waitForArrival());
    Peer::setToken(s, QStringLiteral("tok-2"));
    held.release(Response::json(401, "{}"));
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_TRUE(s.hasSession());
    EXPECT_TRUE(s.snapshot().has_value());
    EXPECT_EQ(store->token(), "tok-1"); // nothing removed
}

// --- the one re-send ----------------------------------------------------------------------------

enum class Loss { TimedOut, Dropped, ServiceUnavailable };

struct ResendCase {
    const char* name;
    const char* method;
    // May include a query, which ChatResendTest strips for the route but leaves in the request.
    const char* path;
    Loss loss;
    // Counts the first send too: 2 means one repeat, 1 means none.
    int expectedRequests;
};

void PrintTo(const ResendCase& row, std::ostream* out) {
    *out << row.name;
}

class ChatResendTest : public LiveSessionRequestPathsTest,
                       public ::testing::WithParamInterface<ResendCase> {};

// The first send is held and then lost in the way the row names, while a success waits for a
// second one. That success can be reached only by a re-send, so the outcome itself tells whether
// there was one.
TEST_P(ChatResendTest, OnlyALostMessagePostIsSentOnceMore) {
    const ResendCase& c = GetParam();
    LiveSession& s = signedIn();
    const QString target = QString::fromUtf8(c.path);
    // Routes are matched without the query: "/mobile/chat/messages?draft=1" is held as
    // "/mobile/chat/messages", while target keeps the whole text.
    const QByteArray routePath = QByteArray(c.path).split('?').first();
    std::optional<QByteArray> body;
    if (QByteArray(c.method) == "POST") {
        body = QByteArray(R"({"id":"m1"})");
    }

    auto first = fake.hold(c.method, routePath);
    // Queued behind the hold, so the first request is held and a repeat gets this answer.
    fake.enqueue(c.method, routePath, Response::json(200, R"({"stored":true})"));
    auto pending = start(s.chatJSON(target, c.method, body));
    ASSERT_TRUE(first.waitForArrival());
    switch (c.loss) {
    case Loss::TimedOut:
        // The test moves the clock itself, so the request times out without a real minute of
        // waiting.
        clock.advance(60s);
        break;
    case Loss::Dropped:
        first.drop();
        break;
    case Loss::ServiceUnavailable:
        first.release(Response::json(503, {}));
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));

    const auto sent = fake.requestsTo(routePath);
    EXPECT_EQ(sent.size(), c.expectedRequests);
    if (c.expectedRequests == 2) {
        ASSERT_TRUE(pending->ok()) << errorText<VelarinError>(*pending).toStdString();
        EXPECT_EQ(*pending->value, R"({"stored":true})");
        // The repeat must carry the same message id, m1, and the same set of headers. Header
        // values are not compared.
        EXPECT_EQ(sent[1].body, sent[0].body);
        EXPECT_EQ(sent[1].headerNames(), sent[0].headerNames());
    } else if (c.loss == Loss::ServiceUnavailable) {
        // A 503 is an answer, so the post was not lost; it is reported as it stands and not
        // repeated.
        ASSERT_TRUE(pending->errorAs<LiveHTTPError>());
        EXPECT_EQ(pending->errorAs<LiveHTTPError>()->status(), 503);
    } else {
        ASSERT_TRUE(pending->errorAs<UrlError>());
    }
}

// Only a POST to exactly /mobile/chat/messages is repeated. A query, another method or a longer
// path each rules it out, even when the connection is lost in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatResendTest,
    ::testing::Values(ResendCase{"TimedOutPost", "POST", "/mobile/chat/messages", Loss::TimedOut, 2},
                      ResendCase{"DroppedPost", "POST", "/mobile/chat/messages", Loss::Dropped, 2},
                      ResendCase{"PostWithQuery", "POST", "/mobile/chat/messages?draft=1", Loss::TimedOut, 1},
                      ResendCase{"TimedOutGet", "GET", "/mobile/chat/messages", Loss::TimedOut, 1},
                      ResendCase{"OtherPath", "POST", "/mobile/chat/messages/m1/read", Loss::Dropped, 1},
                      ResendCase{"ServiceUnavailablePost", "POST", "/mobile/chat/messages",
                                 Loss::ServiceUnavailable, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Method, path and kind of loss match the DroppedPost row, which is sent twice. The sign-out in
// between is the only difference, and it must turn the repeat into a cancellation.
TEST_F(LiveSessionRequestPathsTest, LostMessagePostIsNotSentAgainOnceTheSessionEnded) {
    LiveSession& s = signedIn();
    auto first = fake.hold("POST", "/mobile/chat/messages");
    auto pending = start(s.chatJSON(QStringLiteral("/mobile/chat/messages"), "POST", QByteArray("{}")));
    ASSERT_TRUE(first.waitForArrival());
    // Must be complete before the drop, because the drop is the moment at which the session
    // decides whether to send again.
    ASSERT_TRUE(run(s.logout()).ok());
    first.drop();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_EQ(fake.requestsTo("/mobile/chat/messages").size(), 1);
}

} // namespace
