#include "live/CallEventStreamParser.h"

#include "core/Errors.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

const QString kTooLarge = QStringLiteral("Событие звонка превышает допустимый размер.");

// What feeding a whole stream gives: the first event, a failure text, or nothing yet.
struct Result {
    std::optional<CallServerSentEvent> event;
    std::optional<QString> failure;
};

// Feeds `stream` cut at the given positions (ascending, inside the stream).
Result feedCut(const QByteArray& stream, const QList<qsizetype>& cuts) {
    CallEventStreamParser parser;
    Result result;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(stream.size());
    try {
        for (const qsizetype to : ends) {
            result.event = parser.feed(QByteArrayView(stream).sliced(from, to - from));
            if (result.event) {
                return result;
            }
            from = to;
        }
    } catch (const LiveError& e) {
        result.failure = e.message();
    }
    return result;
}

Result feedWhole(const QByteArray& stream) {
    return feedCut(stream, {});
}

Result feedBytewise(const QByteArray& stream) {
    QList<qsizetype> cuts;
    for (qsizetype i = 1; i < stream.size(); ++i) {
        cuts.append(i);
    }
    return feedCut(stream, cuts);
}

void expectSame(const Result& actual, const Result& expected, const std::string& how) {
    EXPECT_EQ(actual.event.has_value(), expected.event.has_value()) << how;
    if (actual.event && expected.event) {
        EXPECT_EQ(actual.event->id(), expected.event->id()) << how;
        EXPECT_EQ(actual.event->event(), expected.event->event()) << how;
        EXPECT_EQ(actual.event->data(), expected.event->data()) << how;
    }
    EXPECT_EQ(actual.failure, expected.failure) << how;
}

CallServerSentEvent event(const char* id, const char* name, const QByteArray& data) {
    return CallServerSentEvent{QString::fromUtf8(id), QString::fromUtf8(name), data};
}

struct ParseCase {
    const char* name;
    QByteArray stream;
    std::optional<CallServerSentEvent> event; // the first event, when one completes
    const char* failure = nullptr;            // the failure text, when reading fails
};

void PrintTo(const ParseCase& row, std::ostream* out) {
    *out << row.name;
}

QByteArray dataLine(qsizetype bytes) {
    return "data:" + QByteArray(bytes, 'x') + "\n";
}

class CallEventStreamParseTest : public ::testing::TestWithParam<ParseCase> {};

// Every row is read whole, cut once at every position, and one byte at a time: the cut never
// changes the outcome, CRLF split between two pieces included.
TEST_P(CallEventStreamParseTest, StreamGivesItsFirstEventWhereverThePiecesAreCut) {
    const ParseCase& c = GetParam();
    const Result whole = feedWhole(c.stream);

    EXPECT_EQ(whole.event.has_value(), c.event.has_value());
    if (whole.event && c.event) {
        EXPECT_EQ(whole.event->id(), c.event->id());
        EXPECT_EQ(whole.event->event(), c.event->event());
        EXPECT_EQ(whole.event->data(), c.event->data());
    }
    EXPECT_EQ(whole.failure, c.failure ? std::optional(QString::fromUtf8(c.failure)) : std::nullopt);

    expectSame(feedBytewise(c.stream), whole, "byte by byte");
    for (qsizetype cut = 1; cut < c.stream.size() && c.stream.size() < 512; ++cut) {
        expectSame(feedCut(c.stream, {cut}), whole, "cut at " + std::to_string(cut));
    }
}

