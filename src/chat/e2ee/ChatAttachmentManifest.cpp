/*
 * Holds the rules an attachment's manifest must meet and turns it into JSON and back. Reading
 * checks field names and value forms first, then goes through the constructor, whose validate()
 * call applies the limits and the relations between fields; writing runs validate() again. A
 * manifest built in code therefore meets the same rules as one that was received. Reading, writing
 * and comparison each name the fields on their own, so a new field has to be added to all of them.
 */
#include "chat/e2ee/ChatAttachmentManifest.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <QStringList>

#include <limits>

namespace ChatE2EE {

namespace {

using ChatCrypto::kKeySize;
constexpr qsizetype kDigestSize = 32;
// Together with the chunk size this bounds an attachment as well; the sealing code has its own
// limit of 100, which must stay equal.
constexpr std::uint32_t kMaximumChunkCount = 100;
// Counted in Unicode scalars, while the media type limit below counts UTF-8 bytes.
constexpr qsizetype kMaximumFilenameScalars = 255;
constexpr qsizetype kMaximumMediaTypeBytes = 255;
// 15 minutes; the video circle limit below is 2 minutes.
constexpr std::uint64_t kMaximumVoiceDurationMS = 900'000;
constexpr std::uint64_t kMaximumVideoCircleDurationMS = 120'000;

// These names are the stored form. Renaming one makes existing manifests unreadable, as the old
// name is then an unknown field.
constexpr QLatin1StringView kBlobID("blob_id");
constexpr QLatin1StringView kKind("kind");
constexpr QLatin1StringView kKey("key");
constexpr QLatin1StringView kPlaintextSHA256("plaintext_sha256");
constexpr QLatin1StringView kPlaintextSize("plaintext_size");
constexpr QLatin1StringView kChunkPlaintextSize("chunk_plaintext_size");
constexpr QLatin1StringView kChunkCount("chunk_count");
constexpr QLatin1StringView kFilename("filename");
constexpr QLatin1StringView kMediaType("media_type");
constexpr QLatin1StringView kDurationMS("duration_ms");

// `field` becomes the text of the failure, so callers can tell which rule was broken.
[[noreturn]] void invalid(const char* field) {
    throw Failure::invalid(QString::fromLatin1(field));
}

// Counts UTF-16 units but skips the second half of a pair: "a" followed by one emoji outside the
// basic plane is 3 units and 2 scalars. A lone surrogate counts as one.
qsizetype scalarCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one scalar.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

// 10 bytes in chunks of 4 need 2 + 1 = 3; zero bytes still need one chunk. `chunkSize` must not be
// 0, which validate() rules out before it calls this.
std::uint64_t requiredChunkCount(std::uint64_t size, std::uint32_t chunkSize) {
    if (size == 0) {
        return 1;
    }
    return size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
}

} // namespace

QLatin1StringView attachmentKindText(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::Voice:
        return QLatin1StringView("voice");
    case AttachmentKind::VideoCircle:
        return QLatin1StringView("video_circle");
    case AttachmentKind::File:
        break;
    }
    // File leaves the switch by its break and gets its text here; so would a kind added without a
    // case of its own.
    return QLatin1StringView("file");
}

