/*
 * Drives a streamed HTTP answer through its life: opening it, reading it piece by piece, and
 * ending it by completion, failure or cancellation. A test scripts the server through `fake`,
 * opens the stream on the session `http`, and reads outcomes that hold bytes, an empty optional
 * for the end of the body, or an error. `run` yields a finished outcome, while `start` yields one
 * to watch with waitUntil, for calls that must be pending while the test acts. Request time-outs
 * follow `clock`, which the tests advance by hand, and requestsInFlight shows whether the session
 * has let go of a stream.
 */
#include "net/HttpStream.h"

#include "HttpSessionFixture.h"

#include "support/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace {

// Shared by the tests, so those that need another header add it to a copy.
const Response kEventStreamHead{200, {}, {{"Content-Type", "text/event-stream"}}};

using Piece = std::optional<QByteArray>;

// `data` in gzip.
QByteArray gzipped(const QByteArray& data) {
    return testing_support::deflated(data, testing_support::kGzipWindow);
}

// Ends the process when the main thread does not come back in time: code spinning on it never
// returns to the event loop, so the loop's own watchdog cannot fire. Wall clock: a watchdog only.
class MainThreadWatchdog {
public:
    // The thread sleeps on the condition variable until it is disarmed or the limit passes. It
    // reads the other members through `this`, so they have to exist before it starts.
    explicit MainThreadWatchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wake-ups and a disarm that comes before the wait
            // begins. The result is false only when the limit passed with the flag still unset.
            if (!m_done.wait_for(lock, limit, [this] { return m_disarmed; })) {
                std::fputs("the main thread did not come back: a hang\n", stderr);
                // A normal exit would run static destructors while the main thread is still
                // spinning. _Exit skips them, and the non-zero status makes the test run fail.
                std::_Exit(1);
            }
        }) {}
    ~MainThreadWatchdog() {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // thread's check of the flag and its sleep, which would leave the join below waiting
            // for the whole limit.
            const std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        // The thread uses the mutex, the condition variable and the flag, so it must be over
        // before they are destroyed.
        m_thread.join();
    }
    // The running thread holds the address of this object, so it may be neither copied nor moved.
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread; // last: starts once the rest is built
};

class HttpStreamTest : public HttpSessionFixture {
protected:
    // Opens GET /events against a streamed answer; fails the test when it does not open.
    std::unique_ptr<HttpStream> openEvents(StreamedResponse& stream, HttpSession::Request request) {
        auto opened = run(http.open(std::move(request), {}));
        EXPECT_TRUE(opened.ok());
        EXPECT_TRUE(stream.hasArrived());
        // EXPECT does not leave the function, so a failed open comes back as null and the callers
        // assert on the pointer before they use it.
        return opened.ok() ? std::move(*opened.value) : nullptr;
    }

    std::unique_ptr<HttpStream> openEvents(StreamedResponse& stream) {
        return openEvents(stream, get("/events"));
    }

    // Null when the error is of another type, so the tests assert on the pointer before they look
    // into it.
    static const UrlError* urlError(const testing_support::OutcomeBase& out) {
        return out.errorAs<UrlError>();
    }
};