const QByteArray kFull = "id: 7\nevent: call.updated\ndata: {\"call\":1}\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CallEventStreamParseTest,
    ::testing::Values(
        ParseCase{"LineFeeds", kFull, event("7", "call.updated", R"({"call":1})")},
        ParseCase{"CarriageReturns", "id: 7\revent: e\rdata: d\r\r", event("7", "e", "d")},
        ParseCase{"CarriageReturnLineFeeds", "id: 7\r\nevent: e\r\ndata: d\r\n\r\n", event("7", "e", "d")},
        // A CR directly followed by LF is one line end, not an empty line in between.
        ParseCase{"CrLfIsOneLineEnd", "id: 7\r\nevent: e\r\ndata: a\r\ndata: b\r\n\r\n",
                  event("7", "e", "a\nb")},
        ParseCase{"MixedLineEnds", "id: 7\nevent: e\r\ndata: d\r\n\n", event("7", "e", "d")},
        ParseCase{"TwoDataLinesJoinWithLineFeed", "id:1\nevent:e\ndata:a\ndata:b\n\n",
                  event("1", "e", "a\nb")},
        ParseCase{"OneLeadingSpaceRemovedOnly", "id:1\nevent:e\ndata:a\ndata: a\ndata:  a\n\n",
                  event("1", "e", "a\na\n a")},
        ParseCase{"ValueKeepsLaterColons", "id:1\nevent:e\ndata: {\"a\":\"b:c\"}\n\n",
                  event("1", "e", R"({"a":"b:c"})")},
        // More data lines than are pointed at within one piece: the ones kept and the ones pointed at
        // join in order, wherever the cut falls.
        ParseCase{"ManyDataLinesJoinInOrder",
                  "id:1\nevent:e\ndata:a\ndata: b\ndata\ndata:c\ndata:d\ndata:e\n\n",
                  event("1", "e", "a\nb\n\nc\nd\ne")},
        ParseCase{"BareDataIsEmptyValue", "id: 1\nevent: e\ndata\n\n", event("1", "e", "")},
        // A value that is only the colon, or the colon and one space, is empty: the byte after it is
        // the line end, never part of the value.
        ParseCase{"ColonAloneOrWithOneSpaceIsEmptyValue", "id: \nevent:e\r\ndata:\r\r", event("", "e", "")},
        ParseCase{"BareDataLinesJoin", "id: 1\nevent: e\ndata\ndata\n\n", event("1", "e", "\n")},
        ParseCase{"CommentsChangeNothing", ": keep-alive\nid: 1\n:\nevent: e\n: data: no\ndata: d\n\n",
                  event("1", "e", "d")},
        ParseCase{"LaterIdAndEventReplaceEarlier", "id: 1\nid: 2\nevent: a\nevent: b\ndata: d\n\n",
                  event("2", "b", "d")},
        ParseCase{"OtherFieldsIgnored", "retry: 10\nid: 1\nevent: e\nfoo\ndata: d\nDATA: x\n\n",
                  event("1", "e", "d")},
        ParseCase{"EmptyLineBeforeIdDiscardsNameAndData",
                  "event: lost\ndata: lost\n\nid: 2\nevent: e\ndata: d\n\n", event("2", "e", "d")},
        ParseCase{"EventWithoutIdIsDiscarded", "event: e\ndata: d\n\nid: 3\nevent: f\ndata: g\n\n",
                  event("3", "f", "g")},
        ParseCase{"EventWithoutDataIsDiscarded", "id: 1\nevent: e\n\nid: 2\nevent: e\ndata: d\n\n",
                  event("2", "e", "d")},
        ParseCase{"EmptyIdStillCounts", "id\nevent: e\ndata: d\n\n", event("", "e", "d")},
        ParseCase{"ByteOrderMarkInIdIsKept",
                  "id: \xEF\xBB\xBF"
                  "7\nevent: e\ndata: d\n\n",
                  CallServerSentEvent{QString(QChar(0xFEFF)) + u'7', QStringLiteral("e"), "d"}},
        ParseCase{"Utf8TextDecoded", "id: 1\nevent: звонок\ndata: привет\n\n",
                  event("1", "звонок", "привет")},
        // Text outside ASCII in an event that begins right after a discarded one, where the scan of
        // the earlier bytes has already started.
        ParseCase{"Utf8AfterADiscardedEventDecoded", "event: e\n\nid: 1\nevent: звонок\ndata: привет\n\n",
                  event("1", "звонок", "привет")},
        ParseCase{"InvalidUtf8AfterADiscardedEventRefused", "data: d\n\nid: 1\nevent: e\ndata: \xFF\n\n",
                  std::nullopt, "Сервер вернул повреждённое событие звонка."},
        ParseCase{"EndsWithoutEmptyLine", "id: 1\nevent: e\ndata: d\n", std::nullopt},
        ParseCase{"EndsWithinLine", "id: 1\nevent: e\ndata: d", std::nullopt},
        ParseCase{"DataOfExactlyTheLimit", "id: 1\nevent: e\n" + dataLine(65536) + "\n",
                  event("1", "e", QByteArray(65536, 'x'))},
        ParseCase{"DataLinesAddingUpToTheLimit",
                  "id: 1\nevent: e\n" + dataLine(40000) + dataLine(25536) + "\n",
                  event("1", "e", QByteArray(40000, 'x') + "\n" + QByteArray(25536, 'x'))},
        ParseCase{"DataOneByteOverTheLimit", "id: 1\nevent: e\n" + dataLine(40000) + dataLine(25537) + "\n",
                  std::nullopt, "Событие звонка превышает допустимый размер."},
        // The size counts values only: the space after the colon is not data.
        ParseCase{"SpaceAfterColonNotCounted", "id: 1\nevent: e\ndata: " + QByteArray(65536, 'x') + "\n\n",
                  event("1", "e", QByteArray(65536, 'x'))},
        ParseCase{"OverLongLineRefused",
                  "id: 1\n:" + QByteArray(CallEventStreamParser::kMaxLineBytes, 'x') + "\n", std::nullopt,
                  "Событие звонка превышает допустимый размер."},
        ParseCase{"LongestLineAccepted",
                  ":" + QByteArray(CallEventStreamParser::kMaxLineBytes - 1, 'x') +
                      "\nid: 1\nevent: e\ndata: d\n\n",
                  event("1", "e", "d")},
        ParseCase{"OverLongIdRefused", "id: " + QByteArray(CallEventStreamParser::kMaxLineBytes, '1') + "\n",
                  std::nullopt, "Событие звонка превышает допустимый размер."},
        ParseCase{"InvalidUtf8DataRefused", "id: 1\nevent: e\ndata: \xFF\n\n", std::nullopt,
                  "Сервер вернул повреждённое событие звонка."},
        ParseCase{"OverlongUtf8EventRefused", "id: 1\nevent: \xC0\xAF\ndata: d\n\n", std::nullopt,
                  "Сервер вернул повреждённое событие звонка."},
        // The parts lie side by side in the event: a sequence cut between two of them is still refused.
        ParseCase{"Utf8SequenceCutBetweenIdAndNameRefused", "id: \xD0\nevent: \x9F\ndata: d\n\n",
                  std::nullopt, "Сервер вернул повреждённое событие звонка."},
        ParseCase{"Utf8SequenceCutBetweenNameAndDataRefused", "id: 1\nevent: \xD0\ndata: \x9F\n\n",
                  std::nullopt, "Сервер вернул повреждённое событие звонка."},
        ParseCase{"CutUtf8SequenceAcrossLinesRefused", "id: 1\nevent: e\ndata: \xD0\ndata: \x9F\n\n",
                  std::nullopt, "Сервер вернул повреждённое событие звонка."},
        ParseCase{"InvalidUtf8OutsideEventsIgnored", ": \xFF\nid: 1\nevent: e\nretry: \xFE\ndata: d\n\n",
                  event("1", "e", "d")}),
    [](const auto& info) { return std::string(info.param.name); });

