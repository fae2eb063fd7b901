#include "net/HttpBodyDecoder.h"

#include "support/Deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <thread>

using net::HttpBodyDecoder;

namespace {

using Result = HttpBodyDecoder::Result;

constexpr qint64 kNoBound = std::numeric_limits<qint64>::max();

constexpr int kGzip = MAX_WBITS + 16;
constexpr int kZlib = MAX_WBITS;
constexpr int kRawDeflate = -MAX_WBITS;
using testing_support::deflated;

// Bytes that do not compress, so their deflate data is about as long as they are.
QByteArray noise(qsizetype size) {
    std::mt19937 generator(7);
    QByteArray out(size, '\0');
    for (char& c : out) {
        c = char(generator());
    }
    return out;
}

const QByteArray kNoise = noise(40000);
// A block header of the reserved type: deflate data that no decoder accepts.
const QByteArray kInvalidBlock("\xff", 1);
// An empty final block: what completes bare deflate data that was cut after a flush.
const QByteArray kEmptyFinalBlock("\x03\x00", 2);

const QByteArray
    kGzipHelloWorld("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca"
                    "\x49\x01\x00\x85\x11\x4a\x0d\x0b\x00\x00\x00",
                    31);
const QByteArray
    kZlibHelloWorld("\x78\x9c\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\x01\x00\x1a\x0b\x04\x5d", 19);
const QByteArray kRawDeflateHelloWorld("\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\x01\x00", 13);
// "hello " and "world" as two gzip members one after the other.
const QByteArray
    kGzipTwoMembers("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x00\x00\xf6\xf9"
                    "\x81\xed\x06\x00\x00\x00\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xcf\x2f\xca"
                    "\x49\x01\x00\x43\x11\x77\x3a\x05\x00\x00\x00",
                    51);

struct DecodeCase {
    const char* name;
    QByteArray contentEncoding;
    QByteArray body;
    QByteArray decoded; // what comes out, fed whole or byte by byte
    Result result;
    bool complete;
};

void PrintTo(const DecodeCase& row, std::ostream* out) {
    *out << row.name;
}

const DecodeCase kCases[] = {
    {"Gzip", "gzip", kGzipHelloWorld, "hello world", Result::Ok, true},
    {"GzipNamedInCapitals", " GZIP ", kGzipHelloWorld, "hello world", Result::Ok, true},
    {"GzipOfTwoMembers", "gzip", kGzipTwoMembers, "hello world", Result::Ok, true},
    {"GzipCutShort", "gzip", kGzipHelloWorld.left(20), "hello wor", Result::Ok, false},
    {"GzipThatIsPlainText", "gzip", R"({"plain":1})", {}, Result::Corrupt, false},
    {"DeflateInItsZlibWrapper", "deflate", kZlibHelloWorld, "hello world", Result::Ok, true},
    {"DeflateWithoutTheWrapper", "deflate", kRawDeflateHelloWorld, "hello world", Result::Ok, true},
    {"DeflateFollowedByMore", "deflate", kZlibHelloWorld + "x", "hello world", Result::Corrupt, true},
    // Decodes to more than one round of output: the restart must keep its input alive all along.
    {"LongDeflateWithoutTheWrapper", "deflate", deflated(kNoise, kRawDeflate), kNoise, Result::Ok, true},
    {"LongDeflateInItsZlibWrapper", "deflate", deflated(kNoise, kZlib), kNoise, Result::Ok, true},
    {"Identity", "identity", "as sent", "as sent", Result::Ok, true},
    {"NoCoding", "", kGzipHelloWorld, kGzipHelloWorld, Result::Ok, true},
    {"CodingNeverAskedFor", "br", "\x0b\x02\x80", "\x0b\x02\x80", Result::Ok, true},
};

class HttpBodyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HttpBodyDecoderTest, DecodesWholeOrInPiecesAlike) {
    const DecodeCase& row = GetParam();
    HttpBodyDecoder whole(row.contentEncoding);
    QByteArray out;
    EXPECT_EQ(whole.feed(row.body, out, kNoBound), row.result);
    if (row.result == Result::Ok) {
        EXPECT_EQ(out, row.decoded);
    }
    EXPECT_EQ(whole.isComplete(), row.complete);

    HttpBodyDecoder piecewise(row.contentEncoding);
    QByteArray pieces;
    Result result = Result::Ok;
    for (qsizetype i = 0; i < row.body.size() && result == Result::Ok; ++i) {
        result = piecewise.feed(row.body.mid(i, 1), pieces, kNoBound);
    }
    EXPECT_EQ(result, row.result);
    if (row.result == Result::Ok) {
        EXPECT_EQ(pieces, row.decoded);
    }
    EXPECT_EQ(piecewise.isComplete(), row.complete);
}

