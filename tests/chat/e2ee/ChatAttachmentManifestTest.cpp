/*
 * Checks the rules an attachment manifest must meet when it is built and when it is read from
 * JSON, then the text form of attachment kinds and the reduction of a path to a file name.
 * Constructor rows start from defaults that pass and change a few fields; reading rows start from
 * valid JSON members and change one. A valid constructor row also goes through canonical bytes and
 * the strict reader and must come back equal. Failure and DecodingError are kept apart throughout:
 * the first carries the text of the broken rule, the second the kind of decoding problem.
 */
#include "chat/e2ee/ChatAttachmentManifest.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QString>

#include <map>
#include <string>

using namespace ChatE2EE;

namespace {

// Consists of digits only, so the UpperCaseBlobID row has to put an A in the last place to get a
// letter whose case can be wrong. validManifestJson spells out the same id as JSON text.
const QUuid kManifestBlobID(QStringLiteral("99999999-8888-4777-8666-555555555555"));

// The count is of whole repeats, not of bytes or UTF-16 units: "é" repeated 128 times is 128
// letters but 256 bytes of UTF-8. The length rows depend on that difference.
QString repeatedUtf8(const char* utf8, int count) {
    return QString::fromUtf8(utf8).repeated(count);
}

// The defaults describe a valid File of 10 bytes in one chunk, so a row names just what it
// changes. Designated initializers must follow the declaration order, so moving a field here
// breaks rows that set it together with another.
struct ManifestFields {
    AttachmentKind kind = AttachmentKind::File;
    // Key and digest are described by size alone, and make() fills them with a constant byte. That
    // lets a row ask for a length the constructor must refuse, such as 31 or 33.
    qsizetype keySize = 32;
    qsizetype digestSize = 32;
    // The upper limit depends on the kind: 26214400 for Voice, 52428800 for VideoCircle and
    // 78643200 for File. Zero is accepted.
    std::uint64_t plaintextSize = 10;
    // The default is also the largest accepted chunk size: 786433 is refused, and so is 0.
    std::uint32_t chunkPlaintextSize = 786432;
    // Must equal plaintextSize divided by chunkPlaintextSize, rounded up, and be at least 1: 10
    // bytes in chunks of 3 need 4, and 0 bytes still need 1. Counts outside 1 to 100 are refused
    // earlier, under "attachment" instead of "chunk_count".
    std::uint32_t chunkCount = 1;
    // The limit of 255 counts Unicode scalars, so 255 emoji pass although they fill 510 UTF-16
    // units. Slashes and backslashes are refused, while an empty name and ".." are accepted.
    std::optional<QString> filename;
    // The limit here counts UTF-8 bytes: 127 two-byte letters make 254 and pass, 128 make 256 and
    // fail. Unlike a file name, an empty media type is refused, as are tab and delete characters.
    std::optional<QString> mediaType;
    // Required for Voice (up to 900000) and VideoCircle (up to 120000), and refused for File even
    // when it is 0. An absent value and a zero are therefore different inputs.
    std::optional<std::uint64_t> durationMS;

    // Passes the fields on unchecked, so a refusal by the constructor surfaces from this call. The
    // filler bytes are fixed, which makes two calls on equal fields give equal manifests.
    [[nodiscard]] AttachmentManifest make() const {
        return AttachmentManifest(kManifestBlobID, kind, ChatCrypto::SecretBytes(QByteArray(keySize, '\x07')),
                                  QByteArray(digestSize, '\x09'), plaintextSize, chunkPlaintextSize,
                                  chunkCount, filename, mediaType, durationMS);
    }
};

// A refused row states which text Failure::invalid must carry, so it proves that the intended rule
// fired and not merely that some rule did.
struct ManifestCase {
    const char* name;
    ManifestFields fields;
    const char* failure; // nullptr: valid
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ManifestCase& row, std::ostream* out) {
    *out << row.name;
}

class AttachmentManifestValidationTest : public testing::TestWithParam<ManifestCase> {};

// Rows that break two rules pin which one is reported. A voice of 26214401 bytes without a
// duration breaks both the duration and the size rule, and must fail as "duration_ms".
TEST_P(AttachmentManifestValidationTest, ConstructorAppliesTheRulesInOrder) {
    const ManifestCase& c = GetParam();
    if (!c.failure) {
        const AttachmentManifest manifest = c.fields.make();
        // Goes through real bytes instead of handing the toJson() result straight to fromJson(),
        // so the written text must also satisfy the strict reader.
        EXPECT_EQ(AttachmentManifest::fromJson(parseStrictJson(canonicalJsonBytes(manifest.toJson()))),
                  manifest);
        return;
    }
    try {
        (void)c.fields.make();
        // Reached only if the constructor let the row through.
        FAIL() << "accepted";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure, Failure::invalid(QString::fromLatin1(c.failure)));
    }
}

