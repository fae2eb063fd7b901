/*
 * Pins down how strictly the text formats are read: unpadded base64url, UUIDs, internet date-times
 * and JSON. The first three parsers refuse bad input by returning an empty optional, while the
 * JSON reader throws a DecodingError that carries a kind and the path of the fault. Most cases are
 * table rows of input and expected answer, and no test depends on another.
 */
#include "core/Base64Url.h"
#include "core/IsoDate.h"
#include "core/Json.h"
#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Base64Case {
    const char* name;
    QString text;
    // An empty optional means the text is refused, which differs from decoding successfully to no
    // bytes.
    std::optional<QByteArray> bytes;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const Base64Case& row, std::ostream* out) {
    *out << row.name;
}

class Base64UrlDecodeTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64UrlDecodeTest, DecodesOnlyTheCanonicalForm) {
    const auto& c = GetParam();
    EXPECT_EQ(base64UrlDecode(c.text), c.bytes);
}

// Two characters carry 12 bits, 8 for the byte and 4 left over, which must be zero: "AA" passes,
// while "AB" leaves 0001 and is refused, so each byte string has a single spelling. "-_8" is 62,
// 63, 60, or 111110 111111 111100, giving fb ff with 00 left over. Five characters end in a lone
// one, whose 6 bits cannot fill a byte.
INSTANTIATE_TEST_SUITE_P(Cases, Base64UrlDecodeTest,
                         ::testing::Values(Base64Case{"Empty", "", QByteArray()},
                                           Base64Case{"OneByteZeroBits", "AA", QByteArray(1, '\0')},
                                           Base64Case{"OneByteNonZeroLeftoverBits", "AB", std::nullopt},
                                           Base64Case{"UrlAlphabet", "-_8", QByteArray("\xfb\xff", 2)},
                                           Base64Case{"Padding", "AA==", std::nullopt},
                                           Base64Case{"StandardPlus", "+_8", std::nullopt},
                                           Base64Case{"StandardSlash", "-/8", std::nullopt},
                                           Base64Case{"Whitespace", "AA A", std::nullopt},
                                           Base64Case{"NonAscii", QString::fromUtf8("AAé"), std::nullopt},
                                           Base64Case{"LengthModFourIsOne", "AAAAA", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64UrlTest, EncodesWithoutPaddingAndRoundTrips) {
    EXPECT_EQ(base64UrlEncode(QByteArray()), QString());
    // Each character holds 6 bits, so 8, 16 and 24 bits need 2, 3 and 4 characters when nothing is
    // padded.
    EXPECT_EQ(base64UrlEncode(QByteArray(1, 'a')).size(), 2);
    EXPECT_EQ(base64UrlEncode(QByteArray(2, 'a')).size(), 3);
    EXPECT_EQ(base64UrlEncode(QByteArray(3, 'a')).size(), 4);
    const QByteArray key(32, '\xfe');
    const QString text = base64UrlEncode(key);
    // 32 bytes are 256 bits; 42 characters hold 252, so a 43rd carries the last 4, with two zero
    // bits after them.
    EXPECT_EQ(text.size(), 43);
    EXPECT_EQ(base64UrlDecode(text), key);
}

TEST(UuidTest, ParsesStrictlyByCaseRule) {
    const QString lower = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const QString upper = lower.toUpper();
    // An ASSERT, since the lines below dereference the parsed value.
    ASSERT_TRUE(parseUuid(lower, UuidCase::LowerOnly));
    EXPECT_EQ(canonicalUuid(*parseUuid(lower, UuidCase::LowerOnly)), lower);
    EXPECT_EQ(upperUuid(*parseUuid(lower, UuidCase::LowerOnly)), upper);
    EXPECT_FALSE(parseUuid(upper, UuidCase::LowerOnly));
    // The letter case is not part of the value: both spellings parse to equal UUIDs, and
    // canonicalUuid writes lower case.
    EXPECT_EQ(parseUuid(upper, UuidCase::AnyCase), parseUuid(lower, UuidCase::AnyCase));
    EXPECT_TRUE(parseUuid(QStringLiteral("00000000-0000-0000-0000-000000000000"), UuidCase::LowerOnly));
    // AnyCase relaxes nothing but the letter case. Braces, missing hyphens, a leading space,
    // another separator at index 8 and a non-hex digit are still refused.
    for (const QString& bad : {u'{' + lower + u'}', QString(lower).remove(u'-'), u' ' + lower,
                               QString(lower).replace(8, 1, u'_'), QString(lower).replace(0, 1, u'g')}) {
        EXPECT_FALSE(parseUuid(bad, UuidCase::AnyCase)) << bad.toStdString();
    }
    // The 32 hex digits become 16 bytes in the order they are written, with no byte swapping
    // within the groups.
    EXPECT_EQ(uuidBytes(*parseUuid(lower, UuidCase::LowerOnly)).toHex(),
              QByteArray("0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"));
    // Read from UTF-8 bytes, the same texts give the same answers; so does a multi-byte character
    // that brings the byte count to 36.
    for (const QString& text :
         {lower, upper, u'{' + lower + u'}', QString(lower).replace(8, 1, u'_'),
          QString(lower).replace(0, 2, u'\u00e9'), QString(lower).replace(35, 1, u'\u0434')}) {
        // With é in place of two digits the text has 35 characters but 34 + 2 = 36 bytes, so a
        // check of the byte count alone would let it through. With the Cyrillic letter as the last
        // digit it has 36 characters and 37 bytes. Both must be refused in either form.
        for (const UuidCase rule : {UuidCase::LowerOnly, UuidCase::AnyCase}) {
            EXPECT_EQ(parseUuid(QByteArrayView(text.toUtf8()), rule), parseUuid(text, rule))
                << text.toStdString();
        }
    }
}

struct DateCase {
    const char* name;
    QString text;
    std::optional<qint64> msecsSinceEpoch; // nullopt: refused
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const DateCase& row, std::ostream* out) {
    *out << row.name;
}

class InternetDateTimeTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(InternetDateTimeTest, ParsesOnlyInternetDateTimes) {
    const auto& c = GetParam();
    const auto parsed = parseInternetDateTime(c.text);
    if (!c.msecsSinceEpoch) {
        EXPECT_FALSE(parsed);
    } else {
        // Stops here on a refusal, since the next line dereferences the result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.msecsSinceEpoch);
    }
}

// The offset is taken away to reach UTC: 13:20:30+03:00 and 05:20:30-05:00 both mean 10:20:30Z.
// Digits past the milliseconds are cut, so .1234567 counts as 123. The limits of years 1 to 9999
// apply to the instant after the offset, not to the written date: 00:01:00+00:01 on the first day
// lands exactly on the first instant and passes, while 00:00:00+00:01 falls a minute before it and
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InternetDateTimeTest,
    ::testing::Values(
        DateCase{"FractionZulu", "2026-03-01T10:20:30.123Z", 1772360430123},
        DateCase{"NoFractionZulu", "2026-03-01T10:20:30Z", 1772360430000},
        DateCase{"PositiveOffset", "2026-03-01T13:20:30+03:00", 1772360430000},
        DateCase{"NegativeOffsetLongFraction", "2026-03-01T05:20:30.1234567-05:00", 1772360430123},
        DateCase{"SpaceInsteadOfT", "2026-03-01 10:20:30Z", std::nullopt},
        DateCase{"NoZone", "2026-03-01T10:20:30", std::nullopt},
        DateCase{"ImpossibleDay", "2026-02-30T10:20:30Z", std::nullopt},
        DateCase{"EmptyFraction", "2026-03-01T10:20:30.Z", std::nullopt},
        DateCase{"OffsetWithoutColon", "2026-03-01T10:20:30+0300", std::nullopt},
        DateCase{"TrailingText", "2026-03-01T10:20:30Z ", std::nullopt},
        DateCase{"DateOnly", "2026-03-01", std::nullopt},
        DateCase{"FirstInstant", "0001-01-01T00:00:00Z", -62135596800000},
        DateCase{"FirstInstantThroughOffset", "0001-01-01T00:01:00+00:01", -62135596800000},
        DateCase{"OffsetPutsInstantBeforeYearOne", "0001-01-01T00:00:00+00:01", std::nullopt},
        DateCase{"LastInstant", "9999-12-31T23:59:59.999Z", 253402300799999},
        DateCase{"LastInstantThroughOffset", "9999-12-31T23:29:59.999-00:30", 253402300799999},
        DateCase{"OffsetPutsInstantAfterYear9999", "9999-12-31T23:59:59.999-00:30", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReaderTest, RefusesMissingWrongTypedAndUnknownValues) {
    // One object with a key for each kind of value, so that the same reader serves both the good
    // reads and the refusals below.
    const auto reader = wire::rootObject(
        R"({"s":"x","n":null,"b":true,"i":42,"f":1.5,"big":1e30,"o":{"k":"v"},"a":[{"k":"1"},{"k":"2"}],"e":"two"})");
    EXPECT_EQ(reader.string(QLatin1StringView("s")), "x");
    // For an optional value, an explicit null and an absent key read the same.
    EXPECT_EQ(reader.optionalString(QLatin1StringView("n")), std::nullopt);
    EXPECT_EQ(reader.optionalString(QLatin1StringView("absent")), std::nullopt);
    EXPECT_TRUE(reader.boolean(QLatin1StringView("b")));
    EXPECT_EQ(reader.integer(QLatin1StringView("i")), 42);
    EXPECT_EQ(reader.object(QLatin1StringView("o")).string(QLatin1StringView("k")), "v");
    // The callback gets a reader for each element, and its results are collected in array order.
    const auto items = reader.objects(
        QLatin1StringView("a"), [](const wire::ObjectReader& r) { return r.string(QLatin1StringView("k")); });
    EXPECT_EQ(items, (std::vector<QString>{"1", "2"}));
    enum class Two { One, Two };
    EXPECT_EQ(reader.enumeration<Two>(QLatin1StringView("e"), {{QLatin1StringView("one"), Two::One},
                                                               {QLatin1StringView("two"), Two::Two}}),
              Two::Two);

    // Gives the kind of the DecodingError that the call throws, or an empty optional if it throws
    // none, so a call that wrongly succeeds fails the comparison too.
    const auto kindOf = [](auto&& fn) {
        try {
            fn();
        } catch (const DecodingError& e) {
            return std::optional(e.kind());
        }
        return std::optional<DecodingError::Kind>();
    };
    using K = DecodingError::Kind;
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("absent")); }), K::Missing);
    // A null where a value is required counts as missing, not as a wrong type.
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("n")); }), K::Missing);
    EXPECT_EQ(kindOf([&] { (void)reader.string(QLatin1StringView("i")); }), K::TypeMismatch);
    EXPECT_EQ(kindOf([&] { (void)reader.boolean(QLatin1StringView("s")); }), K::TypeMismatch);
    EXPECT_EQ(kindOf([&] { (void)reader.integer(QLatin1StringView("f")); }), K::TypeMismatch);
    // 1e30 is a whole number, unlike 1.5, but far beyond a 64-bit integer, whose limit is near
    // 9.2e18; it is refused rather than clipped.
    EXPECT_EQ(kindOf([&] { (void)reader.integer(QLatin1StringView("big")); }), K::TypeMismatch);
    // The value "x" is a string, as it should be, but matches none of the listed names, so the
    // kind is Corrupted and not TypeMismatch.
    EXPECT_EQ(
        kindOf([&] {
            (void)reader.enumeration<Two>(QLatin1StringView("s"), {{QLatin1StringView("one"), Two::One}});
        }),
        K::Corrupted);
    // Text that breaks off is Corrupted, while well-formed JSON whose root is not an object is a
    // TypeMismatch.
    EXPECT_EQ(kindOf([] { (void)wire::rootObject("{\"a\":"); }), K::Corrupted);
    EXPECT_EQ(kindOf([] { (void)wire::rootObject("[]"); }), K::TypeMismatch);
}

