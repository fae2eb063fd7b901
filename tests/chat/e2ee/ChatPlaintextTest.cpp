/*
 * Pins down how a chat message turns into its one canonical JSON byte form and back. Messages are
 * built from shared constants and voiceManifest(), encoded with canonicalJSON(), often altered
 * with replaced(), and fed to decodeCanonicalJSON(), which reports trouble as a Failure or as a
 * DecodingError with a path. Where a refusal is expected, the tests check which step raised it:
 * size, reader, field rules or the final byte comparison. The later tables cover the constructor's
 * own rules for text, attachments and timestamps. Expected byte strings and replacement patterns
 * depend on the shared constants, so these must change together.
 */
#include "chat/e2ee/ChatPlaintext.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include "chat/e2ee/ChatIdentityTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QString>

#include <functional>
#include <random>
#include <string>

using namespace ChatE2EE;

namespace {

// The hex letters in this id matter: the upper-case test swaps them for capitals, and an id made
// of digits alone would leave the bytes unchanged.
const QUuid kPlaintextMessageID(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid kReplyID(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kPlaintextBlobID(QStringLiteral("99999999-8888-4777-8666-555555555555"));
const QString kPlaintextSentAt = QStringLiteral("2024-06-11T08:30:00.123Z");

// The numbers agree with each other: 5 bytes of content fit in one chunk of 786432, hence a chunk
// count of 1. Several tests search the encoded form for these exact values, for example
// "plaintext_size":5 and "duration_ms":1500.
AttachmentManifest voiceManifest() {
    return AttachmentManifest(
        kPlaintextBlobID, AttachmentKind::Voice,
        ChatCrypto::SecretBytes(
            QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")),
        QByteArray::fromHex("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"), 5, 786432, 1,
        QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"), 1500);
}

// Smallest message used here: no reply, no attachments, and safety left to its default of false,
// so its canonical form lacks both optional keys.
MessagePlaintext textMessage(const QString& text) {
    return MessagePlaintext(kPlaintextMessageID, kPlaintextSentAt, text, std::nullopt, {});
}

using ChatIdentityTest::failureOf;

// Builds the expected Failure for a named rule, so a test fails when the right input is refused
// for the wrong reason.
Failure invalid(const char* field) {
    return Failure::invalid(QString::fromLatin1(field));
}

// ---- the one byte form ----

TEST(MessagePlaintextTest, FrozenCanonicalBytesOfAFullMessage) {
    const MessagePlaintext plaintext(kPlaintextMessageID, kPlaintextSentAt,
                                     QString::fromUtf8("Привет/\"мир\"\n\x01"), ReplyTarget{kReplyID},
                                     {voiceManifest()}, true);
    // Written out by hand rather than computed, so a change to key order, escaping or binary
    // encoding shows up here. Keys are sorted at each level, and the 32-byte key and hash appear
    // as 43 characters of URL-safe base64 without padding.
    const QByteArray expected =
        R"({"attachments":[{"blob_id":"99999999-8888-4777-8666-555555555555","chunk_count":1,)"
        R"("chunk_plaintext_size":786432,"duration_ms":1500,"filename":"voice.m4a",)"
        R"("key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8","kind":"voice","media_type":"audio/mp4",)"
        R"("plaintext_sha256":"LPJNul-wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ","plaintext_size":5}],)"
        R"("client_message_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
        R"("reply_to":{"client_message_id":"11111111-2222-4333-8444-555555555555"},"safety":true,)"
        R"("sent_at":"2024-06-11T08:30:00.123Z","text":"Привет/\"мир\"\n\u0001","version":1})";
    // Checked in both directions, because an encoder and decoder that drifted together would still
    // pass a plain round trip.
    EXPECT_EQ(plaintext.canonicalJSON(), expected);
    EXPECT_EQ(MessagePlaintext::decodeCanonicalJSON(expected), plaintext);
}

TEST(MessagePlaintextTest, TextOnlyMessageWritesEmptyAttachmentsAndNoOptionalKeys) {
    const MessagePlaintext plaintext = textMessage(QStringLiteral("hi"));
    // An empty attachment list is still written as [], while an absent reply and a false safety
    // flag leave no key behind. Writing them as null or false would be a second spelling of the
    // same message.
    const QByteArray bytes = plaintext.canonicalJSON();
    EXPECT_EQ(bytes, R"({"attachments":[],"client_message_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                     R"("sent_at":"2024-06-11T08:30:00.123Z","text":"hi","version":1})");
    const MessagePlaintext decoded = MessagePlaintext::decodeCanonicalJSON(bytes);
    EXPECT_EQ(decoded, plaintext);
    EXPECT_FALSE(decoded.safety());
    EXPECT_EQ(decoded.version(), 1u);
    // Encoding the decoded message again must give the same bytes, which is the property the
    // canonical check rests on.
    EXPECT_EQ(decoded.canonicalJSON(), bytes);
}

TEST(MessagePlaintextTest, TextsStartingWithAByteOrderMarkReadBackAsSealed) {
    // U+FEFF at the start of UTF-8 input is commonly dropped by decoders as a byte order mark.
    // Here it is content: losing it would change the text and make the re-encoded bytes differ
    // from the input.
    const QString mark(QChar(0xFEFF));
    const AttachmentManifest file(
        kPlaintextBlobID, AttachmentKind::File,
        ChatCrypto::SecretBytes(
            QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")),
        QByteArray::fromHex("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"), 5, 786432, 1,
        mark + QStringLiteral("name.txt"), mark + QStringLiteral("text/plain"), std::nullopt);
    // The text also holds a mark right after an escaped character, where a new raw run starts.
    const MessagePlaintext plaintext(kPlaintextMessageID, kPlaintextSentAt,
                                     mark + QStringLiteral("hi\n") + mark, std::nullopt, {file});
    const QByteArray bytes = plaintext.canonicalJSON();
    // Confirms that the marks are present as raw bytes EF BB BF, at the start and again after the
    // escaped newline. Without this the round trip below could pass even if the encoder had
    // dropped them.
    ASSERT_TRUE(bytes.contains("\"text\":\"\xef\xbb\xbfhi\\n\xef\xbb\xbf\""));
    const MessagePlaintext decoded = MessagePlaintext::decodeCanonicalJSON(bytes);
    EXPECT_EQ(decoded, plaintext);
    EXPECT_EQ(decoded.text(), plaintext.text());
    EXPECT_EQ(decoded.attachments().at(0).filename(), mark + QStringLiteral("name.txt"));
    EXPECT_EQ(decoded.attachments().at(0).mediaType(), mark + QStringLiteral("text/plain"));
}

// Each row takes the canonical bytes of one message and produces an equivalent but different form.
struct NonCanonicalCase {
    // Also becomes the test name suffix, so it must be unique within the table and hold just
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    QString text;
    // Receives the canonical bytes by value and returns the altered copy, leaving the original
    // intact for the comparison in the test.
    std::function<QByteArray(QByteArray)> alter;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const NonCanonicalCase& row, std::ostream* out) {
    *out << row.name;
}

// Replaces each occurrence, not just the first, and returns the bytes unchanged when the pattern
// is missing. Patterns therefore need enough context to be unique: the opening quote in
// "plaintext_size" keeps it from matching inside "chunk_plaintext_size".
QByteArray replaced(QByteArray bytes, const char* from, const char* to) {
    return bytes.replace(from, to);
}

class NonCanonicalPlaintextTest : public testing::TestWithParam<NonCanonicalCase> {};

TEST_P(NonCanonicalPlaintextTest, EquivalentButDifferentBytesAreRefused) {
    const QByteArray canonical = textMessage(GetParam().text).canonicalJSON();
    const QByteArray altered = GetParam().alter(canonical);
    // Guards against a row whose pattern no longer matches, which would otherwise hand valid
    // canonical bytes to the checks below.
    ASSERT_NE(altered, canonical);
    // The altered form still reads as the same message; only the byte comparison refuses it.
    EXPECT_EQ(MessagePlaintext::fromJson(parseStrictJson(altered)), textMessage(GetParam().text));
    EXPECT_EQ(failureOf([&] { (void)MessagePlaintext::decodeCanonicalJSON(altered); }),
              invalid("canonical json"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonCanonicalPlaintextTest,
    testing::Values(
        NonCanonicalCase{"SpaceAfterColon", "hi",
                         [](QByteArray b) { return replaced(b, "\"text\":", "\"text\": "); }},
        NonCanonicalCase{"TrailingNewline", "hi", [](QByteArray b) { return b + '\n'; }},
        NonCanonicalCase{"LeadingSpace", "hi", [](QByteArray b) { return ' ' + b; }},
        NonCanonicalCase{"KeysInOtherOrder", "hi",
                         [](QByteArray b) {
                             return replaced(b, R"("text":"hi","version":1})", R"("version":1,"text":"hi"})");
                         }},
        NonCanonicalCase{
            "ExplicitSafetyFalse", "hi",
            [](QByteArray b) { return replaced(b, R"("sent_at")", R"("safety":false,"sent_at")"); }},
        NonCanonicalCase{
            "NullReplyTo", "hi",
            [](QByteArray b) { return replaced(b, R"("sent_at")", R"("reply_to":null,"sent_at")"); }},
        NonCanonicalCase{"EscapedSlash", "a/b", [](QByteArray b) { return replaced(b, "a/b", R"(a\/b)"); }},
        NonCanonicalCase{"EscapedPlainLetter", "hi",
                         [](QByteArray b) { return replaced(b, "\"hi\"", R"("\u0068i")"); }},
        NonCanonicalCase{"EscapedNonAscii", "é", [](QByteArray b) { return replaced(b, "é", R"(\u00e9)"); }},
        NonCanonicalCase{"UpperCaseHexEscape", "a\x1f",
                         [](QByteArray b) { return replaced(b, R"(\u001f)", R"(\u001F)"); }},
        NonCanonicalCase{"LongFormOfShortEscape", "a\nb",
                         [](QByteArray b) { return replaced(b, R"(\n)", R"(\u000a)"); }},
        NonCanonicalCase{"EscapedDelete", "a\x7f",
                         [](QByteArray b) { return replaced(b, "\x7f", R"(\u007f)"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeated keys and whole numbers written with a fraction or exponent read as the message they
// stand for and then fail the byte comparison; other numbers fail in the reader as before.
struct AlternativeFormCase {
    const char* name;
    const char* from;
    const char* to;
    // Left empty in rows where the reader should fail. An empty value equals no Failure, so such a
    // row also fails if this layer refuses the input instead.
    std::optional<Failure> failure;          // refused by this layer
    std::optional<DecodingError::Kind> kind; // or by the reader, at `path`
    // Must be set whenever kind is set, since the test compares it with the path in the
    // DecodingError.
    const char* path = nullptr;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const AlternativeFormCase& row, std::ostream* out) {
    *out << row.name;
}

// Carries each optional part, so the rows can alter the reply, the attachment and the top level
// starting from the same bytes.
MessagePlaintext fullMessage() {
    return MessagePlaintext(kPlaintextMessageID, kPlaintextSentAt, QStringLiteral("hi"),
                            ReplyTarget{kReplyID}, {voiceManifest()}, true);
}

class AlternativeFormPlaintextTest : public testing::TestWithParam<AlternativeFormCase> {};

// The expected outcome is one of two exception types, and the type shows how far decoding got. A
// DecodingError comes from reading the JSON into typed values, a Failure from the message rules or
// the byte comparison after it.
TEST_P(AlternativeFormPlaintextTest, IsRefusedAtTheStepThatFirstSeesIt) {
    const AlternativeFormCase& c = GetParam();
    const QByteArray canonical = fullMessage().canonicalJSON();
    const QByteArray altered = replaced(canonical, c.from, c.to);
    ASSERT_NE(altered, canonical);
    try {
        (void)MessagePlaintext::decodeCanonicalJSON(altered);
        FAIL() << "accepted " << altered.toStdString();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure, c.failure) << altered.toStdString();
    } catch (const DecodingError& error) {
        // Stops before kind is dereferenced when a row expected a Failure but the reader threw,
        // and prints the path to show where.
        ASSERT_TRUE(c.kind) << "reader failed at " << error.path().toStdString();
        EXPECT_EQ(error.kind(), *c.kind);
        EXPECT_EQ(error.path(), QString::fromLatin1(c.path));
    }
}

// Outcome for input that reads as a valid message but is not spelled in the canonical way.
const auto kCanonical = std::optional(Failure::invalid(QStringLiteral("canonical json")));
constexpr auto kCorrupted = DecodingError::Kind::Corrupted;

INSTANTIATE_TEST_SUITE_P(
    Cases, AlternativeFormPlaintextTest,
    testing::Values(
        AlternativeFormCase{"RepeatedTopLevelKey", R"("text":"hi")", R"("text":"hi","text":"hi")",
                            kCanonical},
        AlternativeFormCase{"RepeatedKeyWhoseLaterValueIsMistyped", R"("text":"hi")",
                            R"("text":"hi","text":5)", kCanonical},
        AlternativeFormCase{"RepeatedKeyWhoseFirstValueIsInvalid", R"("version":1)",
                            R"("version":2,"version":1)", invalid("message")},
        AlternativeFormCase{"RepeatedUnknownKeyIsStillUnknown", R"("sent_at")",
                            R"("sender":1,"sender":1,"sent_at")", invalid("unknown field")},
        AlternativeFormCase{"RepeatedKeyInsideReply", "\"11111111-2222-4333-8444-555555555555\"}",
                            "\"11111111-2222-4333-8444-555555555555\","
                            "\"client_message_id\":\"11111111-2222-4333-8444-555555555555\"}",
                            kCanonical},
        AlternativeFormCase{"RepeatedKeyInsideAttachment", R"("plaintext_size":5})",
                            R"("plaintext_size":5,"plaintext_size":5})", kCanonical},
        AlternativeFormCase{"RepeatedAttachmentKeyWithOtherValue", R"("kind":"voice")",
                            R"("kind":"voice","kind":"file")", kCanonical},
        AlternativeFormCase{"VersionWithPointZero", R"("version":1)", R"("version":1.0)", kCanonical},
        AlternativeFormCase{"VersionWithExponentZero", R"("version":1)", R"("version":1e0)", kCanonical},
        AlternativeFormCase{"VersionWithUpperCaseSignedExponent", R"("version":1)", R"("version":1E+0)",
                            kCanonical},
        AlternativeFormCase{"VersionAsTenTimesATenth", R"("version":1)", R"("version":10e-1)", kCanonical},
        AlternativeFormCase{"OtherVersionWithPointZero", R"("version":1)", R"("version":2.0)",
                            invalid("message")},
        AlternativeFormCase{"AttachmentSizeWithExponent", R"("plaintext_size":5)",
                            R"("plaintext_size":0.5e1)", kCanonical},
        AlternativeFormCase{"AttachmentDurationWithExponent", R"("duration_ms":1500)",
                            R"("duration_ms":15E2)", kCanonical},
        AlternativeFormCase{"ChunkCountWithFraction", R"("chunk_count":1)", R"("chunk_count":1.000)",
                            kCanonical},
        AlternativeFormCase{"VersionOneAndAHalf", R"("version":1)", R"("version":1.5)", std::nullopt,
                            kCorrupted, "$.version"},
        AlternativeFormCase{"VersionBeyondDouble", R"("version":1)", R"("version":1e400)", std::nullopt,
                            kCorrupted, "$.version"},
        AlternativeFormCase{"VersionWithHugeExponent", R"("version":1)", R"("version":1e999999999)",
                            std::nullopt, kCorrupted, "$.version"},
        AlternativeFormCase{"VersionWithHugeNegativeExponent", R"("version":1)", R"("version":1e-999999999)",
                            std::nullopt, kCorrupted, "$.version"},
        AlternativeFormCase{"VersionWithExponentBeyond64Bits", R"("version":1)",
                            R"("version":1e99999999999999999999999999)", std::nullopt, kCorrupted,
                            "$.version"},
        AlternativeFormCase{"VersionAbove32BitsWithPointZero", R"("version":1)", R"("version":4294967297.0)",
                            std::nullopt, kCorrupted, "$.version"},
        AlternativeFormCase{"NegativeVersionWithPointZero", R"("version":1)", R"("version":-1.0)",
                            std::nullopt, kCorrupted, "$.version"},
        AlternativeFormCase{"AttachmentSizeWithFraction", R"("plaintext_size":5)", R"("plaintext_size":5.5)",
                            std::nullopt, kCorrupted, "$.attachments[0].plaintext_size"},
        AlternativeFormCase{"WholeNumberForText", R"("text":"hi")", R"("text":1.0)", std::nullopt,
                            DecodingError::Kind::TypeMismatch, "$.text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessagePlaintextTest, UnknownKeysAreRefusedAtEveryLevel) {
    // Has one reply and one attachment so that a stray key can be put at the top level, inside
    // reply_to and inside an attachment object.
    const MessagePlaintext full(kPlaintextMessageID, kPlaintextSentAt, std::nullopt, ReplyTarget{kReplyID},
                                {voiceManifest()});
    const QByteArray canonical = full.canonicalJSON();
    // Each insertion keeps keys sorted, so only the unknown key differs from a canonical form.
    for (const QByteArray& bad :
         {replaced(canonical, R"("sent_at")", R"("sender":"x","sent_at")"),
          replaced(canonical, R"("11111111-2222-4333-8444-555555555555"})",
                   R"("11111111-2222-4333-8444-555555555555","extra":1})"),
          replaced(canonical, R"("plaintext_size":5})", R"("plaintext_size":5,"thumbnail":"x"})")}) {
        ASSERT_NE(bad, canonical);
        // The reason must be "unknown field" and not "canonical json": stray keys are detected
        // while reading, before the byte comparison.
        EXPECT_EQ(failureOf([&] { (void)MessagePlaintext::decodeCanonicalJSON(bad); }),
                  invalid("unknown field"))
            << bad.toStdString();
    }
}

TEST(MessagePlaintextTest, MissingAttachmentsFailInTheReaderWhileMissingSafetyReadsAsFalse) {
    const QByteArray canonical = textMessage(QStringLiteral("hi")).canonicalJSON();
    // Dropping the empty list is an error rather than a shorthand for no attachments, because the
    // key is required even when the list is empty.
    try {
        (void)MessagePlaintext::decodeCanonicalJSON(replaced(canonical, R"("attachments":[],)", ""));
        FAIL() << "accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::Missing);
        EXPECT_EQ(error.path(), QStringLiteral("$.attachments"));
    }
    // The untouched form has no safety key at all, so this shows that its absence is accepted and
    // means false.
    EXPECT_FALSE(MessagePlaintext::decodeCanonicalJSON(canonical).safety());

    const MessagePlaintext safety(kPlaintextMessageID, kPlaintextSentAt, QStringLiteral("hi"), std::nullopt,
                                  {}, true);
    // The flag is written when true, so the decoder can tell the two states apart although false
    // is left out.
    EXPECT_TRUE(safety.canonicalJSON().contains(R"("safety":true)"));
    EXPECT_TRUE(MessagePlaintext::decodeCanonicalJSON(safety.canonicalJSON()).safety());
}

TEST(MessagePlaintextTest, UpperCaseMessageIDIsRefusedByTheUuidReader) {
    const QByteArray canonical = textMessage(QStringLiteral("hi")).canonicalJSON();
    // Upper-case hex names the same UUID, so a lenient reader would accept it and leave the
    // refusal to the byte comparison. Getting "uuid" shows that the spelling is checked when the
    // id is read.
    EXPECT_EQ(failureOf([&] {
                  (void)MessagePlaintext::decodeCanonicalJSON(
                      replaced(canonical, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                               "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
              }),
              invalid("uuid"));
}

TEST(MessagePlaintextTest, OtherVersionIsRefusedAsMessage) {
    const QByteArray canonical = textMessage(QStringLiteral("hi")).canonicalJSON();
    // The altered bytes are otherwise in canonical form, so the refusal comes from the version
    // value itself.
    EXPECT_EQ(failureOf([&] {
                  (void)MessagePlaintext::decodeCanonicalJSON(
                      replaced(canonical, R"("version":1)", R"("version":2)"));
              }),
              invalid("message"));
}

TEST(MessagePlaintextTest, OversizedInputIsRefusedBeforeParsing) {
    // Not JSON at all: only the size check can give "message".
    EXPECT_EQ(failureOf([] { (void)MessagePlaintext::decodeCanonicalJSON(QByteArray(131073, '{')); }),
              invalid("message"));
    // The limit of 131072 bytes (128 * 1024) is inclusive. Input of exactly that size passes the
    // size check, reaches the parser and fails there as malformed JSON, hence the other exception
    // type.
    EXPECT_THROW((void)MessagePlaintext::decodeCanonicalJSON(QByteArray(131072, '{')), DecodingError);
}

TEST(MessagePlaintextTest, StoredFormReadsBackWithoutTheCanonicalCheck) {
    const MessagePlaintext plaintext(kPlaintextMessageID, kPlaintextSentAt, std::nullopt,
                                     ReplyTarget{kReplyID}, {voiceManifest()}, true);
    // Adds a space after each comma, giving bytes that decodeCanonicalJSON() would refuse. This is
    // harmless to the content because no string in this message holds a comma; a text with one
    // would be changed too.
    const QByteArray spaced = canonicalJsonBytes(plaintext.toJson()).replace(",", ", ");
    // parseStrictJson() and fromJson() still apply the reader and the field rules but skip the
    // byte comparison, so stored JSON need not keep its exact spacing.
    EXPECT_EQ(MessagePlaintext::fromJson(parseStrictJson(spaced)), plaintext);
}

TEST(MessagePlaintextTest, ArbitraryDamageEndsInAFailureOrInAnotherCanonicalMessage) {
    // Two identical attachments are accepted, and they give the damage more nested structure to
    // hit.
    const MessagePlaintext full(kPlaintextMessageID, kPlaintextSentAt, QString::fromUtf8("Привет\n"),
                                ReplyTarget{kReplyID}, {voiceManifest(), voiceManifest()}, true);
    const QByteArray canonical = full.canonicalJSON();
    // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        QByteArray damaged = canonical;
        // Hits one, two or three positions depending on the round. A position may be picked twice
        // or receive its old value, so some rounds can leave the bytes intact, which the check
        // below also accepts.
        for (int i = 0; i <= round % 3; ++i) {
            damaged[static_cast<qsizetype>(random() % damaged.size())] = static_cast<char>(random());
        }
        // An exception of a type not caught here escapes and fails the test, so random damage may
        // surface just as one of the two documented error types.
        try {
            // A change that still decodes (a digit of the size, a letter of the text) must give a
            // message whose canonical form is exactly the damaged bytes.
            EXPECT_EQ(MessagePlaintext::decodeCanonicalJSON(damaged).canonicalJSON(), damaged);
        } catch (const Failure& failure) {
            EXPECT_FALSE(failure.description().isEmpty());
        } catch (const DecodingError& error) {
            // The reader's errors share this opening phrase whatever their kind, so a change to
            // that wording must be made here too.
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Не удалось прочитать данные")));
        }
    }
}

// ---- validation ----

struct ContentCase {
    const char* name;
    // No value means the message has no text, which is allowed when there is an attachment. An
    // empty QString is a text that is present but empty, and that is refused.
    std::optional<QString> text;
    int attachmentCount;
    const char* failure; // nullptr: valid
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ContentCase& row, std::ostream* out) {
    *out << row.name;
}

class MessagePlaintextContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(MessagePlaintextContentTest, TextAndAttachmentRules) {
    const ContentCase& c = GetParam();
    // Repeats the same manifest, so the valid rows also show that attachments sharing a blob id
    // are accepted.
    const QList<AttachmentManifest> attachments(c.attachmentCount, voiceManifest());
    // Runs the round trip in the same closure as the constructor, so a valid row fails if either
    // step refuses the message.
    const auto failure = failureOf([&] {
        const MessagePlaintext plaintext(kPlaintextMessageID, kPlaintextSentAt, c.text, std::nullopt,
                                         attachments);
        EXPECT_EQ(MessagePlaintext::decodeCanonicalJSON(plaintext.canonicalJSON()), plaintext);
    });
    if (c.failure) {
        EXPECT_EQ(failure, invalid(c.failure));
    } else {
        // GoogleTest evaluates the streamed part just when the comparison fails, that is when
        // failure holds a value, so the dereference is not reached for an empty one.
        EXPECT_EQ(failure, std::nullopt) << failure->what();
    }
}

// The text limit is 16384 bytes of UTF-8, not characters. U+0436 takes two bytes, so 5000 of them
// make 10000 and pass, while 8193 make 16386 and fail although the character count is far below
// the limit. An attachment does not excuse an empty text. The row with five attachments has a
// valid text, so the count alone causes its "message" failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagePlaintextContentTest,
    testing::Values(ContentCase{"EmptyText", QString(), 0, "text"},
                    ContentCase{"EmptyTextWithAttachment", QString(), 1, "text"},
                    ContentCase{"TextAtLimit", QString(16384, u'a'), 0, nullptr},
                    ContentCase{"TextOneByteOverLimit", QString(16385, u'a'), 0, "text"},
                    ContentCase{"TwoByteLettersCountTwice", QString(5000, QChar(0x436)), 0, nullptr},
                    ContentCase{"TwoByteLettersOverLimit", QString(8193, QChar(0x436)), 0, "text"},
                    ContentCase{"NeitherTextNorAttachment", std::nullopt, 0, "empty message"},
                    ContentCase{"OnlyOneAttachment", std::nullopt, 1, nullptr},
                    ContentCase{"FourAttachments", std::nullopt, 4, nullptr},
                    ContentCase{"FiveAttachments", QStringLiteral("x"), 5, "message"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SentAtCase {
    const char* name;
    const char* sentAt;
    // False stands for a refusal as "message", the same reason given for a wrong version or too
    // many attachments.
    bool valid;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const SentAtCase& row, std::ostream* out) {
    *out << row.name;
}

class MessagePlaintextSentAtTest : public testing::TestWithParam<SentAtCase> {};

TEST_P(MessagePlaintextSentAtTest, AcceptsOnlyUtcInternetDateTimes) {
    // Exercises the constructor alone, which shows that a bad timestamp is refused when a message
    // is built and not just when one is decoded.
    const auto failure = failureOf([] {
        (void)MessagePlaintext(kPlaintextMessageID, QString::fromUtf8(GetParam().sentAt), QStringLiteral("x"),
                               {}, {});
    });
    EXPECT_EQ(failure, GetParam().valid ? std::nullopt : std::optional(invalid("message")));
}

// Accepted values need seconds, a capital T and Z, and either no fraction or one to nine digits.
// The date must exist too: 29 February passes for 2024, a leap year, and fails for 2023. An offset
// of +00:00 is refused although it means the same instant as Z, which keeps one spelling for the
// zone. The Arabic-Indic digits guard against a digit test that accepts Unicode digits beyond
// ASCII.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagePlaintextSentAtTest,
    testing::Values(SentAtCase{"WholeSeconds", "2024-06-11T08:30:00Z", true},
                    SentAtCase{"OneFractionDigit", "2024-06-11T08:30:00.1Z", true},
                    SentAtCase{"NineFractionDigits", "2024-06-11T08:30:00.123456789Z", true},
                    SentAtCase{"LeapDay", "2024-02-29T23:59:59Z", true},
                    SentAtCase{"TenFractionDigits", "2024-06-11T08:30:00.1234567890Z", false},
                    SentAtCase{"EmptyFraction", "2024-06-11T08:30:00.Z", false},
                    SentAtCase{"NumericOffset", "2024-06-11T08:30:00+00:00", false},
                    SentAtCase{"MissingSeconds", "2024-06-11T08:30Z", false},
                    SentAtCase{"LowerCaseZ", "2024-06-11T08:30:00z", false},
                    SentAtCase{"SpaceForT", "2024-06-11 08:30:00Z", false},
                    SentAtCase{"NoZone", "2024-06-11T08:30:00", false},
                    SentAtCase{"ImpossibleDate", "2023-02-29T08:30:00Z", false},
                    SentAtCase{"ImpossibleHour", "2024-06-11T25:30:00Z", false},
                    SentAtCase{"NonAsciiDigits", "٢٠٢٤-06-11T08:30:00Z", false},
                    SentAtCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessagePlaintextTest, ReplyAndSafetyAreFreeOfRules) {
    // The reply points at the message's own id, and that is accepted: the target is not compared
    // with the message. Safety likewise combines freely with a text, a reply and an attachment.
    const MessagePlaintext plaintext(kPlaintextMessageID, kPlaintextSentAt, QStringLiteral("x"),
                                     ReplyTarget{kPlaintextMessageID}, {voiceManifest()}, true);
    EXPECT_EQ(MessagePlaintext::decodeCanonicalJSON(plaintext.canonicalJSON()), plaintext);
    // Safety takes part in equality. Without that, the round-trip comparisons in these tests could
    // not notice a lost flag.
    EXPECT_NE(plaintext, MessagePlaintext(kPlaintextMessageID, kPlaintextSentAt, QStringLiteral("x"),
                                          ReplyTarget{kPlaintextMessageID}, {voiceManifest()}, false));
}

} // namespace
