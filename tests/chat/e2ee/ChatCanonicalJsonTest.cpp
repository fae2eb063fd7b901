/*
 * Exercises the chat JSON code from three sides: a writer that gives a value one exact byte form,
 * a strict reader, and typed access to the fields of a parsed object. The writer's expected bytes
 * are also fed to the reader, so the two are checked against each other. Reader rows are split
 * into accepted strings, numbers, options that relax the rules, and refusals, which arrive as
 * DecodingError. The last tests look up fields through JsonObjectReader and check the kind of
 * error and the path it reports.
 */
#include "chat/e2ee/ChatCanonicalJson.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>
#include <random>
#include <string>

using namespace ChatE2EE;

namespace {

// Members stay in the order given, so rows can pass unsorted keys and leave the sorting to the
// writer. A member value written as {} is a default JsonValue, which comes out as null.
JsonValue obj(std::vector<JsonMember> members) {
    return JsonValue::object(std::move(members));
}

// Reads up to the first NUL, so text containing U+0000 has to be built with JsonValue::string
// directly, as the OtherControlsAsLowerCaseHex row does.
JsonValue str(const char* utf8) {
    return JsonValue::string(QString::fromUtf8(utf8));
}

// ---- writer ----

struct WriteCase {
    const char* name;
    JsonValue value;
    // Serves twice: as the exact output expected from the writer and as input for the reader.
    QByteArray bytes;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const WriteCase& row, std::ostream* out) {
    *out << row.name;
}

class CanonicalJsonWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(CanonicalJsonWriteTest, WritesTheOneCanonicalForm) {
    EXPECT_EQ(canonicalJsonBytes(GetParam().value), GetParam().bytes);
}

// Starts from the expected bytes, not from the value, so it shows that the strict reader accepts
// canonical text and that writing it again changes nothing.
TEST_P(CanonicalJsonWriteTest, ReadingTheFormBackAndWritingAgainGivesTheSameBytes) {
    EXPECT_EQ(canonicalJsonBytes(parseStrictJson(GetParam().bytes)), GetParam().bytes);
}

// Keys are ordered by their bytes: "A" (0x41) comes before "a" (0x61), "ab" before "attachments",
// and "ё", whose UTF-8 starts with 0xD1, after "z" (0x7A). Only the quote, the backslash and
// characters below U+0020 are escaped, with the short form where JSON has one and lower-case hex
// otherwise. Delete, U+2028 and other non-ASCII text stay as raw UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalJsonWriteTest,
    testing::Values(
        WriteCase{
            "KeysSortedWithoutWhitespace",
            obj({{"b", JsonValue::integer(2)}, {"a", JsonValue::boolean(true)}, {"c", JsonValue::null()}}),
            R"({"a":true,"b":2,"c":null})"},
        WriteCase{"KeysSortedByBytesNotByLength",
                  obj({{"version", {}}, {"attachments", {}}, {"a", {}}, {"A", {}}, {"ab", {}}}),
                  R"({"A":null,"a":null,"ab":null,"attachments":null,"version":null})"},
        WriteCase{"NestedObjectsSortedToo",
                  obj({{"z", JsonValue::array({obj({{"y", {}}, {"x", {}}}), JsonValue::integer(0)})}}),
                  R"({"z":[{"x":null,"y":null},0]})"},
        WriteCase{"EmptyContainers", obj({{"a", JsonValue::array({})}, {"b", obj({})}}),
                  R"({"a":[],"b":{}})"},
        WriteCase{"LargestInteger", JsonValue::integer(std::numeric_limits<std::uint64_t>::max()),
                  "18446744073709551615"},
        WriteCase{"SlashStandsAsItself", str("a/b"), R"("a/b")"},
        WriteCase{"QuoteAndBackslashShortEscapes", str("\"\\"), R"("\"\\")"},
        WriteCase{"ControlShortEscapes", str("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        WriteCase{"OtherControlsAsLowerCaseHex",
                  JsonValue::string(QString(QChar(0)) + QChar(0x1f) + QChar(0x0b)),
                  R"("\u0000\u001f\u000b")"},
        WriteCase{"DeleteStandsAsItself", str("\x7f"), "\"\x7f\""},
        WriteCase{"NonAsciiAsRawUtf8", str("Привет é 😀 \u2028"), "\"Привет é 😀 \u2028\""},
        WriteCase{"NonAsciiKeySortsAfterAscii", obj({{QString::fromUtf8("ё"), {}}, {"z", {}}}),
                  "{\"z\":null,\"ё\":null}"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reader: accepted input ----

struct CanonicalReadCase {
    const char* name;
    // The whole document, including the quotes around the string.
    QByteArray bytes;
    QString text;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const CanonicalReadCase& row, std::ostream* out) {
    *out << row.name;
}

class StrictJsonReadStringTest : public testing::TestWithParam<CanonicalReadCase> {};

TEST_P(StrictJsonReadStringTest, DecodesEveryStandardStringForm) {
    const JsonValue value = parseStrictJson(GetParam().bytes);
    // Numbers answer text() as well, so the type has to be settled before the text means anything.
    ASSERT_EQ(value.type(), JsonValue::Type::String);
    EXPECT_EQ(value.text(), GetParam().text);
}

// An escape and the raw character must decode to the same text, as with the emoji given once as a
// surrogate pair and once as four bytes. The byte-order mark rows matter because Qt's UTF-8
// decoding drops a mark at the start of its input: a reader that decodes a string piece by piece
// could lose one at the start or right after an escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonReadStringTest,
    testing::Values(
        CanonicalReadCase{"Plain", R"("abc")", "abc"}, CanonicalReadCase{"Empty", R"("")", ""},
        CanonicalReadCase{"EscapedSlash", R"("a\/b")", "a/b"},
        CanonicalReadCase{"UpperCaseHexEscape", R"("\u00E9")", QString::fromUtf8("é")},
        CanonicalReadCase{"RawTwoByteUtf8", "\"é\"", QString::fromUtf8("é")},
        CanonicalReadCase{"RawFourByteUtf8", "\"😀\"", QString::fromUtf8("😀")},
        CanonicalReadCase{"SurrogatePairEscape", R"("\ud83d\ude00")", QString::fromUtf8("😀")},
        CanonicalReadCase{"EscapedNul", R"("\u0000")", QString(QChar(0))},
        CanonicalReadCase{"LargestScalar", "\"\xf4\x8f\xbf\xbf\"", QString::fromUcs4(U"\U0010FFFF")},
        CanonicalReadCase{"WhitespaceAroundDocument", " \t\r\n\"x\" \n", "x"},
        // A byte-order mark is an ordinary character wherever a run of raw bytes starts.
        CanonicalReadCase{"LeadingByteOrderMark", "\"\xef\xbb\xbfx\"", QString(QChar(0xFEFF)) + u'x'},
        CanonicalReadCase{"ByteOrderMarkAlone", "\"\xef\xbb\xbf\"", QString(QChar(0xFEFF))},
        CanonicalReadCase{"ByteOrderMarkAfterEscape", "\"a\\n\xef\xbb\xbf\"",
                          QStringLiteral("a\n") + QChar(0xFEFF)},
        CanonicalReadCase{"EscapedByteOrderMark", R"("\ufeff")", QString(QChar(0xFEFF))}),
    [](const auto& info) { return std::string(info.param.name); });

// Integer covers 0 to 2^64 - 1 written in plain digits. Other valid numbers are kept as Number,
// among them 18446744073709551616, which is one too large, and -0.
TEST(StrictJsonReadTest, KeepsOnlyNonNegativeIntegersThatFitAsIntegers) {
    EXPECT_EQ(parseStrictJson("0").type(), JsonValue::Type::Integer);
    EXPECT_EQ(parseStrictJson("18446744073709551615").toInteger(), std::numeric_limits<std::uint64_t>::max());
    for (const char* other : {"18446744073709551616", "-1", "-0", "1.0", "1e2", "1E+2", "0.5e-3"}) {
        const JsonValue value = parseStrictJson(other);
        EXPECT_EQ(value.type(), JsonValue::Type::Number) << other;
        // The literal is kept as spelled, so "1E+2" is not normalized to "1e2" or "100".
        EXPECT_EQ(value.text(), QString::fromLatin1(other));
    }
}

// ---- reader: relaxations for a caller that compares the re-encoded bytes ----

constexpr JsonParseOptions kRelaxed{.firstOfRepeatedKeys = true, .integralNumbersAsIntegers = true};

struct RelaxedNumberCase {
    const char* name;
    // Doubles as the expected text when the value stays a number. Being a QByteArray, it lets rows
    // build literals of 100000 digits.
    QByteArray literal;
    std::optional<std::uint64_t> integer; // nullopt: stays a number
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const RelaxedNumberCase& row, std::ostream* out) {
    *out << row.name;
}

class RelaxedJsonNumberTest : public testing::TestWithParam<RelaxedNumberCase> {};

// Under the relaxed options a literal becomes an integer only if its exact decimal value is whole,
// not negative and fits into 64 bits. Otherwise it keeps its spelling as a Number.
TEST_P(RelaxedJsonNumberTest, ReadsOnlyExactWholeValuesThatFitAsIntegers) {
    const JsonValue value = parseStrictJson(GetParam().literal, kRelaxed);
    if (GetParam().integer) {
        ASSERT_EQ(value.type(), JsonValue::Type::Integer);
        EXPECT_EQ(value.toInteger(), *GetParam().integer);
    } else {
        ASSERT_EQ(value.type(), JsonValue::Type::Number);
        EXPECT_EQ(value.text().toLatin1(), GetParam().literal);
    }
    // Without the option the literal is never an integer.
    EXPECT_EQ(parseStrictJson(GetParam().literal).type(), JsonValue::Type::Number);
}

// This is 18446744073709551615, a number of 20 digits, so 1e20 with its 21 digits cannot fit.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The result must come from the digits and not from a double, which cannot tell
// 18446744073709551615 from 18446744073709551616. The exponent moves the point: 0.00123e5 and
// 12300e-2 both give 123, and a 1 in the 100000th decimal place scaled by 1e100000 gives 1. Zero
// digits stay zero under an exponent too long for 64 bits, whereas other digits under such an
// exponent stay a Number.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaxedJsonNumberTest,
    testing::Values(
        RelaxedNumberCase{"PointZero", "1.0", 1}, RelaxedNumberCase{"ExponentZero", "1e0", 1},
        RelaxedNumberCase{"UpperCaseExponentWithPlus", "1E+0", 1},
        RelaxedNumberCase{"NegativeExponentEatsTrailingZero", "10e-1", 1},
        RelaxedNumberCase{"FractionMovedByExponent", "0.00123e5", 123},
        RelaxedNumberCase{"TrailingZerosMovedByExponent", "12300e-2", 123},
        RelaxedNumberCase{"ZeroPointZero", "0.0", 0},
        RelaxedNumberCase{"ZeroUnderHugeExponent", "0e999999999", 0},
        RelaxedNumberCase{"ZeroUnderExponentBeyond64Bits", "0.000e-99999999999999999999999", 0},
        RelaxedNumberCase{"LargestWithFraction", "18446744073709551615.0", kMaxU64},
        RelaxedNumberCase{"LargestInScientificForm", "1.8446744073709551615e19", kMaxU64},
        RelaxedNumberCase{"LongFractionOfZeros", "1." + QByteArray(100000, '0'), 1},
        RelaxedNumberCase{"TinyFractionScaledBack", "0." + QByteArray(99999, '0') + "1e100000", 1},
        RelaxedNumberCase{"OneAboveLargest", "18446744073709551616.0", std::nullopt},
        RelaxedNumberCase{"OneAboveLargestInScientificForm", "1.8446744073709551616e19", std::nullopt},
        RelaxedNumberCase{"TwentyOneDigits", "1e20", std::nullopt},
        RelaxedNumberCase{"OneAndAHalf", "1.5", std::nullopt},
        RelaxedNumberCase{"Tenth", "0.1", std::nullopt},
        RelaxedNumberCase{"BeyondDouble", "1e400", std::nullopt},
        RelaxedNumberCase{"HugeExponent", "1e999999999", std::nullopt},
        RelaxedNumberCase{"HugeNegativeExponent", "1e-999999999", std::nullopt},
        RelaxedNumberCase{"ExponentBeyond64Bits", "1e99999999999999999999999999", std::nullopt},
        RelaxedNumberCase{"NegativeExponentBeyond64Bits", "1e-99999999999999999999999999", std::nullopt},
        RelaxedNumberCase{"NegativeWhole", "-1.0", std::nullopt},
        RelaxedNumberCase{"NegativeZero", "-0.0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs its own test because RelaxedJsonNumberTest also demands that its literals read as Number
// without the option, which the largest plain integer does not.
TEST(RelaxedJsonReadTest, PlainIntegersReadAsWithoutTheOption) {
    EXPECT_EQ(parseStrictJson("18446744073709551615", kRelaxed).toInteger(), kMaxU64);
    for (const char* other : {"18446744073709551616", "-1", "-0"}) {
        EXPECT_EQ(parseStrictJson(other, kRelaxed).type(), JsonValue::Type::Number) << other;
    }
}

TEST(RelaxedJsonReadTest, RepeatedKeyKeepsItsFirstValueAtEveryLevel) {
    const JsonValue value =
        parseStrictJson(R"({"a":1,"x":{"k":"first","k":[2]},"\u0061":2,"b":3})", kRelaxed);
    EXPECT_EQ(canonicalJsonBytes(value), R"({"a":1,"b":3,"x":{"k":"first"}})");
    // Three members remain in input order a, x, b: the dropped one leaves no gap, so b sits at
    // index 2. The canonical bytes above list a, b, x because the writer sorts.
    ASSERT_EQ(value.members().size(), 3u);
    EXPECT_EQ(value.members()[0].key, "a");
    EXPECT_EQ(value.members()[2].key, "b");
}

// Dropping a repeated key's value does not mean skipping over it: a misspelled literal, a lone
// surrogate or a missing value is refused there as it would be elsewhere.
TEST(RelaxedJsonReadTest, DroppedValueMustStillBeWellFormed) {
    for (const char* bad : {R"({"a":1,"a":tru})", R"({"a":1,"a":"\ud83d"})", R"({"a":1,"a":})"}) {
        EXPECT_THROW((void)parseStrictJson(bad, kRelaxed), DecodingError) << bad;
    }
    // The brackets balance, so the only thing wrong with the dropped value is its depth of 40,
    // beyond the limit of 32.
    EXPECT_THROW(
        (void)parseStrictJson(R"({"a":1,"a":)" + QByteArray(40, '[') + QByteArray(40, ']') + "}", kRelaxed),
        DecodingError);
}

// The reader does not sort; ordering is left to the writer, so callers that go by index see the
// order of the text.
TEST(StrictJsonReadTest, KeepsMembersInInputOrder) {
    const JsonValue value = parseStrictJson(R"({"b":1, "a":[true,false,null]})");
    ASSERT_EQ(value.type(), JsonValue::Type::Object);
    ASSERT_EQ(value.members().size(), 2u);
    EXPECT_EQ(value.members()[0].key, "b");
    EXPECT_EQ(value.members()[1].value.items().size(), 3u);
}

TEST(StrictJsonReadTest, AcceptsNestingUpToThirtyTwoLevelsAndNoDeeper) {
    EXPECT_NO_THROW((void)parseStrictJson(QByteArray(32, '[') + QByteArray(32, ']')));
    EXPECT_THROW((void)parseStrictJson(QByteArray(33, '[') + QByteArray(33, ']')), DecodingError);
    // A reader that recursed for each bracket without a limit could exhaust the stack on input of
    // this length.
    EXPECT_THROW((void)parseStrictJson(QByteArray(100000, '[')), DecodingError);
}

// ---- reader: refused input ----

struct RefusedCase {
    const char* name;
    // A QByteArray can carry a NUL when its length is given, as in the RawNul row; built from the
    // bare literal it would end before that byte.
    QByteArray bytes;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

class StrictJsonRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(StrictJsonRefusalTest, RefusesAsCorruptData) {
    try {
        (void)parseStrictJson(GetParam().bytes);
        FAIL() << "accepted";
    } catch (const DecodingError& error) {
        // Malformed text is expected to be Corrupted, leaving Missing and TypeMismatch for fields
        // of documents that did parse.
        EXPECT_EQ(error.kind(), DecodingError::Kind::Corrupted);
        // The wording is left open; a description merely has to exist.
        EXPECT_FALSE(error.description().isEmpty());
    }
}

// The UTF-8 rows cover sequences the standard forbids: overlong forms, which would give "/" a
// second spelling, encoded surrogates, and F4 90 80 80, which is U+110000 and one past the last
// code point. A byte-order mark is kept inside a string but refused in front of the document. The
// literal in the last row is split because a hex escape would otherwise swallow the "1" after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonRefusalTest,
    testing::Values(
        RefusedCase{"Empty", ""}, RefusedCase{"OnlyWhitespace", "  "},
        RefusedCase{"DuplicateKey", R"({"a":1,"a":1})"},
        RefusedCase{"DuplicateKeyThroughEscape", R"({"a":1,"\u0061":2})"},
        RefusedCase{"DuplicateKeyNested", R"({"x":{"k":1,"k":2}})"},
        RefusedCase{"TrailingBytes", R"({"a":1}x)"}, RefusedCase{"TwoDocuments", "1 2"},
        RefusedCase{"TrailingComma", R"([1,])"}, RefusedCase{"TrailingCommaInObject", R"({"a":1,})"},
        RefusedCase{"MissingColon", R"({"a" 1})"}, RefusedCase{"UnquotedKey", R"({a:1})"},
        RefusedCase{"SingleQuotes", R"('a')"}, RefusedCase{"Unterminated", R"("abc)"},
        RefusedCase{"UnterminatedObject", R"({"a":1)"}, RefusedCase{"UnterminatedEscape", R"("\)"},
        RefusedCase{"UnknownEscape", R"("\x41")"}, RefusedCase{"ShortHexEscape", R"("\u12")"},
        RefusedCase{"NonHexEscape", R"("\u12g4")"}, RefusedCase{"LoneHighSurrogate", R"("\ud83d")"},
        RefusedCase{"LoneLowSurrogate", R"("\ude00")"},
        RefusedCase{"HighSurrogateThenLetter", R"("\ud83dx")"},
        RefusedCase{"HighSurrogateThenHigh", R"("\ud83d\ud83d")"},
        RefusedCase{"RawControlCharacter", "\"a\nb\""}, RefusedCase{"RawNul", QByteArray("\"\0\"", 3)},
        RefusedCase{"OverlongSlash", "\"\xc0\xaf\""}, RefusedCase{"OverlongThreeByte", "\"\xe0\x80\xaf\""},
        RefusedCase{"Utf8EncodedSurrogate", "\"\xed\xa0\x80\""},
        RefusedCase{"AboveUnicodeRange", "\"\xf4\x90\x80\x80\""},
        RefusedCase{"LeadByteF5", "\"\xf5\x80\x80\x80\""}, RefusedCase{"LoneContinuationByte", "\"\x80\""},
        RefusedCase{"TruncatedSequence", "\"\xe2\x82\""}, RefusedCase{"TruncatedAtEnd", "\"\xf0\x9f"},
        RefusedCase{"InvalidUtf8InKey", "{\"\xff\":1}"}, RefusedCase{"ByteOrderMark", "\xef\xbb\xbf{}"},
        RefusedCase{"LeadingZero", "01"}, RefusedCase{"LonePlusSign", "+1"}, RefusedCase{"BareMinus", "-"},
        RefusedCase{"FractionWithoutDigits", "1."}, RefusedCase{"ExponentWithoutDigits", "1e"},
        RefusedCase{"LeadingPoint", ".5"}, RefusedCase{"NotANumber", "NaN"},
        RefusedCase{"Infinity", "Infinity"}, RefusedCase{"MisspelledLiteral", "tru"},
        RefusedCase{"UpperCaseLiteral", "True"}, RefusedCase{"Comment", "/* */ 1"},
        RefusedCase{"NonBreakingSpaceAsWhitespace", "\xc2\xa0"
                                                    "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJsonReadTest, EveryProperPrefixOfADocumentIsRefused) {
    // An object at the top makes this work, since it is incomplete until its final brace. A bare
    // number would not do: 12 cut to 1 is still a document.
    const QByteArray document = R"({"a":[1,"x\u00e9\n",{"b":null}],"c":true,"d":"é😀"})";
    ASSERT_NO_THROW((void)parseStrictJson(document));
    for (qsizetype length = 0; length < document.size(); ++length) {
        EXPECT_THROW((void)parseStrictJson(document.first(length)), DecodingError) << length;
    }
}

// Random single-byte damage to a valid document: the reader either reads it or refuses it, and
// what it reads writes back to a form it reads again.
TEST(StrictJsonReadTest, ArbitraryDamageNeverCrashesOrYieldsUnwritableValues) {
    // Mixes nesting, a surrogate pair escape, raw UTF-8, short escapes and the largest integer, so
    // that damage can hit many branches of the reader.
    const QByteArray document =
        R"({"attachments":[{"blob_id":"x","n":[1,2,{"q":"\ud83d\ude00"}]}],"text":"é\t\"","v":18446744073709551615})";
    // A fixed seed repeats the same damage on each run with a given standard library. The engine's
    // sequence is standardized but the distribution's is not, so another library may damage other
    // bytes.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        QByteArray damaged = document;
        // Cycles through 1 to 4 changes: round 0 makes one, round 3 makes four, round 4 one again.
        // A position can be drawn twice, so fewer bytes may differ in the end.
        const int changes = 1 + round % 4;
        for (int i = 0; i < changes; ++i) {
            damaged[static_cast<qsizetype>(random() % damaged.size())] = static_cast<char>(byte(random));
        }
        // Refusing the damaged bytes is a valid outcome. An exception of a different type is not
        // caught and fails the test.
        try {
            const JsonValue value = parseStrictJson(damaged);
            const QByteArray written = canonicalJsonBytes(value);
            // Compares with the first written form, not with the damaged input, which may hold
            // whitespace or escapes that the writer does not reproduce.
            EXPECT_EQ(canonicalJsonBytes(parseStrictJson(written)), written);
        } catch (const DecodingError&) {
        }
    }
}

// ---- typed object access ----

TEST(JsonObjectReaderTest, ReportsMissingMistypedAndOutOfRangeFieldsWithTheirPath) {
    // One object supplies the fields for all lookups below, including a null, a negative, a
    // fraction and a nested object.
    const JsonValue value = parseStrictJson(
        R"({"s":"t","n":7,"big":4294967296,"neg":-1,"frac":1.5,"nul":null,"o":{"inner":"x"},"b":false})");
    const JsonObjectReader reader(value);
    // Turns a read that throws into a pair of error kind and path, so that both can be compared in
    // a single expectation.
    const auto kindOf = [](const auto& read) {
        try {
            read();
        } catch (const DecodingError& error) {
            return std::make_pair(error.kind(), error.path());
        }
        return std::make_pair(DecodingError::Kind::Corrupted, QStringLiteral("no failure"));
    };
    using K = DecodingError::Kind;
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("absent")); }),
              std::make_pair(K::Missing, QStringLiteral("$.absent")));
    // A null field counts as missing, not as mistyped, and the path names it just as it names an
    // absent one.
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("nul")); }),
              std::make_pair(K::Missing, QStringLiteral("$.nul")));
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("n")); }).first, K::TypeMismatch);
    EXPECT_EQ(kindOf([&] { (void)reader.unsignedInteger(QLatin1StringView("s"), 10); }).first,
              K::TypeMismatch);
    // 4294967296 is one more than 0xFFFFFFFF, the smallest value that the limit passed here
    // excludes.
    EXPECT_EQ(kindOf([&] { (void)reader.unsignedInteger(QLatin1StringView("big"), 0xFFFFFFFFu); }).first,
              K::Corrupted);
    EXPECT_EQ(kindOf([&] { (void)reader.unsignedInteger(QLatin1StringView("neg"), 10); }).first,
              K::Corrupted);
    EXPECT_EQ(kindOf([&] { (void)reader.unsignedInteger(QLatin1StringView("frac"), 10); }).first,
              K::Corrupted);
    EXPECT_EQ(kindOf([&] { (void)reader.optionalBoolean(QLatin1StringView("s")); }).first, K::TypeMismatch);
    // The nested reader carries on its parent's path, so the error names $.o.gone and not just
    // $.gone.
    EXPECT_EQ(kindOf([&] { (void)reader.object(QLatin1StringView("o")).string(QLatin1StringView("gone")); }),
              std::make_pair(K::Missing, QStringLiteral("$.o.gone")));
    EXPECT_EQ(kindOf([&] { (void)reader.array(QLatin1StringView("o")); }).first, K::TypeMismatch);

    // The limit is inclusive: 7 is accepted with a limit of 7.
    EXPECT_EQ(reader.unsignedInteger(QLatin1StringView("n"), 7), 7u);
    // Optional reads treat null and absent alike. A wrong type is still an error, as the
    // optionalBoolean lookup on "s" shows.
    EXPECT_EQ(reader.optionalString(QLatin1StringView("nul")), std::nullopt);
    EXPECT_EQ(reader.optionalString(QLatin1StringView("absent")), std::nullopt);
    // An empty optional does not compare equal to false, so this also proves that the field was
    // found.
    EXPECT_EQ(reader.optionalBoolean(QLatin1StringView("b")), false);
    // An array is refused when the reader is constructed, before a field is asked for.
    EXPECT_THROW(JsonObjectReader(parseStrictJson("[]")), DecodingError);
}

TEST(JsonObjectReaderTest, RefusesTheFirstKeyOutsideTheAllowedSet) {
    const JsonValue value = parseStrictJson(R"({"a":1,"b":2})");
    const JsonObjectReader reader(value);
    // The list says what may appear, not what must: "c" is allowed but absent, and that is
    // accepted.
    EXPECT_NO_THROW(
        reader.rejectUnknownFields({QLatin1StringView("a"), QLatin1StringView("b"), QLatin1StringView("c")}));
    try {
        reader.rejectUnknownFields({QLatin1StringView("a")});
        FAIL() << "accepted";
    } catch (const Failure& failure) {
        // Reported as a Failure with a fixed text that does not name the key, the same one the
        // UnknownField row of the manifest tests expects.
        EXPECT_EQ(failure, Failure::invalid(QStringLiteral("unknown field")));
    }
}

} // namespace
