/*
 * Drives an in-process fake HTTP service over real loopback sockets, mostly with a
 * QNetworkAccessManager as the client. A test first scripts the fake with a queued, held, streamed
 * or raw answer, then sends a request whose URL has been rewritten from the origin to the fake,
 * and waits on conditions until the reply or the fake reaches the expected state. Scripts have to
 * be in place before the request goes out, because a request with no script gets a default answer
 * straight away. The last test checks the URL rewriting alone, with no service running.
 */
#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/DevelopmentNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <memory>

using namespace testing_support;

namespace {

// The .invalid top-level domain is reserved and never resolves, so a request that missed the
// rewriting would fail instead of reaching a real host.
const QUrl kOrigin(QStringLiteral("https://velarin.invalid"));

class DevelopmentServiceTest : public ::testing::Test {
protected:
    // Returns before anything has been sent; the caller owns the reply and has to wait on it. The
    // path is appended to the origin as text, so it starts with a slash and may carry an already
    // encoded query.
    std::unique_ptr<QNetworkReply> send(const QByteArray& method, const QString& path,
                                        const QList<HttpHeader>& headers = {}, const QByteArray& body = {}) {
        // Routed and marked as the product's session routes and marks its requests.
        QNetworkRequest request(network.rewritten(QUrl(kOrigin.toString() + path)));
        // The number is set once per call, so a copy resent by the HTTP layer carries the same
        // number, while a new call carries the next one.
        request.setRawHeader(DevelopmentService::kClientRequestHeader, QByteArray::number(++m_serial));
        // Qt 6 follows redirects by default; without this a scripted 302 would send the client on
        // to its Location.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& header : headers) {
            request.setRawHeader(header.name, header.value);
        }
        return std::unique_ptr<QNetworkReply>(manager.sendCustomRequest(request, method, body));
    }

    // True says only that the reply ended, which includes ending in an error, so callers check the
    // status or error separately.
    static bool finish(QNetworkReply& reply) {
        return waitUntil([&] { return reply.isFinished(); });
    }