TEST(JsonReaderTest, NamesThePlaceOfAFault) {
    const auto reader = wire::rootObject(R"({"list":[{"k":"1"},{"k":2}]})");
    try {
        (void)reader.objects(QLatin1StringView("list"),
                             [](const wire::ObjectReader& r) { return r.string(QLatin1StringView("k")); });
        FAIL();
    } catch (const DecodingError& e) {
        // The path starts at the root, $, and counts elements from 0: the second element's k is
        // the number 2 where a string is asked for.
        EXPECT_EQ(e.path(), "$.list[1].k");
        // The description is a general sentence and does not name the place.
        EXPECT_EQ(e.description(), "Не удалось прочитать данные, так как их формат неверен.");
    }
}

TEST(JsonReaderTest, ReadsEachKeyOfAWideObjectAtItsOwnPlace) {
    // Keys out of order, one non-ASCII key, a duplicate (the later value wins) and a null.
    const auto reader =
        wire::rootObject(R"({"zeta":"z","alpha":"a","mid":"m1","ёж":"hedgehog","b":true,)"
                         R"("mid":"m2","beta":"b","n":null,"contact_uuid":"c","contacts":[]})");
    EXPECT_EQ(reader.string(QLatin1StringView("alpha")), "a");
    EXPECT_EQ(reader.string(QLatin1StringView("beta")), "b");
    EXPECT_EQ(reader.string(QLatin1StringView("zeta")), "z");
    EXPECT_EQ(reader.string(QLatin1StringView("mid")), "m2");
    EXPECT_EQ(reader.string(QLatin1StringView("contact_uuid")), "c");
    EXPECT_TRUE(reader.array(QLatin1StringView("contacts")).isEmpty());
    EXPECT_TRUE(reader.boolean(QLatin1StringView("b")));
    // A key that holds null is reported as not there.
    EXPECT_FALSE(reader.has(QLatin1StringView("n")));
    // Only whole keys match: contact is a prefix of both contact_uuid and contacts, and zeta2
    // extends zeta, yet neither is found.
    EXPECT_FALSE(reader.has(QLatin1StringView("contact")));
    EXPECT_FALSE(reader.has(QLatin1StringView("zeta2")));
    // Sorts after every ASCII key of the object, so the search ends without a match near the far
    // end.
    EXPECT_EQ(reader.optionalString(QLatin1StringView("zz")), std::nullopt);
    EXPECT_THROW((void)reader.string(QLatin1StringView("b")), DecodingError);
}

