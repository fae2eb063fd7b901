#include "net/HttpBodyDecoder.h"

#include <gtest/gtest.h>

#include <ostream>

using net::HttpBodyDecoder;

namespace {

using Result = HttpBodyDecoder::Result;

constexpr qint64 kNoBound = std::numeric_limits<qint64>::max();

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

INSTANTIATE_TEST_SUITE_P(Codings, HttpBodyDecoderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST(HttpBodyDecoderBoundTest, BodyLessAnswerWithACodingIsComplete) {
    HttpBodyDecoder decoder("gzip");
    QByteArray out;
    EXPECT_EQ(decoder.feed({}, out, kNoBound), Result::Ok);
    EXPECT_TRUE(decoder.isComplete());
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