TEST_F(HttpStreamTest, HeadComesFirstThenThePiecesAsTheyArriveThenTheEnd) {
    auto stream = fake.stream("GET", "/events", Response(kEventStreamHead).withHeader("X-Stream", "s1"));
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status(), 200);
    // Header names match whatever their case, and a header that is not there reads as empty rather
    // than as an error.
    EXPECT_EQ(opened->header("content-type"), "text/event-stream");
    EXPECT_EQ(opened->header("X-STREAM"), "s1");
    EXPECT_TRUE(opened->header("X-Absent").isEmpty());
    EXPECT_EQ(http.requestsInFlight(), 1);

    // This read starts before any byte is sent and has to wait for one. The second read below
    // finds its bytes already written.
    auto first = start(opened->read({}));
    stream.write("id: 1\n\n");
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    ASSERT_TRUE(first->ok());
    EXPECT_EQ(*first->value, Piece("id: 1\n\n"));

    stream.write("id: 2\n\n");
    auto second = run(opened->read({}));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second.value, Piece("id: 2\n\n"));

    stream.finish();
    auto end = run(opened->read({}));
    ASSERT_TRUE(end.ok());
    // The end is an empty optional, which differs from a piece that holds an empty array. The
    // request counts as in flight until the reader has got this far.
    EXPECT_EQ(*end.value, Piece());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpStreamTest, EachWaitForBytesHasTheTimeOutAsItsIdleLimit) {
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto request = get("/events");
    request.timeout = 30s;
    auto opened = openEvents(stream, request);
    ASSERT_TRUE(opened);

    auto first = start(opened->read({}));
    // One second short of the 30 s limit, so the byte arrives while the first read is still
    // waiting.
    clock.advance(29s);
    stream.write("a");
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    ASSERT_TRUE(first->ok());

    // The arrival restarted the limit: a full 30 s again before the next wait gives up.
    auto second = start(opened->read({}));
    clock.advance(29s);
    // By now 58 s have passed since the first read began, far more than 30 s. The stream lives on
    // because the limit covers one wait and not the whole body.
    EXPECT_FALSE(second->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return second->finished; }));
    ASSERT_TRUE(urlError(*second));
    EXPECT_TRUE(urlError(*second)->isTimeout());
    // A read that times out ends the stream as well: the connection is closed and the session no
    // longer counts the request.
    EXPECT_TRUE(stream.waitForClientGone());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpStreamTest, BodyCutMidwayIsALostConnectionAfterWhatHadArrived) {
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    stream.write("id: 1\n\n");
    auto first = run(opened->read({}));
    ASSERT_TRUE(first.ok());

    stream.write("id: 2\ndata: {\"cut");
    // The connection goes away without the proper end of the body, which is what tells this case
    // from finish().
    stream.drop();
    QByteArray rest;
    std::optional<Outcome<Piece>> last;
    // What was written before the cut may come in several pieces or not at all, so a few reads are
    // allowed before the error. If all four returned bytes, `last` would hold no error and the
    // assertion after the loop would fail.
    for (int i = 0; i < 4; ++i) {
        last = run(opened->read({}));
        if (!last->ok()) {
            break;
        }
        ASSERT_TRUE(last->value->has_value()) << "a cut body ended as if complete";
        rest += **last->value;
    }
    ASSERT_TRUE(urlError(*last));
    EXPECT_TRUE(urlError(*last)->isConnectionLost());
    // Bytes may be lost in the cut, even all of them, but those handed out must be the beginning
    // of what was sent, in order and unaltered.
    EXPECT_TRUE(QByteArray("id: 2\ndata: {\"cut").startsWith(rest));
}

TEST_F(HttpStreamTest, CompressedStreamIsDecodedPieceByPiece) {
    // "hello world" in gzip, sent in two pieces cut inside the compressed data.
    const QByteArray gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca"
        "\x49\x01\x00\x85\x11\x4a\x0d\x0b\x00\x00\x00",
        31);
    auto stream =
        fake.stream("GET", "/events", Response(kEventStreamHead).withHeader("Content-Encoding", "gzip"));
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    // Cuts the 31 bytes into 14 and 17. The first read has to yield text from the 14 alone,
    // because the others are written only after it has returned.
    stream.write(gzipped.left(14));
    QByteArray text;
    auto first = run(opened->read({}));
    ASSERT_TRUE(first.ok() && first.value->has_value());
    text += **first.value;
    stream.write(gzipped.mid(14));
    stream.finish();
    for (;;) {
        auto next = run(opened->read({}));
        ASSERT_TRUE(next.ok());
        if (!next.value->has_value()) {
            break;
        }
        // Compressed input can be consumed without giving any output. A read must then carry on
        // until it has text or the end, and not return an empty piece.
        EXPECT_FALSE((*next.value)->isEmpty());
        text += **next.value;
    }
    EXPECT_EQ(text, "hello world");
}

TEST_F(HttpStreamTest, DeflateBodyThatDoesNotDecodeFailsAtOnceAsALostConnection) {
    // Measures real time, unlike `clock`, so it runs out even when nothing advances the test's
    // time.
    const MainThreadWatchdog watchdog(std::chrono::seconds(30));
    auto raw = fake.rawStream("GET", "/events");
    // All five bytes that Content-Length announces are there, so the failure can only come from
    // decoding them. The head itself is good, which is why the open succeeds with 200 and the
    // error waits for the first read.
    raw.write("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: 5\r\n\r\nhello");
    auto opened = openEvents(raw);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status(), 200);
    auto read = run(opened->read({}));
    ASSERT_TRUE(urlError(read));
    EXPECT_TRUE(urlError(read)->isConnectionLost());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

