/*
 * Feeds hand-written bytes to the response head parser and the body reader, without a socket, and
 * checks what they accept, refuse and leave unread. Tables of rows drive most checks: parseHead
 * plays a row into a fresh parser whole or in pieces, headWith builds a head directly so that
 * framing is tested apart from parsing, and the chunked test feeds its reader in the same two
 * ways. In both classes feed returns how many bytes it took, and the tests add these up to see
 * where reading stopped.
 */
#include "net/HttpBodyReader.h"
#include "net/HttpResponseHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using net::HttpBodyReader;
using net::HttpHeadParser;
using net::HttpResponseHead;

namespace {

// The parser's outcome after `bytes`, given in pieces of `pieceBytes` (0: all at once).
struct HeadOutcome {
    HttpHeadParser::State state;
    // Sum of what feed returned, so it is less than the input when the parser stopped early.
    qsizetype consumed;
    HttpResponseHead head;
};

// Feeds one parser until it leaves Incomplete, takes less than it was given, or the input runs
// out; a head that never ends therefore comes back as Incomplete. A 19-byte head in pieces of 3
// goes in as six full pieces and one of a single byte.
HeadOutcome parseHead(const QByteArray& bytes, qsizetype pieceBytes = 0) {
    HttpHeadParser parser;
    qsizetype consumed = 0;
    // The floor of 1 keeps the step positive for empty input too, since a step of 0 could not move
    // the loop on.
    const qsizetype step = pieceBytes > 0 ? pieceBytes : std::max<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size() && parser.state() == HttpHeadParser::State::Incomplete;
         at += step) {
        // The last piece is cut to what remains, because sliced() must not reach past the end of
        // the array.
        const QByteArrayView piece = QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at));
        const qsizetype taken = parser.feed(piece);
        consumed += taken;
        // A short take means the parser is done with this input; feeding the next piece would skip
        // the bytes it left.
        if (taken < piece.size()) {
            break;
        }
    }
    // The parsed head is asked for only in the Complete state; otherwise the caller gets a default
    // one and should look at the state alone.
    return {parser.state(), consumed,
            parser.state() == HttpHeadParser::State::Complete ? parser.head() : HttpResponseHead()};
}

// --- heads as they come ---------------------------------------------------------------------------

struct HeadCase {
    const char* name;
    QByteArray bytes;
    bool valid;
    int status = 0; // when valid
};

// GoogleTest finds this overload through the row's namespace and uses it in failure messages;
// without it the row would be printed as raw bytes.
void PrintTo(const HeadCase& row, std::ostream* out) {
    *out << row.name;
}

