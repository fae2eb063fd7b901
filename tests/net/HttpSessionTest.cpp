#include "net/HttpSession.h"

#include "HttpSessionFixture.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>

namespace {

class HttpSessionTest : public HttpSessionFixture {};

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
    auto owned = anotherSession();
    auto out = start(owned->send(get("/slow"), {}));
    ASSERT_TRUE(held.waitForArrival());
    owned.reset();
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>());
    EXPECT_EQ(out->errorAs<UrlError>()->code(), UrlError::kCancelledCode);
}

// --- requests that must go out once ---------------------------------------------------------

struct SendOnceCase {
    const char* name;
    QByteArray method;
    QByteArray body;
    bool sendOnce;
    bool reusedConnection; // else the request opens the connection the service closes
};

void PrintTo(const SendOnceCase& row, std::ostream* out) {
    *out << row.name;
}

const SendOnceCase kSendOnceCases[] = {
    {"PostOnAKeptAliveConnection", "POST", R"({"code":"c"})", false, true},
    {"PostOnAFreshConnection", "POST", R"({"code":"c"})", false, false},
    {"PostWithoutABody", "POST", {}, false, true},
    {"PutMarkedSendOnce", "PUT", "chunk", true, true},
};

class HttpSessionSendOnceTest : public HttpSessionTest, public ::testing::WithParamInterface<SendOnceCase> {};

// The service acted and closed the connection without answering: the network layer must not send
// the request again by itself (a one-time code would be spent twice); the caller sees a lost
// connection and decides.
TEST_P(HttpSessionSendOnceTest, ConnectionClosedWithoutAnAnswerIsALostConnectionAndNoResend) {
    const SendOnceCase& row = GetParam();
    if (row.reusedConnection) {
        ASSERT_TRUE(run(http.send(get("/mobile/data"), {})).ok());
    }
    fake.enqueue(row.method, "/once", Response::drop());
    fake.enqueue(row.method, "/once", Response::json(200, R"({"second":true})"));
    HttpSession::Request request = get("/once");
    request.method = row.method;
    request.body = row.body;
    request.sendOnce = row.sendOnce;
    auto out = run(http.send(request, {}));

    ASSERT_TRUE(out.errorAs<UrlError>()) << "came back as a response";
    EXPECT_TRUE(out.errorAs<UrlError>()->isConnectionLost()) << out.errorAs<UrlError>()->code();
    EXPECT_EQ(fake.droppedResends(), 0);
    ASSERT_EQ(fake.requestsTo("/once").size(), 1);
    EXPECT_EQ(fake.requestsTo("/once").first().body, row.body);
    if (row.reusedConnection) {
        EXPECT_EQ(fake.requestsTo("/once").first().connection,
                  fake.requestsTo("/mobile/data").first().connection);
    }
    EXPECT_EQ(http.requestsInFlight(), 0);

    // The session goes on: the next request is answered.
    auto next = run(http.send(request, {}));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value->body, R"({"second":true})");
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpSessionSendOnceTest, ::testing::ValuesIn(kSendOnceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request that may be repeated keeps the network layer's own resend over a kept-alive connection
// the service closed meanwhile. How often the network layer tries again is its own affair (it depends
// on when it sees the close), so only "at least once" is ours to check.
TEST_F(HttpSessionTest, GetOnAClosedKeptAliveConnectionIsSentAgainByTheNetworkLayer) {
    ASSERT_TRUE(run(http.send(get("/mobile/data"), {})).ok());
    fake.enqueue("GET", "/again", Response::drop());
    auto out = run(http.send(get("/again"), {}));
    ASSERT_TRUE(out.errorAs<UrlError>());
    EXPECT_GE(fake.droppedResends(), 1);
}

// --- answers that end badly after their head --------------------------------------------------

// {"ok":true} in gzip.
const QByteArray kGzippedOk("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcf\x56\xb2\x2a\x29"
                            "\x2a\x4d\xad\x05\x00\x90\x5f\xd4\xa7\x0b\x00\x00\x00",
                            31);

struct CutAnswerCase {
    const char* name;
    QByteArray answer; // as it goes on the wire, then the service closes the connection
};

void PrintTo(const CutAnswerCase& row, std::ostream* out) {
    *out << row.name;
}

QByteArray head(const QByteArray& statusLine, const QByteArray& fields) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\n" + fields + "\r\n";
}