// Feeds `body` in cuts of `cut` bytes, each with `room`, draining what is kept before the next cut.
Result feedHoldingInCuts(HttpBodyDecoder& decoder, const QByteArray& body, qsizetype cut, qint64 room,
                         QByteArray& out) {
    Result result = Result::Ok;
    const auto feedOnce = [&](QByteArrayView bytes) {
        const qsizetype held = out.size();
        result = decoder.feedHolding(bytes, out, room);
        EXPECT_LE(out.size() - held, room);
        EXPECT_NE(result, Result::TooLarge);
    };
    for (qsizetype at = 0; at < body.size() && result == Result::Ok; at += cut) {
        feedOnce(QByteArrayView(body).sliced(at, std::min(cut, body.size() - at)));
        for (int round = 0; decoder.hasPendingInput() && result == Result::Ok; ++round) {
            if (round > body.size() + 1000000) {
                ADD_FAILURE() << "kept input never drains";
                return result;
            }
            feedOnce({});
        }
    }
    return result;
}

TEST_P(HttpBodyDecoderTest, HoldingWithASmallRoomGivesWhatOneLargeRoomGives) {
    const DecodeCase& row = GetParam();
    for (const qint64 room : {qint64(1), qint64(7), qint64(4096)}) {
        for (const qsizetype cut : {qsizetype(1), row.body.size() + 1}) {
            SCOPED_TRACE(testing::Message() << "room " << room << ", cut " << cut);
            HttpBodyDecoder decoder(row.contentEncoding);
            QByteArray out;
            EXPECT_EQ(feedHoldingInCuts(decoder, row.body, cut, room, out), row.result);
            if (row.result == Result::Ok) {
                EXPECT_EQ(out, row.decoded);
            }
            EXPECT_FALSE(decoder.hasPendingInput());
            EXPECT_EQ(decoder.isComplete(), row.complete);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, HttpBodyDecoderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- bodies that do not decode -------------------------------------------------------------------

// Runs `work` on a thread of its own: a decoder that spins fails the test instead of hanging it. The
// wall-clock limit is only a watchdog; on expiry the thread is left behind with the state it owns.
template <class T>
std::optional<T> withinWatchdog(std::function<T()> work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        T result = work();
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::seconds(10), [&] { return shared->result.has_value(); });
    return shared->result;
}

struct Fed {
    Result result;     // of the pieces of the body
    Result afterwards; // of an empty final block fed after them
    qsizetype decoded;
    bool grewAfterwards;
    bool complete;
};

struct UndecodableCase {
    const char* name;
    QByteArray contentEncoding;
    QByteArray body;
    qsizetype pieceSize; // 0: the body in one piece
};

void PrintTo(const UndecodableCase& row, std::ostream* out) {
    *out << row.name;
}

const UndecodableCase kUndecodable[] = {
    {"DeflateThatIsNeitherZlibNorBare", "deflate", "hello", 0},
    {"DeflateThatIsNeitherZlibNorBareInPieces", "deflate", "hello", 2},
    // Each stops being valid only after a first round of output has come out.
    {"ZlibWithAWrongChecksum", "deflate",
     [] {
         QByteArray body = deflated(kNoise, kZlib);
         body.back() = char(body.back() ^ 1);
         return body;
     }(),
     0},
    {"ZlibBrokenAfterItsFirstOutput", "deflate", deflated(kNoise, kZlib, Z_FULL_FLUSH) + kInvalidBlock, 0},
    {"BareDeflateBrokenAfterItsFirstOutput", "deflate",
     deflated(kNoise, kRawDeflate, Z_FULL_FLUSH) + kInvalidBlock, 0},
    {"BareDeflateBrokenAfterItsFirstOutputInPieces", "deflate",
     deflated(kNoise, kRawDeflate, Z_FULL_FLUSH) + kInvalidBlock, 1000},
    {"GzipWithAWrongChecksum", "gzip",
     [] {
         QByteArray body = deflated(kNoise, kGzip);
         body[body.size() - 5] = char(body[body.size() - 5] ^ 1);
         return body;
     }(),
     0},
};

class HttpBodyDecoderUndecodableTest : public ::testing::TestWithParam<UndecodableCase> {};

// Whatever came out before, bytes that do not decode fail the body at once, and for good: not even
// a final block that would end bare deflate data completes it afterwards.
TEST_P(HttpBodyDecoderUndecodableTest, FailsAtOnceAndStaysFailed) {
    const UndecodableCase row = GetParam();
    const std::optional<Fed> fed = withinWatchdog<Fed>([row] {
        HttpBodyDecoder decoder(row.contentEncoding);
        QByteArray out;
        Result result = Result::Ok;
        const qsizetype step = row.pieceSize > 0 ? row.pieceSize : row.body.size();
        for (qsizetype at = 0; at < row.body.size() && result == Result::Ok; at += step) {
            result = decoder.feed(row.body.mid(at, step), out, kNoBound);
        }
        const qsizetype decoded = out.size();
        const Result afterwards = decoder.feed(kEmptyFinalBlock, out, kNoBound);
        return Fed{result, afterwards, decoded, out.size() != decoded, decoder.isComplete()};
    });
    ASSERT_TRUE(fed) << "the decoder did not return";
    EXPECT_EQ(fed->result, Result::Corrupt);
    EXPECT_EQ(fed->afterwards, Result::Corrupt);
    EXPECT_FALSE(fed->grewAfterwards);
    EXPECT_FALSE(fed->complete);
    EXPECT_LT(fed->decoded, kNoise.size());
}

INSTANTIATE_TEST_SUITE_P(Bodies, HttpBodyDecoderUndecodableTest, ::testing::ValuesIn(kUndecodable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpBodyDecoderBoundTest, FailureIsFinal) {
    HttpBodyDecoder decoder("deflate");
    const QByteArray body = deflated(QByteArray(64 * 1024, 'a'), kZlib);
    QByteArray out;
    ASSERT_EQ(decoder.feed(body, out, 1024), Result::TooLarge);
    const qsizetype held = out.size();
    EXPECT_EQ(decoder.feed(body.left(0), out, kNoBound), Result::TooLarge);
    EXPECT_EQ(decoder.feed("more", out, kNoBound), Result::TooLarge);
    EXPECT_EQ(out.size(), held);
    EXPECT_FALSE(decoder.isComplete());
}

TEST(HttpBodyDecoderBoundTest, StopsAsSoonAsTheDecodedBytesWouldPassTheRoom) {
    // A small body that expands a thousandfold.
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const QByteArray compressed = qCompress(zeros).mid(4); // zlib data without Qt's length prefix
    ASSERT_LT(compressed.size(), 64 * 1024);

    HttpBodyDecoder decoder("deflate");
    QByteArray out;
    EXPECT_EQ(decoder.feed(compressed, out, 100 * 1024), Result::TooLarge);
    EXPECT_LE(out.size(), 100 * 1024);

    HttpBodyDecoder roomy("deflate");
    QByteArray all;
    EXPECT_EQ(roomy.feed(compressed, all, zeros.size()), Result::Ok);
    EXPECT_EQ(all, zeros);
    EXPECT_TRUE(roomy.isComplete());

    HttpBodyDecoder plain("");
    QByteArray passed;
    EXPECT_EQ(plain.feed("12345", passed, 4), Result::TooLarge);
}

TEST(HttpBodyDecoderBoundTest, HoldingStopsAtTheRoomAndGoesOnFromTheKeptInput) {
    // Many small events, as a compressed backlog: a few KiB that decode to far more than one room.
    QByteArray events;
    for (int i = 0; events.size() < 1024 * 1024; ++i) {
        events += "id: " + QByteArray::number(i) + "\nevent: e\ndata: {}\n\n";
    }
    const QByteArray body = deflated(events, kGzip);
    ASSERT_LT(body.size(), 128 * 1024);

    constexpr qint64 kRoom = 100 * 1024;
    HttpBodyDecoder decoder("gzip");
    QByteArray piece;
    ASSERT_EQ(decoder.feedHolding(body, piece, kRoom), Result::Ok);
    EXPECT_EQ(piece.size(), kRoom);
    EXPECT_TRUE(decoder.hasPendingInput());
    EXPECT_FALSE(decoder.isComplete());
    QByteArray all = piece;
    while (decoder.hasPendingInput()) {
        piece.clear();
        ASSERT_EQ(decoder.feedHolding({}, piece, kRoom), Result::Ok);
        EXPECT_LE(piece.size(), kRoom);
        all += piece;
    }
    EXPECT_EQ(all, events);
    EXPECT_TRUE(decoder.isComplete());

    // No room at all keeps the whole input, a bare deflate body included: it still restarts later.
    HttpBodyDecoder bare("deflate");
    QByteArray out;
    ASSERT_EQ(bare.feedHolding(kRawDeflateHelloWorld, out, 0), Result::Ok);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(bare.hasPendingInput());
    EXPECT_EQ(bare.feedHolding({}, out, kNoBound), Result::Ok);
    EXPECT_EQ(out, "hello world");
    EXPECT_TRUE(bare.isComplete());

    // Whatever was kept, a failure drops it and stays.
    HttpBodyDecoder broken("deflate");
    out.clear();
    ASSERT_EQ(broken.feedHolding(kZlibHelloWorld + "x", out, 3), Result::Ok);
    while (broken.hasPendingInput()) {
        if (broken.feedHolding({}, out, 3) != Result::Ok) {
            break;
        }
    }
    EXPECT_EQ(out, "hello world");
    EXPECT_FALSE(broken.hasPendingInput());
    EXPECT_EQ(broken.feedHolding("more", out, kNoBound), Result::Corrupt);
    EXPECT_EQ(out, "hello world");
}

TEST(HttpBodyDecoderBoundTest, BodyLessAnswerWithACodingIsComplete) {
    HttpBodyDecoder decoder("gzip");
    QByteArray out;
    EXPECT_EQ(decoder.feed({}, out, kNoBound), Result::Ok);
    EXPECT_TRUE(decoder.isComplete());
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