using K = AttachmentKind;

// The chunk counts in the size rows are chosen so that the size is the only fault: 26214400 /
// 786432 is about 33.3, so both the largest voice and one byte more need 34 chunks.
// FileSizeCheckedBeforeChunkCount does the opposite: 78643201 bytes would need 101 chunks but the
// row gives 100, so the size rule must win over the count rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentManifestValidationTest,
    testing::Values(
        // chunking
        ManifestCase{"EmptyPlaintextNeedsOneChunk", {.plaintextSize = 0}, nullptr},
        ManifestCase{"FullChunkNeedsOneChunk", {.plaintextSize = 786432}, nullptr},
        ManifestCase{"OneByteMoreNeedsTwoChunks", {.plaintextSize = 786433, .chunkCount = 2}, nullptr},
        ManifestCase{
            "SmallChunksRoundUp", {.plaintextSize = 10, .chunkPlaintextSize = 3, .chunkCount = 4}, nullptr},
        ManifestCase{"TooFewChunks", {.plaintextSize = 786433, .chunkCount = 1}, "chunk_count"},
        ManifestCase{"TooManyChunks", {.plaintextSize = 10, .chunkCount = 2}, "chunk_count"},
        ManifestCase{"EmptyPlaintextWithTwoChunks", {.plaintextSize = 0, .chunkCount = 2}, "chunk_count"},
        ManifestCase{"ZeroChunksBeforeCountRule", {.plaintextSize = 0, .chunkCount = 0}, "attachment"},
        ManifestCase{"HundredAndOneChunksBeforeCountRule",
                     {.plaintextSize = 101, .chunkPlaintextSize = 1, .chunkCount = 101},
                     "attachment"},
        ManifestCase{
            "HundredChunks", {.plaintextSize = 100, .chunkPlaintextSize = 1, .chunkCount = 100}, nullptr},
        ManifestCase{"ChunkSizeZero", {.chunkPlaintextSize = 0}, "attachment"},
        ManifestCase{"ChunkSizeAboveLimit", {.chunkPlaintextSize = 786433}, "attachment"},
        ManifestCase{"KeyOf31Bytes", {.keySize = 31}, "attachment"},
        ManifestCase{"DigestOf33Bytes", {.digestSize = 33}, "attachment"},
        // durations
        ManifestCase{"VoiceAtLongestDuration", {.kind = K::Voice, .durationMS = 900000}, nullptr},
        ManifestCase{
            "VoiceOfZeroDurationAndSize", {.kind = K::Voice, .plaintextSize = 0, .durationMS = 0}, nullptr},
        ManifestCase{"VoiceOneMillisecondTooLong", {.kind = K::Voice, .durationMS = 900001}, "duration_ms"},
        ManifestCase{"VoiceWithoutDuration", {.kind = K::Voice}, "duration_ms"},
        ManifestCase{"VideoCircleAtLongestDuration", {.kind = K::VideoCircle, .durationMS = 120000}, nullptr},
        ManifestCase{"VideoCircleOneMillisecondTooLong",
                     {.kind = K::VideoCircle, .durationMS = 120001},
                     "duration_ms"},
        ManifestCase{"VideoCircleWithoutDuration", {.kind = K::VideoCircle}, "duration_ms"},
        ManifestCase{"FileWithZeroDuration", {.durationMS = 0}, "duration_ms"},
        ManifestCase{"VoiceDurationCheckedBeforeSize",
                     {.kind = K::Voice, .plaintextSize = 26214401, .chunkCount = 34},
                     "duration_ms"},
        // sizes
        ManifestCase{"VoiceAtLargestSize",
                     {.kind = K::Voice, .plaintextSize = 26214400, .chunkCount = 34, .durationMS = 1},
                     nullptr},
        ManifestCase{"VoiceOneByteTooLarge",
                     {.kind = K::Voice, .plaintextSize = 26214401, .chunkCount = 34, .durationMS = 1},
                     "plaintext_size"},
        ManifestCase{"VideoCircleAtLargestSize",
                     {.kind = K::VideoCircle, .plaintextSize = 52428800, .chunkCount = 67, .durationMS = 1},
                     nullptr},
        ManifestCase{"VideoCircleOneByteTooLarge",
                     {.kind = K::VideoCircle, .plaintextSize = 52428801, .chunkCount = 67, .durationMS = 1},
                     "plaintext_size"},
        ManifestCase{"FileAtLargestSize", {.plaintextSize = 78643200, .chunkCount = 100}, nullptr},
        ManifestCase{"FileSizeCheckedBeforeChunkCount",
                     {.plaintextSize = 78643201, .chunkCount = 100},
                     "plaintext_size"},
        // file names and media types
        ManifestCase{"EmptyFilename", {.filename = QString()}, nullptr},
        ManifestCase{"DotFilename", {.filename = QStringLiteral("..")}, nullptr},
        ManifestCase{"Filename255Scalars", {.filename = repeatedUtf8("😀", 255)}, nullptr},
        ManifestCase{"Filename256Scalars", {.filename = repeatedUtf8("a", 256)}, "filename"},
        ManifestCase{"FilenameWithSlash", {.filename = QStringLiteral("a/b")}, "filename"},
        ManifestCase{"FilenameWithBackslash", {.filename = QStringLiteral("a\\b")}, "filename"},
        ManifestCase{"MediaType255Bytes", {.mediaType = repeatedUtf8("a", 255)}, nullptr},
        ManifestCase{"MediaTypeOfTwoByteLetters", {.mediaType = repeatedUtf8("é", 127)}, nullptr},
        ManifestCase{"MediaType256BytesIn128Letters", {.mediaType = repeatedUtf8("é", 128)}, "media_type"},
        ManifestCase{"EmptyMediaType", {.mediaType = QString()}, "media_type"},
        ManifestCase{"MediaTypeWithTab", {.mediaType = QStringLiteral("text/\tplain")}, "media_type"},
        ManifestCase{"MediaTypeWithDelete", {.mediaType = QStringLiteral("text/plain\x7f")}, "media_type"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- JSON reading ----

std::map<std::string, std::string> validManifestJson() {
    // The values are raw JSON text, with quotes included for strings, so that a row can put in a
    // number, a fraction or a negative. The kind is voice because that makes duration_ms mandatory
    // and its removal testable. Each call returns a new map that the test may edit.
    return {{"blob_id", R"("99999999-8888-4777-8666-555555555555")"},
            {"kind", R"("voice")"},
            {"key", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")"},
            {"plaintext_sha256", R"("LPJNul-wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ")"},
            {"plaintext_size", "5"},
            {"chunk_plaintext_size", "786432"},
            {"chunk_count", "1"},
            {"duration_ms", "1500"}};
}

// Keys and values are copied in without escaping or checks, so callers must supply text that is
// already valid JSON.
QByteArray toJsonText(const std::map<std::string, std::string>& members) {
    QByteArray out = "{";
    for (const auto& [key, value] : members) {
        // While only the opening brace has been written the size is 1, so the first member gets no
        // comma and an empty map gives {}.
        if (out.size() > 1) {
            out += ',';
        }
        out += '"' + QByteArray::fromStdString(key) + "\":" + QByteArray::fromStdString(value);
    }
    return out + '}';
}

struct ManifestReadCase {
    const char* name;
    const char* key;
    const char* value;   // nullptr: key removed
    const char* failure; // Failure::invalid field, or nullptr for a DecodingError
    // Compared only when failure is null; rows that expect a Failure leave it at the default.
    DecodingError::Kind decodingKind = DecodingError::Kind::Corrupted;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ManifestReadCase& row, std::ostream* out) {
    *out << row.name;
}

class AttachmentManifestReadTest : public testing::TestWithParam<ManifestReadCase> {};

// Starts from members that read correctly and alters a single one, so the outcome can be put down
// to that member.
TEST_P(AttachmentManifestReadTest, RefusesMalformedFields) {
    const ManifestReadCase& c = GetParam();
    auto members = validManifestJson();
    if (c.value) {
        // The subscript also inserts a key that is not there yet, which is how the "thumbnail" and
        // "filename" rows add a member.
        members[c.key] = c.value;
    } else {
        members.erase(c.key);
    }
    // Parsed outside the try block on purpose: the text has to be well-formed JSON, and a
    // DecodingError caught below then comes from fromJson() and not from the parser.
    const JsonValue value = parseStrictJson(toJsonText(members));
    try {
        (void)AttachmentManifest::fromJson(value);
        FAIL() << "accepted";
    } catch (const Failure& failure) {
        // Stops a row that expected a DecodingError before its null field text is used.
        ASSERT_TRUE(c.failure) << failure.what();
        EXPECT_EQ(failure, Failure::invalid(QString::fromLatin1(c.failure)));
    } catch (const DecodingError& error) {
        // The mirror check: a row that expected a Failure must not end up here, and the path
        // printed shows which member was blamed.
        ASSERT_FALSE(c.failure) << error.path().toStdString();
        EXPECT_EQ(error.kind(), c.decodingKind);
    }
}

using DK = DecodingError::Kind;

// A value of the wrong JSON type gives TypeMismatch, while a number that is not a fitting whole
// value gives Corrupted, so "5" in quotes and 5.0 differ. 4294967297 is 2^32 + 1: cut down to 32
// bits it would become 1, the correct chunk count, and slip through. InvalidAfterReading has
// well-typed members throughout, but 5 bytes do not need 2 chunks, so the constructor's count rule
// applies to read manifests too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentManifestReadTest,
    testing::Values(
        ManifestReadCase{"UnknownField", "thumbnail", R"("x")", "unknown field"},
        ManifestReadCase{"MissingBlobID", "blob_id", nullptr, nullptr, DK::Missing},
        ManifestReadCase{"UpperCaseBlobID", "blob_id", R"("99999999-8888-4777-8666-55555555555A")", "uuid"},
        ManifestReadCase{"BlobIDNotText", "blob_id", "7", nullptr, DK::TypeMismatch},
        ManifestReadCase{"UnknownKind", "kind", R"("photo")", nullptr, DK::Corrupted},
        ManifestReadCase{"KindInOtherCase", "kind", R"("Voice")", nullptr, DK::Corrupted},
        ManifestReadCase{"KeyOf31Bytes", "key", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg")",
                         "base64url"},
        ManifestReadCase{"PaddedKey", "key", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")",
                         "base64url"},
        ManifestReadCase{"MissingDigest", "plaintext_sha256", nullptr, nullptr, DK::Missing},
        ManifestReadCase{"NegativeSize", "plaintext_size", "-5", nullptr, DK::Corrupted},
        ManifestReadCase{"FractionalSize", "plaintext_size", "5.0", nullptr, DK::Corrupted},
        ManifestReadCase{"SizeAsText", "plaintext_size", R"("5")", nullptr, DK::TypeMismatch},
        ManifestReadCase{"ChunkCountBeyond32Bits", "chunk_count", "4294967297", nullptr, DK::Corrupted},
        ManifestReadCase{"FilenameNotText", "filename", "1", nullptr, DK::TypeMismatch},
        ManifestReadCase{"VoiceWithoutDuration", "duration_ms", nullptr, "duration_ms"},
        ManifestReadCase{"InvalidAfterReading", "chunk_count", "2", "chunk_count"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttachmentManifestJsonTest, WritesOptionalFieldsOnlyWhenPresent) {
    const AttachmentManifest bare = ManifestFields{}.make();
    const QByteArray bareBytes = canonicalJsonBytes(bare.toJson());
    // Searching for the bare key names is enough, as no other key or value of this manifest
    // contains them.
    for (const char* key : {"filename", "media_type", "duration_ms"}) {
        EXPECT_FALSE(bareBytes.contains(key)) << key;
    }
    // The duration is 0 to show that a present zero is written out and not taken for an absent
    // value, and the Cyrillic file name takes non-ASCII text through the round trip.
    const AttachmentManifest full = ManifestFields{.kind = AttachmentKind::VideoCircle,
                                                   .filename = QStringLiteral("круг.mp4"),
                                                   .mediaType = QStringLiteral("video/mp4"),
                                                   .durationMS = 0}
                                        .make();
    const QByteArray fullBytes = canonicalJsonBytes(full.toJson());
    // Matching key and value as one piece works because canonical output has no whitespace around
    // the colon.
    EXPECT_TRUE(fullBytes.contains(R"("duration_ms":0)"));
    EXPECT_TRUE(fullBytes.contains(R"("media_type":"video/mp4")"));
    EXPECT_EQ(AttachmentManifest::fromJson(parseStrictJson(fullBytes)), full);
}

TEST(AttachmentManifestJsonTest, ManifestsDifferingInAnyFieldAreUnequal) {
    const AttachmentManifest base = ManifestFields{}.make();
    // Two manifests built separately compare equal, so equality goes by content and not by object.
    EXPECT_EQ(ManifestFields{}.make(), base);
    EXPECT_NE((ManifestFields{.plaintextSize = 11}.make()), base);
    // An empty file name is not the same as none, although both are valid.
    EXPECT_NE((ManifestFields{.filename = QString()}.make()), base);
    // Calls the constructor directly because ManifestFields can change the key's length but not
    // its bytes. Everything else matches the defaults, which leaves the key as the only
    // difference.
    EXPECT_NE(AttachmentManifest(kManifestBlobID, AttachmentKind::File,
                                 ChatCrypto::SecretBytes(QByteArray(32, '\x08')), QByteArray(32, '\x09'), 10,
                                 786432, 1),
              base);
}

// ---- kinds and file names ----

TEST(AttachmentKindTest, EveryKindReadsBackFromItsTextAndNothingElseReads) {
    // Adding a kind makes this fail, a reminder to give its text an expectation below.
    ASSERT_EQ(allAttachmentKinds.size(), 3u);
    EXPECT_EQ(attachmentKindText(AttachmentKind::Voice), QLatin1StringView("voice"));
    EXPECT_EQ(attachmentKindText(AttachmentKind::VideoCircle), QLatin1StringView("video_circle"));
    EXPECT_EQ(attachmentKindText(AttachmentKind::File), QLatin1StringView("file"));
    for (const AttachmentKind kind : allAttachmentKinds) {
        EXPECT_EQ(attachmentKindFromText(QString(attachmentKindText(kind))), kind);
    }
    // Matching is exact: there is no case folding, no trimming of the trailing space in "file ",
    // and unknown text gives nullopt instead of a fallback kind.
    for (const char* other : {"", "Voice", "videoCircle", "file ", "image"}) {
        EXPECT_EQ(attachmentKindFromText(QString::fromLatin1(other)), std::nullopt) << other;
    }
}

struct FilenameCase {
    const char* name;
    const char* input;
    const char* output;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const FilenameCase& row, std::ostream* out) {
    *out << row.name;
}

class SanitizedFilenameTest : public testing::TestWithParam<FilenameCase> {};

// Input and expected output are both decoded as UTF-8, so Cyrillic names in the rows compare
// correctly.
TEST_P(SanitizedFilenameTest, KeepsOnlyTheLastPathPiece) {
    EXPECT_EQ(sanitizedFilename(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().output));
}

// Both slash styles separate pieces on every platform, even mixed in one path. Empty pieces at the
// end are skipped, so "dir/sub/" gives "sub", and a path made of separators alone gives an empty
// name. The ".." left by "a/.." is not altered, in line with the DotFilename row, which the
// manifest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizedFilenameTest,
                         testing::Values(FilenameCase{"Bare", "фото.jpg", "фото.jpg"},
                                         FilenameCase{"SlashFolders", "a/b/c.txt", "c.txt"},
                                         FilenameCase{"BackslashFolders", "C:\\Users\\x\\c.txt", "c.txt"},
                                         FilenameCase{"MixedSeparators", "a\\b/c", "c"},
                                         FilenameCase{"TrailingSlash", "dir/sub/", "sub"},
                                         FilenameCase{"OnlySeparators", "/\\//", ""},
                                         FilenameCase{"Empty", "", ""},
                                         FilenameCase{"DotNamesUntouched", "a/..", ".."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