    // Gives 0 when no status line was received, since an invalid attribute converts to 0.
    static int status(const QNetworkReply& reply) {
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Declaration order matters: the network is built from the fake, and destruction runs in
    // reverse, so the manager and its connections go before the service they talk to.
    DevelopmentService fake;
    DevelopmentNetwork network{kOrigin, fake};
    QNetworkAccessManager manager;

private:
    quint64 m_serial = 0;
};

TEST_F(DevelopmentServiceTest, ScriptedRedirectIsReturnedAsItselfWhenRedirectsAreManual) {
    fake.enqueue("GET", "/mobile/data",
                 Response::redirect(302, "https://elsewhere.invalid/login", R"({"error":"moved"})"));
    const auto reply = send("GET", "/mobile/data");
    ASSERT_TRUE(finish(*reply));

    EXPECT_EQ(status(*reply), 302);
    EXPECT_EQ(reply->rawHeader("Location"), "https://elsewhere.invalid/login");
    EXPECT_EQ(reply->readAll(), R"({"error":"moved"})");
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(DevelopmentServiceTest, HeldRequestIsAnsweredOnlyWhenReleased) {
    auto held = fake.hold("GET", "/mobile/data");
    const auto reply = send("GET", "/mobile/data");
    // Sending only starts the request; the checks on the held request make sense once the fake has
    // received it.
    ASSERT_TRUE(held.waitForArrival());

    EXPECT_TRUE(fake.isHeld());
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(held.request().path, "/mobile/data");

    // 201 differs from the 200 this path gives by default, so the status proves that the released
    // answer was the one delivered.
    held.release(Response::json(201, R"({"ok":true})"));
    ASSERT_TRUE(finish(*reply));
    EXPECT_FALSE(fake.isHeld());
    EXPECT_EQ(status(*reply), 201);
    EXPECT_EQ(reply->readAll(), R"({"ok":true})");
}

TEST_F(DevelopmentServiceTest, HeldRequestNoticesWhenTheClientGivesUp) {
    auto held = fake.hold("GET", "/mobile/data");
    const auto reply = send("GET", "/mobile/data");
    ASSERT_TRUE(held.waitForArrival());

    reply->abort();
    // The abort happens on the client's side; the fake learns of it only when its socket reports
    // the close, so this has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return held.isClientGone(); }));
    EXPECT_FALSE(fake.isHeld());
    held.release(); // a late answer goes nowhere
}

struct DropCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Chooses how the connection is lost: true drops a request that has already arrived and is
    // being held, false scripts the drop in advance.
    bool viaHold;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const DropCase& row, std::ostream* out) {
    *out << row.name;
}

class DevelopmentServiceDropTest : public DevelopmentServiceTest,
                                   public ::testing::WithParamInterface<DropCase> {};

// The HTTP layer resends a request whose connection closed without an answer; those resends must
// not reach the next script, or a drop would look like a success.
TEST_P(DevelopmentServiceDropTest, DroppedRequestFailsAsALostConnectionAndLeavesLaterScriptsAlone) {
    std::optional<HeldRequest> held;
    if (GetParam().viaHold) {
        held = fake.hold("POST", "/mobile/logout");
    } else {
        fake.enqueue("POST", "/mobile/logout", Response::drop());
    }
    const auto reply = send("POST", "/mobile/logout", {}, "{}");
    if (held) {
        ASSERT_TRUE(held->waitForArrival());
        held->drop();
    }
    ASSERT_TRUE(finish(*reply));

    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    // Checks the attribute itself, because a missing status has to be told apart from a received
    // one.
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    // Resent copies count as the one request they repeat, so the record holds a single entry.
    EXPECT_EQ(fake.requestsTo("/mobile/logout").size(), 1);

    // A new call has a new number, so it is a request of its own: it gets the default 200 and
    // raises the record from 1 to 2.
    const auto next = send("POST", "/mobile/logout", {}, "{}");
    ASSERT_TRUE(finish(*next));
    EXPECT_EQ(status(*next), 200);
    EXPECT_EQ(fake.requestsTo("/mobile/logout").size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Drops, DevelopmentServiceDropTest,
                         ::testing::Values(DropCase{"Scripted", false}, DropCase{"Held", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopmentServiceTest, RecordsHeadersInOrderWithTheirCaseQueryAsSentAndBody) {
    const auto reply = send(
        "POST", "/mobile/realtime/events?device_id=AbC&cursor=7&note=a%20b%3Fc",
        {{"Authorization", "Bearer t1"}, {"x-velarin-chat-binding", "b1"}, {"Accept", "text/event-stream"}},
        R"({"k":1})");
    ASSERT_TRUE(finish(*reply));

    ASSERT_EQ(fake.requestCount(), 1);
    // The path has no script and no default, yet the request is recorded in full and then answered
    // with 404.
    const auto request = fake.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/mobile/realtime/events");
    EXPECT_EQ(request.rawQuery, "device_id=AbC&cursor=7&note=a%20b%3Fc");
    // The raw query stays as sent while a single item is decoded: a%20b%3Fc becomes "a b?c".
    EXPECT_EQ(request.queryItem("note"), QStringLiteral("a b?c"));
    EXPECT_EQ(request.body, R"({"k":1})");

    // The network manager adds headers of its own, so only the three set here are compared, in
    // their relative order.
    QList<QByteArray> ours;
    for (const auto& name : request.headerNames()) {
        if (name == "Authorization" || name == "x-velarin-chat-binding" || name == "Accept") {
            ours.append(name);
        }
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"Authorization", "x-velarin-chat-binding", "Accept"}));
    // Lookup ignores case, although the recorded name keeps the lower case it was sent in.
    EXPECT_EQ(request.header("X-Velarin-Chat-Binding"), "b1");
    EXPECT_FALSE(request.hasHeader(DevelopmentService::kClientRequestHeader));
    EXPECT_EQ(status(*reply), 404);
    EXPECT_EQ(reply->readAll(), R"({"error":"not found"})");
}

TEST_F(DevelopmentServiceTest, SequentialRequestsShareOneKeptAliveConnection) {
    const auto first = send("GET", "/mobile/data");
    // The first reply has to finish before the second request starts; otherwise the manager could
    // open a parallel connection and the count of one would not hold.
    ASSERT_TRUE(finish(*first));
    const auto second = send("POST", "/mobile/logout", {}, "{}");
    ASSERT_TRUE(finish(*second));

    EXPECT_EQ(status(*first), 200);
    EXPECT_EQ(first->readAll(), DevelopmentService::defaultSnapshot());
    EXPECT_EQ(status(*second), 200);
    EXPECT_EQ(second->readAll(), "{}");
    ASSERT_EQ(fake.requestCount(), 2);
    EXPECT_EQ(fake.connectionsAccepted(), 1);
    EXPECT_EQ(fake.requests()[0].connection, fake.requests()[1].connection);
}

TEST_F(DevelopmentServiceTest, OneShotAnswersComeFirstThenThePersistentAnswer) {
    fake.enqueue("GET", "/mobile/data", Response::json(503, R"({"error":"busy"})"));
    // The trailing * also spans slashes: it matches "c1/accept" here. The answer is built from
    // each request, which lets the test see the path that was matched.
    fake.on("GET", "/mobile/calls/*",
            [](const RecordedRequest& request) { return Response::json(200, "\"" + request.path + "\""); });

    const auto failed = send("GET", "/mobile/data");
    ASSERT_TRUE(finish(*failed));
    const auto loaded = send("GET", "/mobile/data");
    ASSERT_TRUE(finish(*loaded));
    const auto call = send("GET", "/mobile/calls/c1/accept");
    ASSERT_TRUE(finish(*call));

    EXPECT_EQ(status(*failed), 503);
    EXPECT_EQ(status(*loaded), 200);
    EXPECT_EQ(loaded->readAll(), DevelopmentService::defaultSnapshot());
    EXPECT_EQ(call->readAll(), "\"/mobile/calls/c1/accept\"");
}

TEST_F(DevelopmentServiceTest, StreamedBodyArrivesPieceByPieceUntilFinished) {
    auto stream = fake.stream("GET", "/mobile/realtime/events",
                              Response{200, {}, {{"Content-Type", "text/event-stream"}}});
    // Written before a client exists; the piece is kept and sent once the request arrives.
    stream.write(": hello\n\n");
    const auto reply = send("GET", "/mobile/realtime/events?device_id=d1");
    ASSERT_TRUE(stream.waitForArrival());
    // The first piece is 9 bytes long and may arrive split, so the test waits for all of it.
    // Reading it empties the buffer, so bytes seen later belong to the second piece.
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() >= 9; }));
    EXPECT_EQ(reply->readAll(), ": hello\n\n");
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("text/event-stream"));
    EXPECT_FALSE(reply->isFinished());

    stream.write("id: 7\nevent: call.updated\ndata: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() > 0; }));
    stream.finish();
    ASSERT_TRUE(finish(*reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->readAll(), "id: 7\nevent: call.updated\ndata: {}\n\n");
}

TEST_F(DevelopmentServiceTest, StreamNoticesWhenTheClientStopsReading) {
    // With this framing the body has no declared end and lasts until the connection closes; here
    // the client closes first.
    auto stream = fake.stream("GET", "/mobile/realtime/events",
                              Response{200, {}, {{"Content-Type", "text/event-stream"}}},
                              StreamedResponse::Framing::CloseDelimited);
    const auto reply = send("GET", "/mobile/realtime/events?device_id=d1");
    ASSERT_TRUE(stream.waitForArrival());

    reply->abort();
    EXPECT_TRUE(stream.waitForClientGone());
}

TEST_F(DevelopmentServiceTest, RawStreamSendsOnlyWhatTheTestWritesAndNoticesTheClientLeave) {
    auto raw = fake.rawStream("GET", "/mobile/data");
    raw.write("HTTP/1.1 203 Written By Hand\r\nX-Raw: 1\r\n");
    const auto reply = send("GET", "/mobile/data");
    ASSERT_TRUE(raw.waitForArrival());
    // Rules out that the bytes are still queued in the fake, so the missing status comes from the
    // unfinished head.
    ASSERT_TRUE(waitUntil([&] { return raw.unsentBytes() == 0; }));
    EXPECT_FALSE(
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()); // the head has not ended

    // Completes the head with its blank line and adds the two body bytes that Content-Length
    // announces.
    raw.write("Content-Length: 2\r\n\r\nok");
    ASSERT_TRUE(finish(*reply));
    EXPECT_EQ(status(*reply), 203);
    EXPECT_EQ(reply->rawHeader("X-Raw"), "1");
    EXPECT_EQ(reply->readAll(), "ok");
    EXPECT_FALSE(reply->hasRawHeader("Content-Type"));
    raw.finish(); // the fake cannot tell where a raw answer ends: its connection carries nothing else

    auto second = fake.rawStream("GET", "/mobile/data");
    const auto abandoned = send("GET", "/mobile/data");
    ASSERT_TRUE(second.waitForArrival());
    abandoned->abort();
    EXPECT_TRUE(second.waitForClientGone());
}

TEST_F(DevelopmentServiceTest, PipelinedRequestsWaitBehindAHeldOne) {
    auto held = fake.hold("GET", "/mobile/data");
    // A plain socket lets the test put two requests into one write, without waiting for the first
    // answer. The write is buffered until the connection is up.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, fake.port());
    socket.write("GET /mobile/data HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /mobile/logout HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(held.waitForArrival());
    ASSERT_TRUE(fake.waitForRequests(1));
    // The second request is already sent, but it is not recorded until the first one has been
    // answered.
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_EQ(socket.bytesAvailable(), 0);

    held.release(Response::json(200, "[1]"));
    ASSERT_TRUE(fake.waitForRequests(2));
    QByteArray received;
    // Each read drains the socket, so the pieces are gathered until the second answer's body,
    // "{}", ends the data.
    ASSERT_TRUE(waitUntil([&] {
        received += socket.readAll();
        return received.endsWith("{}");
    }));
    // The first body must precede the last status line. With only one status line that index would
    // be 0 and the check would fail.
    EXPECT_LT(received.indexOf("[1]"), received.lastIndexOf("HTTP/1.1 200"));
    EXPECT_EQ(fake.requests()[1].body, "{}");
}

TEST(DevelopmentNetworkTest, SendsOnlyTheOriginToTheFakeAndKeepsTheTargetAsBuilt) {
    DevelopmentNetwork network(kOrigin, quint16(4567));
    const QUrl ours(QStringLiteral("https://velarin.invalid/mobile/x?a=%3F&b=c%20d"));
    // Compared in encoded form, because decoding %3F or %20 would change the target that is sent.
    EXPECT_EQ(network.rewritten(ours).toEncoded(), "http://127.0.0.1:4567/mobile/x?a=%3F&b=c%20d");

    // Each URL departs from the origin in one respect: a longer host, the scheme, the port, or
    // another host. All must come back unchanged.
    for (const auto* other : {"https://velarin.invalid.example/mobile/x", "http://velarin.invalid/mobile/x",
                              "https://velarin.invalid:8443/mobile/x", "https://other.invalid/mobile/x"}) {
        const QUrl url(QString::fromLatin1(other));
        EXPECT_EQ(network.rewritten(url), url) << other;
    }
}

} // namespace