// Compares with the texts of attachmentKindText(), so the two directions cannot drift apart. The
// match is exact, with case: "Voice" finds nothing.
std::optional<AttachmentKind> attachmentKindFromText(QStringView text) {
    for (const AttachmentKind kind : allAttachmentKinds) {
        if (text == attachmentKindText(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::uint64_t maximumPlaintextSize(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::Voice:
        return 25ULL * 1024 * 1024;
    case AttachmentKind::VideoCircle:
        return 50ULL * 1024 * 1024;
    case AttachmentKind::File:
        break;
    }
    // The limit for File, and for any kind without its own case above.
    return 75ULL * 1024 * 1024;
}

QString sanitizedFilename(const QString& name) {
    QString unified = name;
    // Both separators count on every platform, so a Windows path is cut as well: "C:\docs\a.txt"
    // gives "a.txt".
    unified.replace(u'\\', u'/');
    // Empty pieces are dropped, so "docs/" gives "docs", and a name made only of separators gives
    // an empty string. The result holds no separator, so a second pass leaves it unchanged;
    // validate() relies on that.
    const QStringList pieces = unified.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

AttachmentManifest::AttachmentManifest(QUuid blobID, AttachmentKind kind, ChatCrypto::SecretBytes key,
                                       QByteArray plaintextSHA256, std::uint64_t plaintextSize,
                                       std::uint32_t chunkPlaintextSize, std::uint32_t chunkCount,
                                       std::optional<QString> filename, std::optional<QString> mediaType,
                                       std::optional<std::uint64_t> durationMS)
    : m_blobID(blobID)
    , m_kind(kind)
    , m_key(std::move(key))
    , m_plaintextSHA256(std::move(plaintextSHA256))
    , m_plaintextSize(plaintextSize)
    , m_chunkPlaintextSize(chunkPlaintextSize)
    , m_chunkCount(chunkCount)
    , m_filename(std::move(filename))
    , m_mediaType(std::move(mediaType))
    , m_durationMS(durationMS) {
    // Runs once all members are set; when it throws, no manifest comes into being.
    validate();
}

// The order of the checks decides which failure is reported when several rules are broken, and the
// early ones protect the later ones.
void AttachmentManifest::validate() const {
    if (m_key.size() != kKeySize || m_plaintextSHA256.size() != kDigestSize) {
        invalid("attachment");
    }
    // The lower bound keeps requiredChunkCount() below from dividing by zero.
    if (m_chunkPlaintextSize < 1 || m_chunkPlaintextSize > attachmentChunkSize) {
        invalid("attachment");
    }
    if (m_chunkCount < 1 || m_chunkCount > kMaximumChunkCount) {
        invalid("attachment");
    }
    // Duration before size, so a voice message without a duration reports the duration.
    switch (m_kind) {
    case AttachmentKind::Voice:
        // The duration is required and may equal the limit: 900000 passes, 900001 does not.
        if (!m_durationMS || *m_durationMS > kMaximumVoiceDurationMS) {
            invalid("duration_ms");
        }
        break;
    case AttachmentKind::VideoCircle:
        if (!m_durationMS || *m_durationMS > kMaximumVideoCircleDurationMS) {
            invalid("duration_ms");
        }
        break;
    case AttachmentKind::File:
        // A plain file must carry no duration at all; even 0 is refused.
        if (m_durationMS) {
            invalid("duration_ms");
        }
        break;
    }
    if (m_plaintextSize > maximumPlaintextSize(m_kind)) {
        invalid("plaintext_size");
    }
    // The count must be exact, neither short nor with spare chunks: 10 bytes in chunks of 4 pass
    // only with a count of 3.
    if (m_chunkCount != requiredChunkCount(m_plaintextSize, m_chunkPlaintextSize)) {
        invalid("chunk_count");
    }
    // A name with a path is refused here, not shortened, so encryptAttachment() sanitizes it
    // before it builds the manifest.
    if (m_filename && (scalarCount(*m_filename) > kMaximumFilenameScalars ||
                       *m_filename != sanitizedFilename(*m_filename))) {
        invalid("filename");
    }
    if (m_mediaType) {
        // A media type may be absent, but one that is present must not be empty.
        const QByteArray utf8 = m_mediaType->toUtf8();
        if (utf8.isEmpty() || utf8.size() > kMaximumMediaTypeBytes) {
            invalid("media_type");
        }
        for (const QChar c : *m_mediaType) {
            // Refuses control characters such as tab and line break, and DEL.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                invalid("media_type");
            }
        }
    }
}

AttachmentManifest AttachmentManifest::fromJson(const JsonObjectReader& object) {
    // Every name toJson() can write has to be in this list, otherwise a manifest written here
    // could not be read back.
    object.rejectUnknownFields({kBlobID, kKind, kKey, kPlaintextSHA256, kPlaintextSize, kChunkPlaintextSize,
                                kChunkCount, kFilename, kMediaType, kDurationMS});
    // The 32-bit fields are read with this bound because they are narrowed afterwards: the cast
    // alone would turn 4294967297 into 1.
    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    const QUuid blobID = object.canonicalUuid(kBlobID);
    const auto kind = attachmentKindFromText(object.string(kKind));
    // An unknown kind is a decoding error that carries the field's path, unlike the Failure that
    // validate() throws for broken limits.
    if (!kind) {
        throw DecodingError(DecodingError::Kind::Corrupted, object.pathOf(kKind));
    }
    ChatCrypto::SecretBytes key(object.base64Url(kKey, kKeySize));
    QByteArray digest = object.base64Url(kPlaintextSHA256, kDigestSize);
    const std::uint64_t plaintextSize = object.unsignedInteger(kPlaintextSize, u64);
    const auto chunkPlaintextSize =
        static_cast<std::uint32_t>(object.unsignedInteger(kChunkPlaintextSize, u32));
    const auto chunkCount = static_cast<std::uint32_t>(object.unsignedInteger(kChunkCount, u32));
    std::optional<QString> filename = object.optionalString(kFilename);
    std::optional<QString> mediaType = object.optionalString(kMediaType);
    const std::optional<std::uint64_t> durationMS = object.optionalUnsignedInteger(kDurationMS, u64);
    // The constructor validates, so values that are well formed but do not fit together are
    // refused here.
    return AttachmentManifest(blobID, *kind, std::move(key), std::move(digest), plaintextSize,
                              chunkPlaintextSize, chunkCount, std::move(filename), std::move(mediaType),
                              durationMS);
}

AttachmentManifest AttachmentManifest::fromJson(const JsonValue& value) {
    return fromJson(JsonObjectReader(value));
}

// The result contains the attachment key, merely encoded as base64url, so it needs the same
// protection as the key itself.
JsonValue AttachmentManifest::toJson() const {
    validate();
    std::vector<JsonMember> members;
    // Seven members that are always written and up to three optional ones.
    members.reserve(10);
    members.push_back({kBlobID, JsonValue::string(canonicalUUID(m_blobID))});
    members.push_back({kKind, JsonValue::string(attachmentKindText(m_kind))});
    members.push_back({kKey, JsonValue::string(base64URLEncodedString(m_key.view()))});
    members.push_back({kPlaintextSHA256, JsonValue::string(base64URLEncodedString(m_plaintextSHA256))});
    members.push_back({kPlaintextSize, JsonValue::integer(m_plaintextSize)});
    members.push_back({kChunkPlaintextSize, JsonValue::integer(m_chunkPlaintextSize)});
    members.push_back({kChunkCount, JsonValue::integer(m_chunkCount)});
    // An absent optional value leaves its member out instead of writing null; the same holds for
    // the two below.
    if (m_filename) {
        members.push_back({kFilename, JsonValue::string(*m_filename)});
    }
    if (m_mediaType) {
        members.push_back({kMediaType, JsonValue::string(*m_mediaType)});
    }
    if (m_durationMS) {
        members.push_back({kDurationMS, JsonValue::integer(*m_durationMS)});
    }
    return JsonValue::object(std::move(members));
}

// Compares all ten fields, the key included. An absent optional value differs from one that is
// present but empty or zero.
bool operator==(const AttachmentManifest& a, const AttachmentManifest& b) {
    return a.m_blobID == b.m_blobID && a.m_kind == b.m_kind && a.m_key == b.m_key &&
           a.m_plaintextSHA256 == b.m_plaintextSHA256 && a.m_plaintextSize == b.m_plaintextSize &&
           a.m_chunkPlaintextSize == b.m_chunkPlaintextSize && a.m_chunkCount == b.m_chunkCount &&
           a.m_filename == b.m_filename && a.m_mediaType == b.m_mediaType && a.m_durationMS == b.m_durationMS;
}

} // namespace ChatE2EE
