/*
 * Runs LiveSession::callsSSE against a fake HTTP server and checks which event, failure or request
 * comes out. The table-driven part feeds the head and pieces of a StreamCase through a
 * StreamedResponse, ends the connection or leaves it open, and compares the pending result with
 * the outcome the row names. The remaining tests cover the headers sent, the paths refused up
 * front, and what a read gives when it is cancelled or its session ends or changes. Answers are
 * registered with `fake` before the call starts, and tests that interrupt a half-sent event first
 * wait for the request and call settle().
 */
#include "ChatSessionFixture.h"

#include "live/CallEventStreamParser.h"
#include "net/HttpStream.h"

#include <QCoreApplication>

#include <ostream>

using namespace std::chrono_literals;
using testing_support::EventStreamScript;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::StreamedResponse;
using testing_support::waitUntil;

namespace {

// The query is part of what makes this path acceptable: the same path without one is refused in a
// test below. The fake server is given only kRoute, and the target it records is compared with
// this whole string.
const QString kPath =
    QStringLiteral("/mobile/realtime/events?device_id=6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f&cursor=41");
const QByteArray kRoute = "/mobile/realtime/events";

class LiveSessionCallEventsTest : public ChatSessionFixture {
protected:
    // Lets the client take what was written before more is written.
    static void settle() {
        // Five passes of at most 5 ms each keep the wait to about 25 ms. Nothing is checked here,
        // because a piece that completes no event leaves no result to wait for.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
};

// --- answers ------------------------------------------------------------------------------------

enum class End { Open, Finish, Drop };

// One server answer and the outcome expected from it. The test looks at `event`, `liveError`,
// `httpStatus` and `connectionLost` in that order and checks the first one set, so a row should
// set exactly one. With none set, no result would be compared at all.
struct StreamCase {
    const char* name;
    Response head;
    // Each entry is written on its own with settle() after it, so the cuts between entries are
    // where the client sees the data split.
    QList<QByteArray> pieces;
    // Open leaves the server side connected, so the result has to come from the bytes already
    // written. Finish ends the body normally.
    End end;
    std::optional<CallServerSentEvent> event;
    const char* liveError = nullptr; // LiveError text
    std::optional<int> httpStatus;   // LiveHTTPError with this status and `httpMessage`, no code
    const char* httpMessage = nullptr;
    bool connectionLost = false; // UrlError with the connection-lost code
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const StreamCase& row, std::ostream* out) {
    *out << row.name;
}

CallServerSentEvent streamEvent(const char* id, const char* name, const QByteArray& data) {
    return CallServerSentEvent{QString::fromUtf8(id), QString::fromUtf8(name), data};
}

// The comment line comes first on purpose: rows using this script also show that a comment ahead
// of an event does not become part of it.
const QByteArray kCallEvent = EventStreamScript()
                                  .comment(" hello")
                                  .event("42", "call.updated", R"({"call_id":"c1","state":"ringing"})")
                                  .bytes();

class CallEventStreamAnswerTest : public LiveSessionCallEventsTest,
                                  public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CallEventStreamAnswerTest, AnswerGivesItsEventOrFailure) {
    const StreamCase& c = GetParam();
    LiveSession& s = signedIn();
    // The answer is registered before the call starts, so the request finds it, and the pieces
    // wait until the request has arrived. Written earlier, they could be joined into one read and
    // lose the cuts a row is about.
    StreamedResponse stream = fake.stream("GET", kRoute, c.head);
    auto pending = start(s.callsSSE(kPath, QStringLiteral("41")));
    ASSERT_TRUE(stream.waitForArrival());
    for (const QByteArray& piece : c.pieces) {
        stream.write(piece);
        settle();
    }
    // With End::Open neither branch runs, so the wait below succeeds only if the client finishes
    // by itself.
    if (c.end == End::Finish) {
        stream.finish();
    } else if (c.end == End::Drop) {
        stream.drop();
    }
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));

    if (c.event) {
        ASSERT_TRUE(pending->ok()) << errorText<VelarinError>(*pending).toStdString();
        EXPECT_EQ(*pending->value, *c.event);
    } else if (c.liveError) {
        EXPECT_EQ(errorText<LiveError>(*pending), QString::fromUtf8(c.liveError));
    } else if (c.httpStatus) {
        const LiveHTTPError* e = pending->errorAs<LiveHTTPError>();
        ASSERT_TRUE(e) << errorText<VelarinError>(*pending).toStdString();
        EXPECT_EQ(e->status(), *c.httpStatus);
        // This holds for the conflict rows too: a body with the code invalid_state still gives an
        // error without a code, so the server's code does not reach the caller by this path.
        EXPECT_FALSE(e->code().has_value());
        EXPECT_EQ(e->message(), QString::fromUtf8(c.httpMessage));
    } else if (c.connectionLost) {
        // The rows of this kind have a 200 head and a normal end of body, so even an orderly end
        // before a complete event counts as a lost connection.
        const UrlError* e = pending->errorAs<UrlError>();
        ASSERT_TRUE(e) << errorText<VelarinError>(*pending).toStdString();
        EXPECT_TRUE(e->isConnectionLost());
    }
    // Whatever the outcome, the client does not stay on a stream the server keeps open.
    if (c.end == End::Open) {
        EXPECT_TRUE(stream.waitForClientGone());
    }
    // No row answers 401, so neither a refused stream nor a lost one may end the session.
    EXPECT_TRUE(s.hasSession());
}