// Each valid row ends exactly at its blank line, because the test expects all its bytes to be
// consumed. NulInValue passes its length of 29 explicitly, as a QByteArray made from a plain
// literal would stop at the NUL and the row would test a cut head instead.
const HeadCase kHeads[] = {
    {"Minimal", "HTTP/1.1 200 OK\r\n\r\n", true, 200},
    {"WithoutReason", "HTTP/1.1 204\r\n\r\n", true, 204},
    {"EmptyReason", "HTTP/1.1 404 \r\n\r\n", true, 404},
    {"BareLineFeeds", "HTTP/1.1 200 OK\nA: b\n\n", true, 200},
    {"OlderVersion", "HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n", true, 302},
    {"ValueWithInnerSpaces", "HTTP/1.1 200 OK\r\nX-A:  a b\t \r\n\r\n", true, 200},
    {"EmptyValue", "HTTP/1.1 200 OK\r\nX-A:\r\n\r\n", true, 200},
    {"NotHttp", "ICY 200 OK\r\n\r\n", false},
    {"NoVersion", "200 OK\r\n\r\n", false},
    {"NewerVersion", "HTTP/2 200\r\n\r\n", false},
    {"TwoDigitStatus", "HTTP/1.1 20 OK\r\n\r\n", false},
    {"FourDigitStatus", "HTTP/1.1 2000 OK\r\n\r\n", false},
    {"StatusWithLetters", "HTTP/1.1 2x0 OK\r\n\r\n", false},
    {"ZeroStatus", "HTTP/1.1 000 OK\r\n\r\n", false},
    {"FoldedField", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n\r\n", false},
    {"FoldedWithTab", "HTTP/1.1 200 OK\r\nX-A: a\r\n\tb\r\n\r\n", false},
    {"SpaceBeforeColon", "HTTP/1.1 200 OK\r\nX-A : a\r\n\r\n", false},
    {"LineWithoutColon", "HTTP/1.1 200 OK\r\nX-A a\r\n\r\n", false},
    {"EmptyName", "HTTP/1.1 200 OK\r\n: a\r\n\r\n", false},
    {"BareCarriageReturn", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n", false},
    {"NulInValue", QByteArray("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 29), false},
};

class HttpHeadParserTest : public ::testing::TestWithParam<HeadCase> {};

// Every piece size gives the same outcome: a server cannot change the verdict by how it splits a head.
TEST_P(HttpHeadParserTest, HeadIsReadOrRefusedAlikeWholeAndByteByByte) {
    const HeadCase& row = GetParam();
    // Pieces of one byte split every CRLF and every token, and pieces of three put the cuts
    // elsewhere, so a parser that needs a whole line in one call would fail here.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(3)}) {
        const HeadOutcome out = parseHead(row.bytes, piece);
        // An ASSERT, since status and consumed mean nothing once the verdict is wrong.
        ASSERT_EQ(out.state, row.valid ? HttpHeadParser::State::Complete : HttpHeadParser::State::Invalid)
            << "pieces of " << piece;
        if (row.valid) {
            EXPECT_EQ(out.head.status, row.status);
            EXPECT_EQ(out.consumed, row.bytes.size());
        }
    }
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Heads, HttpHeadParserTest, ::testing::ValuesIn(kHeads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpHeadParserFieldsTest, FieldsKeepTheirOrderAndCaseAndBytesAfterTheHeadAreLeft) {
    const QByteArray head =
        "HTTP/1.0 200 OK\r\nX-One: 1\r\nset-cookie: a\r\nX-One: 2\r\nConnection: Keep-Alive, Close\r\n\r\n";
    HttpHeadParser parser;
    // The four bytes of "body" are not counted: they belong to the body reader, and a parser that
    // swallowed them would lose the start of the body.
    EXPECT_EQ(parser.feed(head + "body"), head.size());
    ASSERT_EQ(parser.state(), HttpHeadParser::State::Complete);
    // A complete parser takes nothing more, so feeding it again by mistake cannot alter the head.
    EXPECT_EQ(parser.feed("more"), 0);
    const HttpResponseHead& parsed = parser.head();
    EXPECT_EQ(parsed.minorVersion, 0);
    ASSERT_EQ(parsed.headers.size(), 4);
    EXPECT_EQ(parsed.headers[1].first, "set-cookie");
    // Lookup by name ignores case and gives the first of the two X-One values, although both stay
    // in the list.
    EXPECT_EQ(parsed.header("x-one"), "1");
    // The option is found inside the comma-separated value "Keep-Alive, Close", again whatever its
    // case.
    EXPECT_TRUE(parsed.connectionHas("close"));
    EXPECT_FALSE(parsed.connectionHas("upgrade"));
}

// --- bounds ------------------------------------------------------------------------------------------

QByteArray headOfFields(int count) {
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) {
        head += "X-F" + QByteArray::number(i) + ": v\r\n";
    }
    return head + "\r\n";
}

// A head of exactly `bytes` bytes, its last field padded to fit.
QByteArray headOfBytes(qsizetype bytes) {
    const QByteArray start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    // The fixed parts take 24 and 4 bytes, so a head of 1000 bytes gets 972 of padding. `bytes`
    // must be at least 28, and it counts the closing blank line as well.
    return start + QByteArray(bytes - start.size() - end.size(), 'p') + end;
}

struct BoundCase {
    const char* name;
    QByteArray bytes;
    bool valid;
};

void PrintTo(const BoundCase& row, std::ostream* out) {
    *out << row.name;
}

// The first four rows sit on each bound and one past it. The endless rows never reach a blank
// line, so the parser has to refuse them on size or count alone; waiting for the end of the line
// or head would leave them Incomplete.
const BoundCase kBounds[] = {
    {"HundredFields", headOfFields(HttpHeadParser::kMaxFieldLines), true},
    {"HundredAndOneFields", headOfFields(HttpHeadParser::kMaxFieldLines + 1), false},
    {"HeadOfExactlyTheBound", headOfBytes(HttpHeadParser::kMaxHeadBytes), true},
    {"HeadOneBytePastTheBound", headOfBytes(HttpHeadParser::kMaxHeadBytes + 1), false},
    {"EndlessLine", "HTTP/1.1 200 OK\r\nX-Endless: " + QByteArray(200 * 1024, 'v'), false},
    {"EndlessStatusLine", "HTTP/1.1 200 " + QByteArray(200 * 1024, 'r'), false},
    {"EndlessFields", "HTTP/1.1 200 OK\r\n" + QByteArray("X-A: b\r\n").repeated(20000), false},
};

class HttpHeadBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(HttpHeadBoundTest, HeadWithinTheBoundsIsReadAndOnePastThemIsRefusedWithoutHoldingMore) {
    for (const qsizetype piece : {qsizetype(0), qsizetype(1000), qsizetype(4096)}) {
        const HeadOutcome out = parseHead(GetParam().bytes, piece);
        EXPECT_EQ(out.state,
                  GetParam().valid ? HttpHeadParser::State::Complete : HttpHeadParser::State::Invalid)
            << "pieces of " << piece;
        // Holds even when more than 200 KB arrive in a single feed: the parser may not take bytes
        // past its bound before refusing.
        EXPECT_LE(out.consumed, HttpHeadParser::kMaxHeadBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, HttpHeadBoundTest, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// --- how a head frames its body ---------------------------------------------------------------------

HttpResponseHead headWith(int status, QList<QPair<QByteArray, QByteArray>> fields) {
    HttpResponseHead head;
    head.status = status;
    head.headers = std::move(fields);
    return head;
}

struct FramingCase {
    const char* name;
    HttpResponseHead head;
    QByteArray method;
    std::optional<HttpBodyReader::Framing> framing; // std::nullopt: refused
};

void PrintTo(const FramingCase& row, std::ostream* out) {
    *out << row.name;
}

using Framing = HttpBodyReader::Framing;

// Equal repeated lengths count as one, but differing ones and the list "5, 5" are refused. The
// twenty-digit length does not fit in 64 bits. Chunked wins over a length, and the last three rows
// have no body although a length is given, because the method or status rules one out.
const FramingCase kFramings[] = {
    {"Length", headWith(200, {{"Content-Length", "5"}}), "GET", Framing::Length},
    {"SameLengthTwice", headWith(200, {{"Content-Length", "5"}, {"content-length", "5"}}), "GET",
     Framing::Length},
    {"TwoDifferentLengths", headWith(200, {{"Content-Length", "5"}, {"Content-Length", "6"}}), "GET",
     std::nullopt},
    {"LengthThatIsNotANumber", headWith(200, {{"Content-Length", "five"}}), "GET", std::nullopt},
    {"NegativeLength", headWith(200, {{"Content-Length", "-1"}}), "GET", std::nullopt},
    {"LengthList", headWith(200, {{"Content-Length", "5, 5"}}), "GET", std::nullopt},
    {"HugeLength", headWith(200, {{"Content-Length", "99999999999999999999"}}), "GET", std::nullopt},
    {"ChunkedOverLength", headWith(200, {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}), "GET",
     Framing::Chunked},
    {"ChunkedInAnyCase", headWith(200, {{"transfer-encoding", " Chunked "}}), "GET", Framing::Chunked},
    // Only chunked is ever undone here: any other transfer coding would reach the reader as its bytes.
    {"OtherTransferCoding", headWith(200, {{"Transfer-Encoding", "gzip"}}), "GET", std::nullopt},
    {"GzipThenChunked", headWith(200, {{"Transfer-Encoding", "gzip, chunked"}}), "GET", std::nullopt},
    {"GzipThenChunkedInTwoFields",
     headWith(200, {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}), "GET", std::nullopt},
    {"ChunkedTwice", headWith(200, {{"Transfer-Encoding", "chunked, chunked"}}), "GET", std::nullopt},
    {"IdentityTransferCoding", headWith(200, {{"Transfer-Encoding", "identity"}}), "GET", std::nullopt},
    {"EmptyTransferCoding", headWith(200, {{"Transfer-Encoding", ""}}), "GET", std::nullopt},
    {"NoLength", headWith(200, {}), "GET", Framing::UntilClose},
    {"AnswerToHead", headWith(200, {{"Content-Length", "5"}}), "HEAD", Framing::None},
    {"NoContent", headWith(204, {{"Content-Length", "5"}}), "GET", Framing::None},
    {"NotModified", headWith(304, {{"Content-Length", "5"}}), "GET", Framing::None},
};

class HttpBodyFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HttpBodyFramingTest, HeadFramesItsBodyOrIsRefused) {
    const auto reader = HttpBodyReader::forHead(GetParam().head, GetParam().method);
    // Once this holds, a reader exists exactly when the row names a framing, which makes the
    // dereference below valid.
    ASSERT_EQ(reader.has_value(), GetParam().framing.has_value());
    if (reader) {
        EXPECT_EQ(reader->framing(), *GetParam().framing);
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, HttpBodyFramingTest, ::testing::ValuesIn(kFramings),
                         [](const auto& info) { return std::string(info.param.name); });

// --- chunked bodies ------------------------------------------------------------------------------

struct ChunkedCase {
    const char* name;
    QByteArray wire;
    HttpBodyReader::State state;
    QByteArray body;
    qsizetype consumed; // -1: all of it
};

void PrintTo(const ChunkedCase& row, std::ostream* out) {
    *out << row.name;
}

// Data is handed on as it arrives: NotYetEnded already yields "hel", and DataLongerThanItsSize
// yields "ok" before the missing line end turns it Invalid. In BytesAfterTheEndAreLeft the body
// ends after 12 of 16 bytes, leaving "HTTP" for whatever comes next.
const ChunkedCase kChunked[] = {
    {"TwoChunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", HttpBodyReader::State::Done, "hello world", -1},
    {"ExtensionsAndTrailers", "5;a=b\r\nhello\r\n0;c\r\nX-Trailer: t\r\nX-More: m\r\n\r\n",
     HttpBodyReader::State::Done, "hello", -1},
    {"UpperCaseHex", "A\r\n0123456789\r\n0\r\n\r\n", HttpBodyReader::State::Done, "0123456789", -1},
    {"BytesAfterTheEndAreLeft", "2\r\nok\r\n0\r\n\r\nHTTP", HttpBodyReader::State::Done, "ok", 12},
    {"NotYetEnded", "5\r\nhel", HttpBodyReader::State::More, "hel", -1},
    {"SizeThatIsNotHex", "zz\r\nhello\r\n0\r\n\r\n", HttpBodyReader::State::Invalid, "", 0},
    {"EmptySize", "\r\nhello\r\n0\r\n\r\n", HttpBodyReader::State::Invalid, "", 0},
    {"NegativeSize", "-5\r\nhello\r\n0\r\n\r\n", HttpBodyReader::State::Invalid, "", 0},
    {"HugeSize", "fffffffffffffffff\r\n", HttpBodyReader::State::Invalid, "", 0},
    {"EndlessSizeLine", "5;" + QByteArray(64 * 1024, 'e'), HttpBodyReader::State::Invalid, "", 0},
    {"DataLongerThanItsSize", "2\r\nokay\r\n0\r\n\r\n", HttpBodyReader::State::Invalid, "ok", 0},
    {"TrailerWithoutColon", "0\r\nnonsense\r\n\r\n", HttpBodyReader::State::Invalid, "", 0},
};

class HttpChunkedBodyTest : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(HttpChunkedBodyTest, ChunkedBodyReadsAlikeWholeAndByteByByte) {
    const ChunkedCase& row = GetParam();
    const auto head = headWith(200, {{"Transfer-Encoding", "chunked"}});
    for (const qsizetype piece : {row.wire.size(), qsizetype(1)}) {
        // A reader carries its state between feeds, so each piece size needs a fresh one.
        auto reader = HttpBodyReader::forHead(head, "GET");
        ASSERT_TRUE(reader);
        QByteArray body;
        qsizetype consumed = 0;
        for (qsizetype at = 0; at < row.wire.size() && reader->state() == HttpBodyReader::State::More;
             at += piece) {
            const QByteArrayView bytes =
                QByteArrayView(row.wire).sliced(at, std::min(piece, row.wire.size() - at));
            // feed appends to `body`, which is why one array collects the data over all pieces.
            const qsizetype taken = reader->feed(bytes, body);
            consumed += taken;
            if (taken < bytes.size()) {
                break;
            }
        }
        EXPECT_EQ(reader->state(), row.state) << "pieces of " << piece;
        EXPECT_EQ(body, row.body) << "pieces of " << piece;
        // Invalid rows are compared by state and body only; their consumed column is not read.
        if (row.state != HttpBodyReader::State::Invalid) {
            EXPECT_EQ(consumed, row.consumed < 0 ? row.wire.size() : row.consumed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, HttpChunkedBodyTest, ::testing::ValuesIn(kChunked),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpBodyReaderTest, LengthBodyLeavesWhatFollowsAndACloseCutsItButEndsACloseDelimitedOne) {
    auto byLength = HttpBodyReader::forHead(headWith(200, {{"Content-Length", "4"}}), "GET");
    ASSERT_TRUE(byLength);
    QByteArray body;
    // Only the four announced bytes are taken; "ef" stays with the caller.
    EXPECT_EQ(byLength->feed("abcdef", body), 4);
    EXPECT_EQ(body, "abcd");
    EXPECT_EQ(byLength->state(), HttpBodyReader::State::Done);

    auto cut = HttpBodyReader::forHead(headWith(200, {{"Content-Length", "4"}}), "GET");
    QByteArray partial;
    cut->feed("ab", partial);
    // Two of four bytes have come, so the close makes the body Invalid rather than a shorter
    // success.
    cut->closed();
    EXPECT_EQ(cut->state(), HttpBodyReader::State::Invalid);

    auto untilClose = HttpBodyReader::forHead(headWith(200, {}), "GET");
    QByteArray all;
    EXPECT_EQ(untilClose->feed("abc", all), 3);
    // With neither length nor chunks the close is the only end mark, so here the same call
    // completes the body.
    untilClose->closed();
    EXPECT_EQ(untilClose->state(), HttpBodyReader::State::Done);
    EXPECT_EQ(all, "abc");
}

} // namespace