// Many events of every length, with the three line ends and some text outside ASCII, so that line
// ends, CR LF pairs and event ends fall at every place of a scanned block and of a piece.
struct ManyEvents {
    QByteArray stream;
    QList<CallServerSentEvent> events;
};

ManyEvents manyEvents() {
    static const char* const kLineEnds[] = {"\n", "\r\n", "\r"};
    ManyEvents out;
    for (int i = 0; i < 300; ++i) {
        const QByteArray end = kLineEnds[i % 3];
        const QByteArray id = QByteArray::number(i);
        const QByteArray name = i % 7 == 0 ? "звонок" : "call." + QByteArray(i % 11, 'n');
        const QByteArray first(i % 97, char('a' + i % 26));
        const QByteArray second = i % 5 == 0 ? "ещё" : QByteArray(i % 13, 'z');
        out.stream += ":" + QByteArray(i % 17, '-') + end + "id: " + id + end + "event: " + name + end +
                      "data: " + first + end;
        QByteArray data = first;
        if (i % 2 == 0) {
            out.stream += "data:" + second + end;
            data += "\n" + second;
        }
        out.stream += end;
        out.events.append(event(id.constData(), name.constData(), data));
    }
    return out;
}

struct PieceCase {
    const char* name;
    qsizetype size; // 0: the whole stream at once
};

void PrintTo(const PieceCase& row, std::ostream* out) {
    *out << row.name;
}

class CallEventStreamPiecesTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(CallEventStreamPiecesTest, EveryEventOfALongStreamArrivesWhereverItsPiecesEnd) {
    const ManyEvents many = manyEvents();
    const qsizetype size = GetParam().size == 0 ? many.stream.size() : GetParam().size;
    CallEventStreamParser parser;
    QList<CallServerSentEvent> read;
    for (qsizetype from = 0; from < many.stream.size(); from += size) {
        QByteArrayView piece =
            QByteArrayView(many.stream).sliced(from, std::min(size, many.stream.size() - from));
        while (!piece.isEmpty()) {
            qsizetype consumed = 0;
            std::optional<CallServerSentEvent> next = parser.feed(piece, &consumed);
            piece = piece.sliced(consumed);
            if (!next) {
                break;
            }
            read.append(*std::move(next));
        }
    }
    ASSERT_EQ(read.size(), many.events.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i], many.events[i]) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallEventStreamPiecesTest,
                         ::testing::Values(PieceCase{"Whole", 0}, PieceCase{"OneByte", 1},
                                           PieceCase{"TwoBytes", 2}, PieceCase{"ShorterThanABlock", 63},
                                           PieceCase{"ABlock", 64}, PieceCase{"ABlockAndOne", 65},
                                           PieceCase{"SeveralBlocks", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallEventStreamParserTest, ReadingStopsAtTheEventAndGoesOnFreshWithTheRest) {
    const QByteArray stream = "id: 1\nevent: a\ndata: x\r\n\r\nid: 2\nevent: b\ndata: y\n\n";
    CallEventStreamParser parser;
    qsizetype consumed = 0;
    // The first event ends with CR at the end of a piece; its LF starts the next piece.
    const qsizetype firstPiece = stream.indexOf("\r\n\r\n") + 3;
    auto first = parser.feed(QByteArrayView(stream).first(firstPiece), &consumed);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, event("1", "a", "x"));
    EXPECT_EQ(consumed, firstPiece);

    auto second = parser.feed(QByteArrayView(stream).sliced(firstPiece), &consumed);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, event("2", "b", "y"));
    EXPECT_EQ(firstPiece + consumed, stream.size());
}