// Reads until `size` bytes came, each piece within the bound; the reads must not wait for the
// network, which sends nothing more meanwhile.
QByteArray readBounded(HttpStream& stream, qsizetype size, int* pieces = nullptr) {
    // Returns what was gathered even after a failure, so the caller's comparison fails too. ASSERT
    // cannot be used here because it needs a function that returns void.
    QByteArray body;
    int count = 0;
    // Stops on the total alone and does not ask for the end of the body, since that read would
    // wait for a server that has not finished yet.
    while (body.size() < size) {
        auto next = run(stream.read({}));
        if (!next.ok() || !next.value->has_value()) {
            ADD_FAILURE() << "the stream ended after " << body.size() << " bytes";
            break;
        }
        EXPECT_LE((*next.value)->size(), HttpStream::kMaxPieceBytes);
        body += **next.value;
        ++count;
    }
    if (pieces) {
        *pieces = count;
    }
    return body;
}

// A small body that decodes to far more than a piece may hold: it comes out a bounded piece at a
// time, and the stream keeps only the compressed bytes of one read meanwhile.
TEST_F(HttpStreamTest, CompressedStreamExpandingPastThePieceBoundComesOutInBoundedPieces) {
    // 16 MiB of one repeated byte shrinks to less than one piece, which the assertion below
    // confirms before the test relies on it.
    const QByteArray expanded(16 * 1024 * 1024, 'a');
    const QByteArray bomb = gzipped(expanded);
    ASSERT_LT(bomb.size(), HttpStream::kMaxPieceBytes);
    auto stream =
        fake.stream("GET", "/events", Response(kEventStreamHead).withHeader("Content-Encoding", "gzip"));
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    stream.write(bomb);
    // Once nothing is left unsent, the reads that follow depend only on bytes that have already
    // left the server.
    ASSERT_TRUE(waitUntil([&] { return stream.unsentBytes() == 0; }));
    int pieces = 0;
    EXPECT_EQ(readBounded(*opened, expanded.size(), &pieces), expanded);
    // Each piece is checked against the bound, so 16 MiB takes at least this many. The division
    // rounds down, which keeps the check valid if the bound does not divide the size evenly.
    EXPECT_GE(pieces, expanded.size() / HttpStream::kMaxPieceBytes);
    // All the text is out, yet the request is still open: the server has not ended the body.
    EXPECT_EQ(http.requestsInFlight(), 1);
    stream.finish();
    auto end = run(opened->read({}));
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end.value->has_value());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