Response head(const QByteArray& contentType, int status = 200) {
    return EventStreamScript::head(contentType, status);
}

// `latest` goes in unquoted, so the table can try number forms as they stand:
// conflict("cursor_expired", "42") gives {"error":{"code":"cursor_expired","latest_cursor":42}}.
// An empty `latest` leaves the field out altogether.
QByteArray conflict(const QByteArray& code, const QByteArray& latest) {
    return R"({"error":{"code":")" + code + '"' + (latest.isEmpty() ? "" : ",\"latest_cursor\":" + latest) +
           "}}";
}

// A 409 body of exactly `size` bytes (JSON padded with spaces).
QByteArray padded(const QByteArray& json, qsizetype size) {
    // `size` must be at least the length of `json`. Spaces after the closing brace are legal JSON,
    // so a body at the limit still parses and its length alone decides the outcome.
    return json + QByteArray(size - json.size(), ' ');
}

// Rows with this head must write their body through deflated(), since the client decodes what it
// receives before it looks for lines.
Response compressedHead() {
    return head("text/event-stream").withHeader("Content-Encoding", "deflate");
}

// `data` as "deflate" (zlib) data: Qt's own compression less its length prefix.
QByteArray deflated(const QByteArray& data) {
    // The prefix is 4 bytes long. What is left keeps the zlib header and checksum, which is the
    // format HTTP means by "deflate". Level 9 packs a long run of one byte about a thousand to
    // one, so 16 MiB of 'x' travel as some kilobytes.
    return qCompress(data, 9).mid(4);
}

// Comment lines of at least `size` bytes in all, as a server keeping an idle stream alive sends.
QByteArray keepAlives(qsizetype size) {
    // Only whole lines of 13 bytes are added, so the result can overshoot: asking for 20 bytes
    // gives 26. Ending on a newline lets an event be appended and still begin on its own line.
    QByteArray out;
    while (out.size() < size) {
        out += ": keep-alive\n";
    }
    return out;
}

// Expected both for too much data and for a line that is too long. Two data lines are joined by a
// newline, so 65536 bytes and a second line "y" make 65538 and fail, while 65536 alone pass. The
// bound on a line must lie above the one on data: a line of 65542 bytes, "data: " included, is
// accepted, while 120006 bytes without a line end are not.
const char* const kTooLargeEvent = "Событие звонка превышает допустимый размер.";
// The limit counts the whole body, padding included: 65536 bytes are still parsed and 65537 give
// this text, although the JSON inside is the same and holds a usable cursor.
const char* const kTooLargeConflict = "Ответ realtime-сервера превышает допустимый размер.";
// The common answer to a 409 that yields no reset event. It covers another code, a body that is
// not valid JSON, and an expired cursor whose latest_cursor is missing, negative, fractional or
// too large.
const char* const kCursorRefused = "Realtime cursor отклонён сервером.";

