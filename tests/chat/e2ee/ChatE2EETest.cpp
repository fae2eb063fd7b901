/*
 * Checks the encoding steps that the chat encryption builds on, namely UUID text, unpadded
 * base64url and length-prefixed frames, together with the Failure values they raise. Accepted
 * input is compared with fixed bytes or sent through a round trip. Refused input sits in tables of
 * named rows: a parameterised test passes each row to the decoder inside failureOf, which hands
 * back the raised Failure, if there is one, to compare with the expected one. The tests share only
 * constant data, so they can run in any order.
 */
#include "chat/e2ee/ChatE2EE.h"
#include "ChatIdentityTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

using ChatE2EE::Failure;
using ChatIdentityTest::failureOf;

namespace {

// Its text is already canonical. Apart from the empty one, the UUID refusal rows below are this
// text with one property spoiled, so a row fails for that reason alone.
const QUuid kSample = QUuid::fromString(QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));

// ---- failures ----

struct FailureTextRow {
    // Becomes the gtest name suffix too, so it must be unique within its table and hold only
    // letters, digits or underscores.
    const char* name;
    Failure failure;
    const char* text;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const FailureTextRow& row, std::ostream* out) {
    *out << row.name;
}

class FailureTextTest : public testing::TestWithParam<FailureTextRow> {};

// Both accessors must give the same sentence, one as a QString and one as UTF-8 bytes. The
// comparison is exact down to the final full stop, so rewording a sentence means editing its row
// as well.
TEST_P(FailureTextTest, DescribesEachCaseWithItsFixedRussianSentence) {
    EXPECT_EQ(GetParam().failure.description(), QString::fromUtf8(GetParam().text));
    EXPECT_STREQ(GetParam().failure.what(), GetParam().text);
}

// The two invalid() rows show that the field word goes into the sentence unchanged, even when it
// contains a space.
INSTANTIATE_TEST_SUITE_P(
    AllCases, FailureTextTest,
    testing::Values(
        FailureTextRow{"InvalidUuid", Failure::invalid("uuid"), "Некорректное поле E2EE: uuid."},
        FailureTextRow{"InvalidRegistryDevice", Failure::invalid("registry device"),
                       "Некорректное поле E2EE: registry device."},
        FailureTextRow{"UnsupportedVersion", Failure::unsupportedVersion(),
                       "Эта версия протокола E2EE не поддерживается."},
        FailureTextRow{"UntrustedRoot", Failure::untrustedRoot(),
                       "Корневой ключ собеседника не совпадает с сохранённым."},
        FailureTextRow{"InvalidDeviceChain", Failure::invalidDeviceChain(),
                       "Цепочка доверия устройств недействительна."},
        FailureTextRow{"WrongRecipient", Failure::wrongRecipient(),
                       "Сообщение предназначено другому устройству."},
        FailureTextRow{"InvalidSignature", Failure::invalidSignature(),
                       "Подпись зашифрованного сообщения недействительна."},
        FailureTextRow{"DecryptionFailed", Failure::decryptionFailed(), "Не удалось расшифровать сообщение."},
        FailureTextRow{"Replay", Failure::replay(), "Повторно доставленное сообщение отклонено."},
        FailureTextRow{"CryptoFailure", Failure::cryptoFailure(), "Ошибка криптографической библиотеки."}),
    [](const testing::TestParamInfo<FailureTextRow>& info) { return std::string(info.param.name); });

// The refusal tests below lean on this comparison: if the field word were ignored, a "frame" error
// would pass where a "uuid" error is expected.
TEST(FailureTest, EqualityComparesCaseAndFieldWord) {
    EXPECT_EQ(Failure::invalid("frame"), Failure::invalid("frame"));
    EXPECT_NE(Failure::invalid("frame"), Failure::invalid("uuid"));
    EXPECT_NE(Failure::replay(), Failure::decryptionFailed());
    // A case without a field word reports an empty one. Null and empty QStrings compare equal, so
    // this does not tell them apart.
    EXPECT_EQ(Failure::replay().field(), QString());
}