// A backlog of many small events compresses well: one read of it decodes past the bound, and the
// stream hands it all out rather than failing (a reconnect from the same cursor would fail again).
TEST_F(HttpStreamTest, CompressedBacklogOfManySmallEventsComesOutWhole) {
    QByteArray events;
    // Grows to at least five pieces' worth, so no single read can return it all.
    for (int i = 0; events.size() < 5 * HttpStream::kMaxPieceBytes; ++i) {
        // The running number makes every event different, so one that is lost, repeated or out of
        // order shows up in the comparison. Event 7, for example, has id 7 and the data {"n":7}.
        events += "id: " + QByteArray::number(i) +
                  "\nevent: call.updated\ndata: {\"n\":" + QByteArray::number(i) + "}\n\n";
    }
    const QByteArray compressed = gzipped(events);
    ASSERT_LT(compressed.size(), HttpStream::kMaxPieceBytes);
    auto stream =
        fake.stream("GET", "/events", Response(kEventStreamHead).withHeader("Content-Encoding", "gzip"));
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    stream.write(compressed);
    ASSERT_TRUE(waitUntil([&] { return stream.unsentBytes() == 0; }));
    EXPECT_EQ(readBounded(*opened, events.size()), events);
    // Past the end of what was sent, a read waits for the network again.
    auto waiting = start(opened->read({}));
    // Gives the event loop a turn of up to 20 ms, in which a read that wrongly finished would show
    // itself.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(waiting->finished);
    stream.finish();
    ASSERT_TRUE(waitUntil([&] { return waiting->finished; }));
    EXPECT_TRUE(waiting->ok() && !waiting->value->has_value());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

// Plain bytes are not refused for arriving faster than they are read: they wait for the next read.
TEST_F(HttpStreamTest, PlainBodyArrivingFasterThanItIsReadComesOutInBoundedPieces) {
    QByteArray sent;
    for (int i = 0; sent.size() < 3 * HttpStream::kMaxPieceBytes; ++i) {
        sent += "id: " + QByteArray::number(i) + "\ndata: " + QByteArray(100, 'x') + "\n\n";
    }
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    stream.write(sent);
    // The end is written before the first read, so it stands behind a backlog of three pieces or
    // more and must not overtake it.
    stream.finish();
    ASSERT_TRUE(waitUntil([&] { return stream.unsentBytes() == 0; }));
    QByteArray body;
    for (;;) {
        auto next = run(opened->read({}));
        ASSERT_TRUE(next.ok());
        if (!next.value->has_value()) {
            break;
        }
        // The bound holds for plain bytes as well as for decoded ones.
        EXPECT_LE((*next.value)->size(), HttpStream::kMaxPieceBytes);
        body += **next.value;
    }
    EXPECT_EQ(body, sent);
}

TEST_F(HttpStreamTest, BodyBoundOfTheRequestDoesNotApplyToAStream) {
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto request = get("/events");
    // The text sent below is 16 bytes long, four times this bound, and still has to arrive whole.
    request.maxBodyBytes = 4;
    auto opened = openEvents(stream, request);
    ASSERT_TRUE(opened);
    stream.write("longer than four");
    stream.finish();
    QByteArray body;
    for (;;) {
        auto next = run(opened->read({}));
        ASSERT_TRUE(next.ok());
        if (!next.value->has_value()) {
            break;
        }
        body += **next.value;
    }
    EXPECT_EQ(body, "longer than four");
}

TEST_F(HttpStreamTest, ErrorStatusIsAnAnswerReadToItsEnd) {
    fake.enqueue("GET", "/events", Response::json(404, R"({"error":"no stream"})"));
    // The status does not decide whether the open succeeds: a 404 gives a stream like any other,
    // and its body is read until the empty optional.
    auto opened = run(http.open(get("/events"), {}));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened.value)->status(), 404);
    QByteArray body;
    for (;;) {
        auto next = run((*opened.value)->read({}));
        ASSERT_TRUE(next.ok());
        if (!next.value->has_value()) {
            break;
        }
        body += **next.value;
    }
    EXPECT_EQ(body, R"({"error":"no stream"})");
}

// --- before the head ---------------------------------------------------------------------------

TEST_F(HttpStreamTest, HeadThatDoesNotComeEndsAtTheTimeOut) {
    auto held = fake.hold("GET", "/events");
    auto opening = start(http.open(get("/events"), {}));
    ASSERT_TRUE(held.waitForArrival());
    // The request from get() has a time-out of 60 s here: it is still pending at 59 s and ends one
    // second later.
    clock.advance(59s);
    EXPECT_FALSE(opening->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return opening->finished; }));
    ASSERT_TRUE(urlError(*opening));
    EXPECT_TRUE(urlError(*opening)->isTimeout());
    EXPECT_TRUE(waitUntil([&] { return held.isClientGone(); }));
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpStreamTest, TransportFailureBeforeTheHeadFailsTheOpen) {
    // The connection is dropped with no head sent, so there is no stream to return and the open
    // itself carries the error.
    fake.enqueue("GET", "/events", Response::drop());
    auto opened = run(http.open(get("/events"), {}));
    ASSERT_TRUE(urlError(opened));
    EXPECT_TRUE(urlError(opened)->isConnectionLost());
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpStreamTest, CancelBeforeTheHeadEndsTheOpenAndDropsTheConnection) {
    auto held = fake.hold("GET", "/events");
    std::stop_source stop;
    auto opening = start(http.open(get("/events"), stop.get_token()));
    ASSERT_TRUE(held.waitForArrival());
    // The request has reached the server by now, so the stop has to end a live exchange and not
    // one that is still waiting to be sent.
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return opening->finished; }));
    EXPECT_TRUE(opening->errorAs<CancellationError>());
    EXPECT_TRUE(waitUntil([&] { return held.isClientGone(); }));
    EXPECT_EQ(http.requestsInFlight(), 0);
}