const CutAnswerCase kCutAnswers[] = {
    {"SuccessShorterThanItsLength", head("200 OK", "Content-Length: 100\r\n") + R"({"partial)"},
    {"NotFoundShorterThanItsLength", head("404 Not Found", "Content-Length: 100\r\n") + R"({"partial)"},
    {"ChunkedBodyDroppedMidway", head("200 OK", "Transfer-Encoding: chunked\r\n") + "9\r\n" + R"({"partial)"},
    {"GzipBodyThatIsNotGzip",
     head("200 OK", "Content-Encoding: gzip\r\nContent-Length: 11\r\n") + R"({"plain":1})"},
    {"GzipBodyCutShort",
     head("200 OK", "Content-Encoding: gzip\r\nContent-Length: 20\r\n") + kGzippedOk.left(20)},
};

class HttpSessionCutAnswerTest : public HttpSessionTest,
                                 public ::testing::WithParamInterface<CutAnswerCase> {};

// A status that arrived does not make a broken answer a response: the caller would take a partial
// body for the whole, or an error status for the server's verdict.
//
// The answer waits until another request of the session has gone out. Qt's network thread writes a
// request and then, in the same step, looks for answer bytes already there; bytes found then are read
// outside its reading state, and the close that follows ends the reply as complete (a partial body
// with NoError) and sends the request again. Only a service answering within microseconds of the
// request does that (a loopback fake on a busy machine), so the answer here comes after a later
// request, which Qt's thread starts only once that step is over.
TEST_P(HttpSessionCutAnswerTest, AnswerBrokenAfterItsHeadIsALostConnection) {
    auto raw = fake.rawStream("GET", "/cut");
    auto out = start(http.send(get("/cut"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    ASSERT_TRUE(run(http.send(get("/mobile/data"), {})).ok());
    raw.write(GetParam().answer);
    raw.drop();

    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>()) << "came back as a response";
    EXPECT_TRUE(out->errorAs<UrlError>()->isConnectionLost()) << out->errorAs<UrlError>()->code();
    EXPECT_FALSE(out->errorAs<UrlError>()->description().isEmpty());
    EXPECT_EQ(http.requestsInFlight(), 0);
    EXPECT_EQ(fake.requestsTo("/cut").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpSessionCutAnswerTest, ::testing::ValuesIn(kCutAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

struct CompleteAnswerCase {
    const char* name;
    Response answer;
    QByteArray body; // as the caller sees it
};

void PrintTo(const CompleteAnswerCase& row, std::ostream* out) {
    *out << row.name;
}

Response withStatus(int status) {
    return Response::json(status, R"({"error":"x"})");
}

const CompleteAnswerCase kCompleteAnswers[] = {
    {"BadRequest", withStatus(400), R"({"error":"x"})"},
    {"Unauthorized", withStatus(401), R"({"error":"x"})"},
    {"Forbidden", withStatus(403), R"({"error":"x"})"},
    {"NotFound", withStatus(404), R"({"error":"x"})"},
    {"MethodNotAllowed", withStatus(405), R"({"error":"x"})"},
    {"ProxyAuthenticationRequired", withStatus(407), R"({"error":"x"})"},
    {"Conflict", withStatus(409), R"({"error":"x"})"},
    {"Gone", withStatus(410), R"({"error":"x"})"},
    {"Teapot", withStatus(418), R"({"error":"x"})"},
    {"Unprocessable", withStatus(422), R"({"error":"x"})"},
    {"TooManyRequests", withStatus(429), R"({"error":"x"})"},
    {"InternalServerError", withStatus(500), R"({"error":"x"})"},
    {"NotImplemented", withStatus(501), R"({"error":"x"})"},
    {"BadGateway", withStatus(502), R"({"error":"x"})"},
    {"ServiceUnavailable", withStatus(503), R"({"error":"x"})"},
    {"GatewayTimeout", withStatus(504), R"({"error":"x"})"},
    {"NoContent", Response{204, {}, {}}, {}},
    {"GzipBody", Response::json(200, kGzippedOk).withHeader("Content-Encoding", "gzip"), R"({"ok":true})"},
    {"GzipErrorBody", Response::json(404, kGzippedOk).withHeader("Content-Encoding", "gzip"),
     R"({"ok":true})"},
};

class HttpSessionCompleteAnswerTest : public HttpSessionTest,
                                      public ::testing::WithParamInterface<CompleteAnswerCase> {};

// Qt reports error statuses through the reply's error as well; they are answers all the same.
TEST_P(HttpSessionCompleteAnswerTest, CompleteAnswerIsAResponseWhateverItsStatus) {
    fake.enqueue("GET", "/whole", GetParam().answer);
    auto out = run(http.send(get("/whole"), {}));
    ASSERT_TRUE(out.ok()) << (out.errorAs<UrlError>() ? out.errorAs<UrlError>()->code() : 0);
    EXPECT_EQ(out.value->status, GetParam().answer.status);
    EXPECT_EQ(out.value->body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpSessionCompleteAnswerTest, ::testing::ValuesIn(kCompleteAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// --- bounded bodies ----------------------------------------------------------------------------

struct BodyBoundCase {
    const char* name;
    qint64 bodyBytes;
    bool fits;
};

void PrintTo(const BodyBoundCase& row, std::ostream* out) {
    *out << row.name;
}

class HttpSessionBodyBoundTest : public HttpSessionTest,
                                 public ::testing::WithParamInterface<BodyBoundCase> {};

TEST_P(HttpSessionBodyBoundTest, BodyMayReachItsBoundButNotPassIt) {
    fake.enqueue("GET", "/big", Response{200, QByteArray(GetParam().bodyBytes, 'x'), {}});
    auto request = get("/big");
    request.maxBodyBytes = 1000;
    auto out = run(http.send(request, {}));
    if (GetParam().fits) {
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->body.size(), GetParam().bodyBytes);
    } else {
        ASSERT_TRUE(out.errorAs<UrlError>());
        EXPECT_TRUE(out.errorAs<UrlError>()->isConnectionLost());
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, HttpSessionBodyBoundTest,
                         ::testing::Values(BodyBoundCase{"Empty", 0, true},
                                           BodyBoundCase{"AtTheBound", 1000, true},
                                           BodyBoundCase{"OneBytePast", 1001, false},
                                           BodyBoundCase{"FarPast", 3 * 1024 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound holds what the caller would keep: a small compressed body that expands past it fails.
TEST_F(HttpSessionTest, CompressedBodyIsBoundedByWhatItExpandsTo) {
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const QByteArray deflated = qCompress(zeros).mid(4); // zlib data without Qt's length prefix
    fake.on("GET", "/packed", Response{200, deflated, {{"Content-Encoding", "deflate"}}});

    auto request = get("/packed");
    request.maxBodyBytes = 64 * 1024;
    auto bounded = run(http.send(request, {}));
    ASSERT_TRUE(bounded.errorAs<UrlError>());
    EXPECT_TRUE(bounded.errorAs<UrlError>()->isConnectionLost());

    auto whole = run(http.send(get("/packed"), {}));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.value->body, zeros);
    EXPECT_EQ(fake.requests().last().header("Accept-Encoding"), "gzip, deflate");
}

// The server keeps sending, without an end: the failure comes as soon as the bound is passed, not
// when the body or the time-out ends, and the connection is dropped so the sending stops.
TEST_F(HttpSessionTest, BodyGrowingPastItsBoundFailsAtOnceAndDropsTheConnection) {
    auto stream = fake.stream("GET", "/feed", Response{200, {}, {{"Content-Type", "application/json"}}});
    auto request = get("/feed");
    request.maxBodyBytes = 64 * 1024;
    auto out = start(http.send(request, {}));
    ASSERT_TRUE(stream.waitForArrival());
    stream.write(QByteArray(40 * 1024, 'a'));
    ASSERT_TRUE(waitUntil([&] { return stream.unsentBytes() == 0; }));
    EXPECT_FALSE(out->finished);

    for (int i = 0; i < 64 && !out->finished; ++i) {
        stream.write(QByteArray(256 * 1024, 'b'));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>());
    EXPECT_TRUE(out->errorAs<UrlError>()->isConnectionLost());
    EXPECT_TRUE(stream.waitForClientGone());
    EXPECT_EQ(http.requestsInFlight(), 0);
    EXPECT_EQ(clock.sleepers(), 0u); // the time-out went with the request
}

// --- connections of requests that time out or are cancelled ---------------------------------------

struct AbandonCase {
    const char* name;
    bool midBody;   // the head and part of the body have arrived
    bool byTimeout; // else cancelled through the token
};

void PrintTo(const AbandonCase& row, std::ostream* out) {
    *out << row.name;
}

class HttpSessionAbandonTest : public HttpSessionTest, public ::testing::WithParamInterface<AbandonCase> {};

// An abandoned request must not leave its connection open and read: the next request goes out at
// once (only the watchdog bounds the wait here) and the server sees the first client leave.
TEST_P(HttpSessionAbandonTest, AbandonedRequestClosesItsConnectionAndTheNextGoesOutAtOnce) {
    std::optional<HeldRequest> held;
    std::optional<StreamedResponse> stream;
    if (GetParam().midBody) {
        stream = fake.stream("GET", "/slow", Response{200, {}, {{"Content-Type", "application/json"}}});
        stream->write(R"({"partial)");
    } else {
        held = fake.hold("GET", "/slow");
    }
    std::stop_source stop;
    auto first = start(http.send(get("/slow"), stop.get_token()));
    ASSERT_TRUE(held ? held->waitForArrival() : stream->waitForArrival());
    if (GetParam().byTimeout) {
        clock.advance(60s);
    } else {
        stop.request_stop();
    }
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    if (GetParam().byTimeout) {
        ASSERT_TRUE(first->errorAs<UrlError>());
        EXPECT_TRUE(first->errorAs<UrlError>()->isTimeout());
    } else {
        EXPECT_TRUE(first->errorAs<CancellationError>());
    }

    auto second = run(http.send(get("/mobile/data"), {}), 2000);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value->status, 200);
    EXPECT_TRUE(waitUntil([&] { return held ? held->isClientGone() : stream->isClientGone(); }, 2000));
    EXPECT_NE(fake.requestsTo("/mobile/data").first().connection,
              fake.requestsTo("/slow").first().connection);
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpSessionAbandonTest,
                         ::testing::Values(AbandonCase{"TimedOutBeforeItsHead", false, true},
                                           AbandonCase{"CancelledBeforeItsHead", false, false},
                                           AbandonCase{"TimedOutMidBody", true, true},
                                           AbandonCase{"CancelledMidBody", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- heads past every bound --------------------------------------------------------------------

struct OversizedHeadCase {
    const char* name;
    QByteArray head; // written at once; past a bound before it could end
};

void PrintTo(const OversizedHeadCase& row, std::ostream* out) {
    *out << row.name;
}

QByteArray manyFields() {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 0; i < 150; ++i) {
        head += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    }
    return head + "\r\nok";
}

QByteArray headLines(int count) {
    return ("X-More: " + QByteArray(1000, 'm') + "\r\n").repeated(count);
}

const OversizedHeadCase kOversizedHeads[] = {
    {"ManyFields", manyFields()},
    {"HugeField",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Huge: " + QByteArray(1024 * 1024, 'h') + "\r\n\r\nok"},
    {"EndlessHead", "HTTP/1.1 200 OK\r\n" + headLines(128)},
};

class HttpSessionOversizedHeadTest : public HttpSessionTest,
                                     public ::testing::WithParamInterface<OversizedHeadCase> {};

// A head past its bounds fails its request as a lost connection as soon as the bound is passed (no
// time-out needed) and closes that connection; the session's other requests go through meanwhile and
// afterwards.
TEST_P(HttpSessionOversizedHeadTest, HeadPastTheBoundsFailsAtOnceAndOtherRequestsGoThrough) {
    auto raw = fake.rawStream("GET", "/head");
    auto out = start(http.send(get("/head"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write(GetParam().head);

    auto meanwhile = run(http.send(get("/mobile/data"), {}));
    ASSERT_TRUE(meanwhile.ok());
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>());
    EXPECT_TRUE(out->errorAs<UrlError>()->isConnectionLost()) << out->errorAs<UrlError>()->code();
    EXPECT_TRUE(raw.waitForClientGone());
    EXPECT_EQ(clock.sleepers(), 0u); // neither the request's time-out nor the head's bound is left

    auto afterwards = run(http.send(get("/mobile/data"), {}));
    ASSERT_TRUE(afterwards.ok());
    EXPECT_EQ(afterwards.value->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpSessionOversizedHeadTest, ::testing::ValuesIn(kOversizedHeads),
                         [](const auto& info) { return std::string(info.param.name); });

// A header line that keeps coming, faster than it is read, must hold no other request: one sent
// meanwhile and one sent later go through at once, with no time passing, and the held request fails
// at the head's size bound with its connection closed.
TEST_F(HttpSessionTest, HeadThatNeverEndsHoldsNoOtherRequest) {
    auto raw = fake.rawStream("GET", "/head");
    auto held = start(http.send(get("/head"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write("HTTP/1.1 200 OK\r\nX-Endless: ");
    const auto flowing = [&] {
        if (!raw.isClientGone() && raw.unsentBytes() < 64 * 1024) {
            raw.write(QByteArray(64 * 1024, 'v'));
        }
    };
    auto meanwhile = start(http.send(get("/mobile/data"), {}));
    ASSERT_TRUE(waitUntil(
        [&] {
            flowing();
            return meanwhile->finished;
        },
        5000));
    ASSERT_TRUE(meanwhile->ok()) << (meanwhile->errorAs<UrlError>() ? meanwhile->errorAs<UrlError>()->code()
                                                                    : 0);
    EXPECT_EQ(meanwhile->value->status, 200);

    ASSERT_TRUE(waitUntil(
        [&] {
            flowing();
            return held->finished;
        },
        5000));
    ASSERT_TRUE(held->errorAs<UrlError>());
    EXPECT_TRUE(held->errorAs<UrlError>()->isConnectionLost());
    EXPECT_TRUE(raw.waitForClientGone());

    auto later = run(http.send(get("/mobile/data"), {}), 5000);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(fake.requestsTo("/mobile/data").size(), 2);
    EXPECT_EQ(http.requestsInFlight(), 0);
}

} // namespace