TEST(CallEventStreamParserTest, EventEndingInsideAPieceLeavesTheRestUnread) {
    CallEventStreamParser parser;
    qsizetype consumed = 0;
    const QByteArray stream = kFull + "id: 8\nevent: e\ndata: z\n\n";
    auto first = parser.feed(stream, &consumed);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(consumed, kFull.size());
}

TEST(CallEventStreamParserTest, EndlessLineFailsOnceItPassesTheBoundAndKeepsNoMore) {
    CallEventStreamParser parser;
    const QByteArray piece(1000, 'x');
    qsizetype fed = 0;
    std::optional<QString> failure;
    try {
        (void)parser.feed("data: ");
        for (int i = 0; i < 1000; ++i) {
            (void)parser.feed(piece);
            fed += piece.size();
            ASSERT_LE(parser.retainedCapacity(), 2 * CallEventStreamParser::kMaxLineBytes);
        }
    } catch (const LiveError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, kTooLarge);
    EXPECT_LE(fed, CallEventStreamParser::kMaxLineBytes);
}

TEST(CallEventStreamParserTest, EndlessRunOfEmptyDataLinesIsBounded) {
    CallEventStreamParser parser;
    std::optional<QString> failure;
    qsizetype lines = 0;
    try {
        (void)parser.feed("id: 1\nevent: e\n");
        const QByteArray piece = QByteArray("data\n").repeated(1000);
        for (int i = 0; i < 1000; ++i) {
            (void)parser.feed(piece);
            lines += 1000;
        }
    } catch (const LiveError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, kTooLarge);
    EXPECT_LE(lines, CallEventStreamParser::kMaxDataLines);
}

// Comments and discarded events, however many, leave what the parser holds flat.
TEST(CallEventStreamParserTest, KeptMemoryIsFlatInTheStreamLength) {
    CallEventStreamParser parser;
    const QByteArray chatter = ": keep-alive\r\nid: 1\nevent: e\n\ndata: " + QByteArray(200, 'd') + "\n\n";
    qsizetype afterFirstRound = 0;
    for (int round = 0; round < 20000; ++round) {
        ASSERT_FALSE(parser.feed(chatter).has_value());
        if (round == 0) {
            afterFirstRound = parser.retainedCapacity();
        }
    }
    EXPECT_EQ(parser.retainedCapacity(), afterFirstRound);
    EXPECT_LT(parser.retainedCapacity(), 4096);
}

// A stray byte outside ASCII is noticed wherever it lies: in any part, at any place of a value of any
// length, and in a data line kept, pointed at or put together across pieces.
TEST(CallEventStreamParserTest, InvalidByteAnywhereInAnyPartIsRefused) {
    const QString corrupted = QStringLiteral("Сервер вернул повреждённое событие звонка.");
    for (qsizetype length = 1; length <= 40; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            QByteArray value(length, 'v');
            value[at] = '\xFF';
            const QByteArray streams[] = {
                "id: " + value + "\nevent: e\ndata: d\n\n",
                "id: 1\nevent: " + value + "\ndata: d\n\n",
                "id: 1\nevent: e\ndata: " + value + "\n\n",
                // The sixth data line is kept rather than pointed at.
                "id: 1\nevent: e\n" + QByteArray("data: d\n").repeated(5) + "data: " + value + "\n\n",
            };
            for (const QByteArray& stream : streams) {
                const std::string how = stream.toStdString();
                EXPECT_EQ(feedWhole(stream).failure, corrupted) << how;
                EXPECT_EQ(feedCut(stream, {stream.size() - 3}).failure, corrupted) << how;
            }
        }
    }
}

TEST(CallEventStreamParserTest, EmptyPieceChangesNothing) {
    CallEventStreamParser parser;
    EXPECT_FALSE(parser.feed("id: 1\nevent: e\ndata: d\r").has_value());
    EXPECT_FALSE(parser.feed({}).has_value());
    // The LF after the empty piece still closes the CR's line end, so no empty line arrives yet.
    EXPECT_FALSE(parser.feed("\n").has_value());
    EXPECT_EQ(parser.feed("\n"), event("1", "e", "d"));
}

} // namespace