TEST_F(HttpStreamTest, HeadThatKeepsComingEndsAtTheTimeOut) {
    auto raw = fake.rawStream("GET", "/events");
    auto opening = start(http.open(get("/events"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    const QByteArray line = "X-More: " + QByteArray(1000, 'm') + "\r\n";
    raw.write("HTTP/1.1 200 OK\r\n" + line.repeated(16));
    // Six rounds, at 0, 10, 20, 30, 40 and 50: five advance the clock by 10 s and the last by
    // min(10, 59 - 50) = 9 s. That makes 59 s, one short of the time-out, with more header lines
    // written in each round.
    for (int second = 0; second < 59; second += 10) {
        raw.write(line.repeated(16));
        clock.advance(std::min(10s, 59s - std::chrono::seconds(second)));
    }
    EXPECT_FALSE(opening->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return opening->finished; }));
    ASSERT_TRUE(urlError(*opening));
    EXPECT_TRUE(urlError(*opening)->isTimeout());
    EXPECT_TRUE(raw.waitForClientGone());
}

// --- ending a stream from our side --------------------------------------------------------------

enum class Ending { Close, Destroy, Cancel, Invalidate };

// One way of ending a stream. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct EndingCase {
    const char* name;
    Ending ending;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const EndingCase& row, std::ostream* out) {
    *out << row.name;
}

class HttpStreamEndingTest : public HttpStreamTest, public ::testing::WithParamInterface<EndingCase> {};

// However it is ended, the server sees the client go at once and a read waiting on the stream
// resumes: with CancellationError for its own token, the cancelled UrlError otherwise.
TEST_P(HttpStreamEndingTest, EndedStreamDropsItsConnectionAndResumesItsReader) {
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    stream.write("id: 1\n\n");
    // Takes the only piece sent so far, so the next read has nothing to return and is truly
    // waiting when the stream ends.
    ASSERT_TRUE(run(opened->read({})).ok());

    std::stop_source stop;
    auto waiting = start(opened->read(stop.get_token()));
    switch (GetParam().ending) {
    case Ending::Close:
        opened->close();
        break;
    case Ending::Destroy:
        // Destroys the stream under its own pending read, which must still finish. The outcome is
        // safe to look at because `waiting` holds it apart from the stream.
        opened.reset();
        break;
    case Ending::Cancel:
        stop.request_stop();
        break;
    case Ending::Invalidate:
        http.invalidateAndCancel();
        break;
    }
    EXPECT_FALSE(waiting->finished); // resumed through the event loop
    ASSERT_TRUE(waitUntil([&] { return waiting->finished; }));
    // Only here does the read's own token end it. In the other three cases that token is
    // untouched, so the reader learns of it through a UrlError with the cancelled code.
    if (GetParam().ending == Ending::Cancel) {
        EXPECT_TRUE(waiting->errorAs<CancellationError>());
    } else {
        ASSERT_TRUE(urlError(*waiting));
        EXPECT_EQ(urlError(*waiting)->code(), UrlError::kCancelledCode);
    }
    EXPECT_TRUE(stream.waitForClientGone());
    EXPECT_EQ(http.requestsInFlight(), 0);

    // Null after Destroy, so there is nothing left to read from. In the other cases a later read
    // with a fresh token gets the cancelled code, even where the first one ended with
    // CancellationError.
    if (opened) {
        stream.write("id: 2\n\n"); // too late: nothing more is handed out
        auto later = run(opened->read({}));
        ASSERT_TRUE(urlError(later));
        EXPECT_EQ(urlError(later)->code(), UrlError::kCancelledCode);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, HttpStreamEndingTest,
                         ::testing::Values(EndingCase{"Close", Ending::Close},
                                           EndingCase{"Destroy", Ending::Destroy},
                                           EndingCase{"CancelledRead", Ending::Cancel},
                                           EndingCase{"InvalidatedSession", Ending::Invalidate}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpStreamTest, ClosingAStreamLeavesTheSessionsOtherRequestsAlone) {
    auto stream = fake.stream("GET", "/events", kEventStreamHead);
    auto opened = openEvents(stream);
    ASSERT_TRUE(opened);
    opened->close();
    // Waits until the closed connection is really gone, so the request below is sent by a session
    // that has already dealt with the close.
    ASSERT_TRUE(stream.waitForClientGone());
    auto next = run(http.send(get("/mobile/data"), {}), 2000);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value->status, 200);
}

} // namespace