// ---- UUIDs ----

TEST(CanonicalUuidTest, WritesLowerCase36CharactersThatParseBack) {
    // Random ids vary the digits, so the letters a to f are almost sure to turn up and give the
    // lower-case check something to catch.
    for (int i = 0; i < 20; ++i) {
        const QUuid uuid = QUuid::createUuid();
        const QString text = ChatE2EE::canonicalUUID(uuid);
        EXPECT_EQ(text.size(), 36);
        EXPECT_EQ(text, text.toLower());
        EXPECT_EQ(ChatE2EE::parseCanonicalUUID(text), uuid);
    }
    EXPECT_EQ(ChatE2EE::canonicalUUID(kSample), QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
}

TEST(CanonicalUuidTest, RawBytesFollowTheTextOrder) {
    // QUuid stores its first three groups as integers, so copying its memory on a little-endian
    // machine would begin e0 04 25 3f. The expected bytes begin 3f 25 04 e0, as the text does.
    EXPECT_EQ(ChatE2EE::uuidBytes(kSample).toHex(), QByteArray("3f2504e04f8941d39a0c0305e82c3301"));
}

struct UuidRefusalRow {
    const char* name;
    const char* text;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const UuidRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class CanonicalUuidRefusalTest : public testing::TestWithParam<UuidRefusalRow> {};

// QUuid::fromString by itself accepts upper case and braces, so these rows pin the stricter rule
// that one id has exactly one accepted text.
TEST_P(CanonicalUuidRefusalTest, RefusesNonCanonicalTextAsInvalidUuid) {
    // GetParam() is static, so the lambda needs no capture. failureOf yields an empty optional
    // when nothing is raised, and that never equals a Failure, so wrongly accepted text fails the
    // test.
    EXPECT_EQ(failureOf([] { (void)ChatE2EE::parseCanonicalUUID(QString::fromUtf8(GetParam().text)); }),
              Failure::invalid("uuid"));
}

// HyphenMoved and NotHex keep the full 36 characters, so a length check alone would let them
// through. TrailingNewline has 37 and Short has 35.
INSTANTIATE_TEST_SUITE_P(
    Forms, CanonicalUuidRefusalTest,
    testing::Values(UuidRefusalRow{"UpperCase", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
                    UuidRefusalRow{"MixedCase", "3f2504e0-4f89-41d3-9a0C-0305e82c3301"},
                    UuidRefusalRow{"Braces", "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"},
                    UuidRefusalRow{"NoHyphens", "3f2504e04f8941d39a0c0305e82c3301"},
                    UuidRefusalRow{"LeadingBlank", " 3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                    UuidRefusalRow{"TrailingNewline", "3f2504e0-4f89-41d3-9a0c-0305e82c3301\n"},
                    UuidRefusalRow{"HyphenMoved", "3f2504e04-f89-41d3-9a0c-0305e82c3301"},
                    UuidRefusalRow{"NotHex", "3f2504e0-4f89-41d3-9a0c-0305e82c330g"},
                    UuidRefusalRow{"Short", "3f2504e0-4f89-41d3-9a0c-0305e82c330"},
                    UuidRefusalRow{"Empty", ""}),
    [](const testing::TestParamInfo<UuidRefusalRow>& info) { return std::string(info.param.name); });

// ---- base64url ----

TEST(Base64UrlTest, EncodesWithoutPaddingInTheUrlAlphabet) {
    EXPECT_EQ(ChatE2EE::base64URLEncodedString(QByteArray()), QString());
    // 0xfb is 11111011, split into 111110 (62, written '-') and 110000 (48, written 'w'). The
    // standard alphabet would write "+w", which the refusal table rejects.
    EXPECT_EQ(ChatE2EE::base64URLEncodedString(QByteArray("\xfb", 1)), QStringLiteral("-w"));
    EXPECT_EQ(ChatE2EE::base64URLEncodedString(QByteArray("\xff\xff", 2)), QStringLiteral("__8"));
    // The explicit length matters: without it QByteArray would stop at the first zero byte and
    // hold nothing.
    EXPECT_EQ(ChatE2EE::base64URLEncodedString(QByteArray("\x00\x00\x00", 3)), QStringLiteral("AAAA"));
}

TEST(Base64UrlTest, DecodesCanonicalTextOfAnyOrExactLength) {
    EXPECT_EQ(ChatE2EE::decodeBase64URL(QStringLiteral("AA")), QByteArray(1, '\0'));
    EXPECT_EQ(ChatE2EE::decodeBase64URL(QStringLiteral("-w")), QByteArray("\xfb", 1));
    EXPECT_EQ(ChatE2EE::decodeBase64URL(QString()), QByteArray());
    // An exact length of 0 is a real demand for zero bytes, unlike leaving the argument out, and
    // empty text meets it.
    EXPECT_EQ(ChatE2EE::decodeBase64URL(QString(), 0), QByteArray());
    const QString text43 = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x5a'));
    // 32 bytes are ten groups of three (40 characters) plus two bytes (3 characters), and no '='
    // follows. ASSERT stops here because the decoding checks below presume this text.
    ASSERT_EQ(text43.size(), 43);
    EXPECT_EQ(ChatE2EE::decodeBase64URL(text43).size(), 32);
    EXPECT_EQ(ChatE2EE::decodeBase64URL(text43, 32), QByteArray(32, '\x5a'));
}

struct Base64RefusalRow {
    const char* name;
    const char* text;
    // nullopt leaves the decoded size open, so the row must fail on the form of its text; a value
    // also demands that many decoded bytes.
    std::optional<qsizetype> exactLength;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const Base64RefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class Base64UrlRefusalTest : public testing::TestWithParam<Base64RefusalRow> {};

TEST_P(Base64UrlRefusalTest, RefusesAsInvalidBase64url) {
    EXPECT_EQ(failureOf([] {
                  (void)ChatE2EE::decodeBase64URL(QString::fromUtf8(GetParam().text), GetParam().exactLength);
              }),
              Failure::invalid("base64url"));
}

// A length of 1 modulo 4 leaves six bits, too few for a byte. In "AB" the B adds 000001, whose
// last four bits belong to no byte; accepting them would give "AA" and "AB" the same meaning. The
// last two rows are refused for their size, not their form.
INSTANTIATE_TEST_SUITE_P(
    Forms, Base64UrlRefusalTest,
    testing::Values(Base64RefusalRow{"Padding", "AA==", std::nullopt},
                    Base64RefusalRow{"PaddingOnFullBlock", "AAAA=", std::nullopt},
                    Base64RefusalRow{"Plus", "+w", std::nullopt},
                    Base64RefusalRow{"Slash", "__/_", std::nullopt},
                    Base64RefusalRow{"Blank", "AA AA", std::nullopt},
                    Base64RefusalRow{"LineBreak", "AAAA\nAA", std::nullopt},
                    Base64RefusalRow{"NonAscii", "AAé", std::nullopt},
                    Base64RefusalRow{"LengthOneModFour", "AAAAA", std::nullopt},
                    Base64RefusalRow{"SingleCharacter", "A", std::nullopt},
                    Base64RefusalRow{"LeftoverBitsSet", "AB", std::nullopt},
                    Base64RefusalRow{"LeftoverBitsSetInThreeCharacters", "AAB", std::nullopt},
                    Base64RefusalRow{"ThirtyTwoBytesWhereSixtyFourRequired",
                                     "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo", qsizetype(64)},
                    Base64RefusalRow{"EmptyWhereOneByteRequired", "", qsizetype(1)}),
    [](const testing::TestParamInfo<Base64RefusalRow>& info) { return std::string(info.param.name); });

// ---- frames ----

TEST(FrameTest, PrefixesEachPartWithItsBigEndianLength) {
    // Two bytes give 00000002 followed by 6162; the empty part still writes its prefix 00000000,
    // so it is not lost on decoding.
    EXPECT_EQ(ChatE2EE::frame({QByteArray("ab"), QByteArray()}), QByteArray::fromHex("00000002616200000000"));
    EXPECT_TRUE(ChatE2EE::frame({}).isEmpty());
    // 300 is 0x012c, which needs two bytes and so shows the byte order.
    EXPECT_EQ(ChatE2EE::frame({QByteArray(300, 'x')}).left(4), QByteArray::fromHex("0000012c"));
}

TEST(FrameTest, DecodesWhatItEncodesIncludingEmptyParts) {
    // The first part looks like a length prefix itself, and 70000 does not fit in 16 bits. The
    // trailing empty part would vanish if decoding stopped as soon as the part data ran out.
    const QList<QByteArray> parts = {QByteArray("\x00\x00\x00\x01", 4), QByteArray(), QByteArray("abc"),
                                     QByteArray(70000, 'z'), QByteArray()};
    EXPECT_EQ(ChatE2EE::decodeFrame(ChatE2EE::frame(parts), 5), parts);
    EXPECT_TRUE(ChatE2EE::decodeFrame(QByteArray(), 0).isEmpty());
}

TEST(FrameTest, ReadsBigEndianUnsigned32AtAnOffset) {
    // Skips the leading ff and reads 00 00 01 02, that is 258; the final fe must stay untouched.
    EXPECT_EQ(ChatE2EE::readUInt32(QByteArray::fromHex("ff00000102fe"), 1), 0x00000102u);
    // The top bit is set, so a signed reading would turn this into -2.
    EXPECT_EQ(ChatE2EE::readUInt32(QByteArray::fromHex("fffffffe"), 0), 0xfffffffeu);
}

struct FrameRefusalRow {
    const char* name;
    QByteArray data;
    // The caller states the count, and decoding must use up the data with exactly that many parts.
    qsizetype expectedParts;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const FrameRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

QByteArray fivePartFrame() {
    return ChatE2EE::frame({"a", "bb", "", "cccc", "d"});
}

class FrameRefusalTest : public testing::TestWithParam<FrameRefusalRow> {};

TEST_P(FrameRefusalTest, RefusesAsInvalidFrame) {
    EXPECT_EQ(failureOf([] { (void)ChatE2EE::decodeFrame(GetParam().data, GetParam().expectedParts); }),
              Failure::invalid("frame"));
}

// One to three extra zero bytes cannot form a length prefix, while four form a complete empty
// sixth part, so they break different rules. HugeLength claims 4294967295 bytes with one present;
// read as signed it would be -1 and could slip past a simple bounds check.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FrameRefusalTest,
    testing::Values(FrameRefusalRow{"EmptyDataForOnePart", QByteArray(), 1},
                    FrameRefusalRow{"OneByteLeftOver", fivePartFrame() + QByteArray(1, '\0'), 5},
                    FrameRefusalRow{"TwoBytesLeftOver", fivePartFrame() + QByteArray(2, '\0'), 5},
                    FrameRefusalRow{"ThreeBytesLeftOver", fivePartFrame() + QByteArray(3, '\0'), 5},
                    FrameRefusalRow{"LengthPastTheEnd", QByteArray::fromHex("00000004616263"), 1},
                    FrameRefusalRow{"HugeLength", QByteArray::fromHex("ffffffff61"), 1},
                    FrameRefusalRow{"OneEmptyPartTooMany", fivePartFrame() + QByteArray(4, '\0'), 5},
                    FrameRefusalRow{"TooFewParts", fivePartFrame(), 6},
                    FrameRefusalRow{"PartsWhereNoneExpected", ChatE2EE::frame({QByteArray()}), 0}),
    [](const testing::TestParamInfo<FrameRefusalRow>& info) { return std::string(info.param.name); });

} // namespace