// A 409 becomes a realtime.reset event when its code is cursor_expired and latest_cursor fits an
// unsigned 64-bit integer: 18446744073709551615 becomes the event's id, while one more is refused.
// A parser that went through a double could not tell these two apart. The number must also be
// written as an integer, so 42.0 fails though its value is whole. In the row cut after each
// carriage return, a lone \r ends a line, and the last piece is the blank line that completes the
// event.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallEventStreamAnswerTest,
    ::testing::Values(
        StreamCase{"FirstEventThenTheConnectionIsDropped",
                   head("text/event-stream"),
                   {kCallEvent},
                   End::Open,
                   streamEvent("42", "call.updated", R"({"call_id":"c1","state":"ringing"})")},
        StreamCase{"PiecesCutAtEveryByte", head("text/event-stream"),
                   [] {
                       // With CRLF line ends, each \r is settled before its \n arrives. A reader
                       // that ends the line at \r has to swallow the \n that follows, or it would
                       // see an extra blank line and close the event early. The data holds a
                       // newline as well, which has to survive the byte-wise delivery.
                       QList<QByteArray> bytes;
                       const QByteArray all = EventStreamScript("\r\n").event("7", "e", "a\nb").bytes();
                       for (const char byte : all) {
                           bytes.append(QByteArray(1, byte));
                       }
                       return bytes;
                   }(),
                   End::Open, streamEvent("7", "e", "a\nb")},
        StreamCase{"CarriageReturnsAcrossPieces",
                   head("text/event-stream"),
                   {"id: 1\r", "event: e\r", "data: d\r", "\r"},
                   End::Open,
                   streamEvent("1", "e", "d")},
        StreamCase{"ContentTypeInOtherCaseWithCharset",
                   head("Text/Event-Stream; charset=utf-8"),
                   {kCallEvent},
                   End::Open,
                   streamEvent("42", "call.updated", R"({"call_id":"c1","state":"ringing"})")},
        StreamCase{"JsonContentTypeRefused",
                   head("application/json"),
                   {"{}"},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   200,
                   "Не удалось открыть поток звонков."},
        StreamCase{"NotFound",
                   head("text/event-stream", 404),
                   {},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   404,
                   "Не удалось открыть поток звонков."},
        StreamCase{"ServiceUnavailable",
                   head("text/event-stream", 503),
                   {},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   503,
                   "Сервер звонков временно недоступен."},
        StreamCase{"EndsInsideAnEvent",
                   head("text/event-stream"),
                   {"id: 1\nevent: e\ndata: d\n"},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   std::nullopt,
                   nullptr,
                   true},
        StreamCase{"EndsWithoutAnyEvent",
                   head("text/event-stream"),
                   {": only a comment\n"},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   std::nullopt,
                   nullptr,
                   true},
        StreamCase{"DataAtTheLimit",
                   head("text/event-stream"),
                   {"id: 1\nevent: e\n", "data: " + QByteArray(65536, 'x') + "\n", "\n"},
                   End::Open,
                   streamEvent("1", "e", QByteArray(65536, 'x'))},
        StreamCase{"DataOverTheLimit",
                   head("text/event-stream"),
                   {"id: 1\nevent: e\n", "data: " + QByteArray(65536, 'x') + "\n", "data: y\n\n"},
                   End::Open,
                   std::nullopt,
                   kTooLargeEvent},
        // A line the server never ends fails once it passes the bound, not when memory runs out.
        StreamCase{"EndlessLine",
                   head("text/event-stream"),
                   {"data: ", QByteArray(40000, 'x'), QByteArray(40000, 'x'), QByteArray(40000, 'x')},
                   End::Open,
                   std::nullopt,
                   kTooLargeEvent},
        // A compressed backlog decodes past one read of the stream: it is read on, not refused.
        StreamCase{"CompressedBacklogReachesItsEventPastOneRead",
                   compressedHead(),
                   {deflated(keepAlives(3 * HttpStream::kMaxPieceBytes) + kCallEvent)},
                   End::Open,
                   streamEvent("42", "call.updated", R"({"call_id":"c1","state":"ringing"})")},
        // A small compressed body that expands into one endless line ends at the line bound.
        StreamCase{"CompressedEndlessLine",
                   compressedHead(),
                   {deflated("data: " + QByteArray(16 * 1024 * 1024, 'x'))},
                   End::Open,
                   std::nullopt,
                   kTooLargeEvent},
        StreamCase{"CursorExpired",
                   head("application/json", 409),
                   {conflict("cursor_expired", "42")},
                   End::Finish,
                   streamEvent("42", "realtime.reset", "{}")},
        StreamCase{"CursorExpiredBodyAtTheLimit",
                   head("application/json", 409),
                   {padded(conflict("cursor_expired", "7"), 65536)},
                   End::Finish,
                   streamEvent("7", "realtime.reset", "{}")},
        StreamCase{"CursorExpiredAtTheLargestUnsignedCursor",
                   head("application/json", 409),
                   {conflict("cursor_expired", "18446744073709551615")},
                   End::Finish,
                   streamEvent("18446744073709551615", "realtime.reset", "{}")},
        StreamCase{"CursorExpiredPastTheUnsignedRange",
                   head("application/json", 409),
                   {conflict("cursor_expired", "18446744073709551616")},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"CursorExpiredWithNegativeCursor",
                   head("application/json", 409),
                   {conflict("cursor_expired", "-1")},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"CursorExpiredWithFractionalCursor",
                   head("application/json", 409),
                   {conflict("cursor_expired", "42.0")},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"CursorExpiredWithoutLatestCursor",
                   head("application/json", 409),
                   {conflict("cursor_expired", {})},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"OtherConflictCode",
                   head("application/json", 409),
                   {conflict("invalid_state", "42")},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"ConflictBodyNotJson",
                   head("application/json", 409),
                   {"<html>"},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        // JSON has no raw control characters inside a string: such a body is not the expired cursor.
        StreamCase{"ConflictBodyWithARawTabInAString",
                   head("application/json", 409),
                   {"{\"error\":{\"code\":\"cursor_expired\",\"latest_cursor\":42,\"message\":\"a\tb\"}}"},
                   End::Finish,
                   std::nullopt,
                   nullptr,
                   409,
                   kCursorRefused},
        StreamCase{"ConflictBodyOverTheLimit",
                   head("application/json", 409),
                   {padded(conflict("cursor_expired", "7"), 65537)},
                   End::Finish,
                   std::nullopt,
                   kTooLargeConflict}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the request --------------------------------------------------------------------------------

TEST_F(LiveSessionCallEventsTest, RequestCarriesTokenBindingCursorAndStreamHeaders) {
    LiveSession& s = signedIn();
    // The binding is set directly, so the test needs no unlock and the expected header value is
    // fixed.
    Peer::setChatBinding(s, QStringLiteral("bind-1"));
    // An empty cursor and no cursor are different cases: the first sends Last-Event-ID with
    // nothing in it, the second sends no such header.
    for (const std::optional<QString>& lastEventID :
         {std::optional(QStringLiteral("41")), std::optional(QString()), std::optional<QString>()}) {
        // Each pass has its own stream, and the request read back below belongs to that stream.
        // The event is written ahead of the call, so run() can complete without a further step
        // from the test.
        StreamedResponse stream = fake.stream("GET", kRoute, head("text/event-stream"));
        stream.write(kCallEvent);
        ASSERT_TRUE(run(s.callsSSE(kPath, lastEventID)).ok());
        const auto& sent = stream.request();
        EXPECT_EQ(sent.target, kPath.toUtf8());
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(sent.header("X-Velarin-Chat-Binding"), "bind-1");
        EXPECT_EQ(sent.header("Accept"), "text/event-stream");
        EXPECT_EQ(sent.header("Cache-Control"), "no-cache");
        EXPECT_EQ(sent.header("Last-Event-ID"),
                  lastEventID ? std::optional(lastEventID->toUtf8()) : std::nullopt);
    }
}

TEST_F(LiveSessionCallEventsTest, PathsOutsideTheEventStreamAreRefusedBeforeSending) {
    LiveSession& s = signedIn();
    // In turn: no query, a longer path that merely starts the same, another endpoint, and a query
    // with a bad percent escape and a raw space. The second would slip through a plain prefix
    // check.
    for (const char* path : {"/mobile/realtime/events", "/mobile/realtime/eventsx?a=1", "/mobile/calls?x=1",
                             "/mobile/realtime/events?a=%zz b"}) {
        auto result = run(s.callsSSE(QString::fromUtf8(path), std::nullopt));
        EXPECT_EQ(errorText<LiveError>(result), "Некорректный адрес потока звонков.") << path;
    }
    // A request would carry the bearer token, so the refusal has to come before anything is sent.
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(LiveSessionCallEventsTest, WithoutAccountDataNothingIsSent) {
    // The token is set by hand to show that a token alone is not enough for a read. The call then
    // ends as a cancellation, not as a LiveError.
    LiveSession& s = make();
    Peer::setToken(s, QStringLiteral("tok-1"));
    EXPECT_TRUE(run(s.callsSSE(kPath, std::nullopt)).errorAs<CancellationError>());
    EXPECT_EQ(fake.requestCount(), 0);
}

// The read ends the session; its own failure is then the failure of a stale session, which the
// caller sees as a cancellation, like every other request of the ended session.
TEST_F(LiveSessionCallEventsTest, UnauthorizedAnswerEndsTheSessionQuietly) {
    LiveSession& s = signedIn();
    fake.enqueue("GET", kRoute, Response::json(401, "{}"));
    auto result = run(s.callsSSE(kPath, std::nullopt));
    EXPECT_TRUE(result.errorAs<CancellationError>());
    EXPECT_FALSE(s.hasSession());
    // The stored token has to go too, or the ended session could be picked up again from the
    // store.
    EXPECT_FALSE(store->token().has_value());
}

// --- staleness and cancellation -----------------------------------------------------------------

TEST_F(LiveSessionCallEventsTest, CancelledReadStopsMidStreamAndClosesTheConnection) {
    LiveSession& s = signedIn();
    StreamedResponse stream = fake.stream("GET", kRoute, head("text/event-stream"));
    std::stop_source stop;
    auto pending = start(s.callsSSE(kPath, std::nullopt, stop.get_token()));
    ASSERT_TRUE(stream.waitForArrival());
    // Half an event is settled first, so the reader is in the middle of one when the stop comes.
    stream.write("id: 1\nevent: e\n");
    settle();
    // The rest of the event follows the stop with no event loop pass between them. It would
    // complete event 1, so a reader that put arriving bytes ahead of the stop would return that
    // event and fail the check.
    stop.request_stop();
    stream.write("data: d\n\n");
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_TRUE(stream.waitForClientGone());
    // Cancelling one read leaves the session alone, unlike a 401 or a logout.
    EXPECT_TRUE(s.hasSession());
}

TEST_F(LiveSessionCallEventsTest, ReadOfAnEndedSessionGivesOnlyCancellation) {
    LiveSession& s = signedIn();
    StreamedResponse stream = fake.stream("GET", kRoute, head("text/event-stream"));
    auto pending = start(s.callsSSE(kPath, std::nullopt));
    ASSERT_TRUE(stream.waitForArrival());
    stream.write("id: 1\nevent: e\n");
    settle();
    // The logout finishes while the read still waits on its half event. The bytes written
    // afterwards complete that event, but it belongs to a session that is gone and must not be
    // returned.
    ASSERT_TRUE(run(s.logout()).ok());
    stream.write("data: d\n\n");
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
}

TEST_F(LiveSessionCallEventsTest, UnauthorizedAnswerOfAReplacedSessionGivesOnlyCancellation) {
    LiveSession& s = signedIn();
    auto held = fake.hold("GET", kRoute);
    auto pending = start(s.callsSSE(kPath, std::nullopt));
    ASSERT_TRUE(held.waitForArrival());
    // The held request went out under the old token. Changing the token before the 401 is released
    // makes that answer stale: it says nothing about tok-2, so it must not end the present
    // session, and the caller sees just a cancellation.
    Peer::setToken(s, QStringLiteral("tok-2"));
    held.release(Response::json(401, "{}"));
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_TRUE(s.hasSession());
}

} // namespace
