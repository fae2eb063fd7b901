/*
 * Checks that unsigned 64-bit values are taken from the digits written in the document and not
 * through a double, whose 53 bits of precision merge neighbours near the top of the range. Each
 * row is read through the object reader in three places and, unless it is a quoted string, given
 * to both parseUnsigned64 overloads. The remaining tests cover texts that are not plain digits and
 * finding the right text behind a byte order mark or a repeated, dotted or escaped key.
 */
#include "core/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

struct Unsigned64Case {
    const char* name;
    const char* json; // the value as written in the document
    // Holds nullopt when the reader must refuse the value with TypeMismatch and the parser must
    // return nothing.
    std::optional<std::uint64_t> value;
};

void PrintTo(const Unsigned64Case& row, std::ostream* out) {
    *out << row.name;
}

// Folds the reader's refusal into nullopt, so that reader and parser are compared with the same
// expected value. A DecodingError of another kind, such as Missing, fails the test here instead of
// passing as a refusal.
std::optional<std::uint64_t> readValue(const wire::ObjectReader& reader, QLatin1StringView key) {
    try {
        return reader.unsigned64(key);
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::TypeMismatch);
        return std::nullopt;
    }
}

class JsonUnsigned64Test : public ::testing::TestWithParam<Unsigned64Case> {};

TEST_P(JsonUnsigned64Test, ReadsOnlyTheExactUnsignedText) {
    const auto& c = GetParam();
    const QByteArray json(c.json);
    // At the top, in a nested object and in an element of an array of objects: each place maps to
    // its own written text.
    const auto root = wire::rootObject(R"({"pad":1.5,"v":)" + json + R"(,"o":{"v":)" + json +
                                       R"(},"list":[{"v":2.5},{"v":)" + json + "}]}");
    EXPECT_EQ(readValue(root, QLatin1StringView("v")), c.value);
    EXPECT_EQ(readValue(root.object(QLatin1StringView("o")), QLatin1StringView("v")), c.value);
    // The callback returns the optional itself, so an element that is refused still takes its
    // place in the result.
    const auto items = root.objects(QLatin1StringView("list"), [](const wire::ObjectReader& item) {
        return readValue(item, QLatin1StringView("v"));
    });
    // Fatal, because the lines below index into the result.
    ASSERT_EQ(items.size(), 2u);
    // The first element holds 2.5, so a lookup that mixed up the elements would give it the row's
    // value or refuse the second.
    EXPECT_EQ(items[0], std::nullopt);
    EXPECT_EQ(items[1], c.value);
    // The quoted row is about the JSON type of a value, which a parser of bare text does not deal
    // with.
    if (json.startsWith('"')) {
        return;
    }
    EXPECT_EQ(wire::parseUnsigned64(QByteArrayView(json)), c.value);
    EXPECT_EQ(wire::parseUnsigned64(QString::fromLatin1(json)), c.value);
}

// As doubles, 18446744073709551614 and 18446744073709551615 both round to 18446744073709551616,
// which is out of range, so only the written digits tell the three rows apart. The form counts as
// well as the value: 1.0, 1e3 and -0 are whole numbers and are still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonUnsigned64Test,
    ::testing::Values(Unsigned64Case{"Zero", "0", 0}, Unsigned64Case{"One", "1", 1},
                      Unsigned64Case{"Int64Max", "9223372036854775807", 9223372036854775807u},
                      Unsigned64Case{"TwoToThe63", "9223372036854775808", 9223372036854775808u},
                      Unsigned64Case{"Uint64Max", "18446744073709551615", 18446744073709551615u},
                      Unsigned64Case{"JustBelowUint64MaxRoundsTheSameAsDouble", "18446744073709551614",
                                     18446744073709551614u},
                      Unsigned64Case{"TwoToThe64", "18446744073709551616", std::nullopt},
                      Unsigned64Case{"FarAboveRange", "123456789012345678901234567890", std::nullopt},
                      Unsigned64Case{"MinusOne", "-1", std::nullopt},
                      Unsigned64Case{"MinusZero", "-0", std::nullopt},
                      Unsigned64Case{"IntegralFraction", "1.0", std::nullopt},
                      Unsigned64Case{"Fraction", "1.5", std::nullopt},
                      Unsigned64Case{"Exponent", "1e3", std::nullopt},
                      Unsigned64Case{"UpperExponent", "1E3", std::nullopt},
                      Unsigned64Case{"NumberAsString", R"("1")", std::nullopt},
                      Unsigned64Case{"Boolean", "true", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonUnsigned64TextTest, RefusesWhatIsNotPlainDigits) {
    // A lone zero is accepted in the table above, but a leading zero is not, so "00" is refused as
    // well as "01".
    for (const char* text : {"", "01", "00", "+1", " 1", "1 ", "0x10", "1_000"}) {
        EXPECT_EQ(wire::parseUnsigned64(QByteArrayView(text)), std::nullopt) << text;
        EXPECT_EQ(wire::parseUnsigned64(QString::fromLatin1(text)), std::nullopt) << text;
    }
    // Digits of other scripts are not ASCII digits.
    EXPECT_EQ(wire::parseUnsigned64(QStringView(u"١")), std::nullopt);
}

// Three bytes of mark and a space stand before the root, so text positions that left them out
// would pick the wrong characters.
TEST(JsonUnsigned64ReaderTest, ReadsADocumentThatStartsWithAByteOrderMark) {
    const auto root = wire::rootObject("\xef\xbb\xbf {\"v\": 18446744073709551615, \"w\": 1.0}");
    EXPECT_EQ(root.unsigned64(QLatin1StringView("v")), 18446744073709551615u);
    EXPECT_EQ(readValue(root, QLatin1StringView("w")), std::nullopt);
}

TEST(JsonUnsigned64ReaderTest, FindsTheTextOfTheValueTheReaderSees) {
    // A repeated key keeps its last value; a key with a dot or an escape is one key, not a path.
    const auto root = wire::rootObject(
        R"({"v":1.0,"v":18446744073709551615,"w":18446744073709551615,"w":1.0,)"
        R"("a.b":1e3,"a":{"b":18446744073709551614},"\u0065":18446744073709551613,"absent":null})");
    EXPECT_EQ(root.unsigned64(QLatin1StringView("v")), 18446744073709551615u);
    // The earlier value of this key is in range, so a result here would mean that the first text
    // was used.
    EXPECT_EQ(readValue(root, QLatin1StringView("w")), std::nullopt);
    // Taken as a path, this key would lead to the valid number inside "a"; as one key it holds
    // 1e3, which is refused.
    EXPECT_EQ(readValue(root, QLatin1StringView("a.b")), std::nullopt);
    EXPECT_EQ(root.object(QLatin1StringView("a")).unsigned64(QLatin1StringView("b")), 18446744073709551614u);
    // The key is written as an escape in the document and asked for by the letter it stands for.
    EXPECT_EQ(root.unsigned64(QLatin1StringView("e")), 18446744073709551613u);
    // For the optional read a null and an absent key both give nullopt.
    EXPECT_EQ(root.optionalUnsigned64(QLatin1StringView("absent")), std::nullopt);
    EXPECT_EQ(root.optionalUnsigned64(QLatin1StringView("nowhere")), std::nullopt);
    try {
        (void)root.unsigned64(QLatin1StringView("absent"));
        // Reached only if the required read of a null returns. The kind matters too: null counts
        // as Missing, not as a wrong type.
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::Missing);
    }
}

} // namespace