struct ControlCase {
    const char* name;
    // A byte array and not a C string, so that a row can hold a NUL inside the text.
    QByteArray json;
    bool accepted;
};

void PrintTo(const ControlCase& row, std::ostream* out) {
    *out << row.name;
}

class JsonControlCharacterTest : public ::testing::TestWithParam<ControlCase> {};

// A raw control character inside a string is not JSON, whichever string holds it; escaped, or as
// white space between tokens, it is.
TEST_P(JsonControlCharacterTest, RawControlCharacterInsideAStringIsRefused) {
    const ControlCase& c = GetParam();
    if (c.accepted) {
        EXPECT_NO_THROW((void)wire::rootObject(c.json));
        return;
    }
    try {
        (void)wire::rootObject(c.json);
        FAIL() << "accepted";
    } catch (const DecodingError& e) {
        // The fault lies in the text itself, so it is reported as Corrupted, before any key is
        // read.
        EXPECT_EQ(e.kind(), DecodingError::Kind::Corrupted);
    }
}

// The NUL row states its length, 11, because a plain literal would be taken to end at the NUL. In
// TabAfterAnEscapedQuote the tab is still inside the string; taking the escaped quote for the
// string's end would make it look like white space. The byte 0x1f is refused while 0x7f passes, as
// JSON forbids raw characters only below 0x20. In EscapedControls the doubled backslashes reach
// the parser as escapes such as \t, not as raw controls.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonControlCharacterTest,
    ::testing::Values(ControlCase{"TabInAValue", "{\"a\":\"x\ty\"}", false},
                      ControlCase{"LineFeedInAValue", "{\"a\":\"x\ny\"}", false},
                      ControlCase{"NulInAValue", QByteArray("{\"a\":\"x\0y\"}", 11), false},
                      ControlCase{"UnitSeparatorInANestedKey", "{\"o\":{\"k\x1f\":1}}", false},
                      ControlCase{"TabAfterAnEscapedQuote", "{\"a\":\"\\\"\t\"}", false},
                      ControlCase{"TabInAStringOfAnArray", "{\"a\":[\"ok\",\"\t\"]}", false},
                      ControlCase{"EscapedControls", "{\"a\":\"x\\ty\\n\\u0001\\\\\"}", true},
                      ControlCase{"WhiteSpaceBetweenTokens", "{\t\"a\"\r\n:\n\"x\" }", true},
                      ControlCase{"Delete", "{\"a\":\"x\x7fy\"}", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
