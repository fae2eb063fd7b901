#pragma once

#include "chat/e2ee/ChatCrypto.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

// The recipe for fetching and decrypting one encrypted attachment, carried inside a sealed message.
// Valid by construction: the constructor, the reader and the writer run the same checks, so an
// invalid manifest can be neither made, received nor written.
namespace ChatE2EE {

class JsonObjectReader;
class JsonValue;

enum class AttachmentKind { Voice, VideoCircle, File };

inline constexpr std::array allAttachmentKinds = {AttachmentKind::Voice, AttachmentKind::VideoCircle,
                                                  AttachmentKind::File};

// "voice", "video_circle", "file".
[[nodiscard]] QLatin1StringView attachmentKindText(AttachmentKind kind);
[[nodiscard]] std::optional<AttachmentKind> attachmentKindFromText(QStringView text);
[[nodiscard]] std::uint64_t maximumPlaintextSize(AttachmentKind kind);

// The last non-empty piece after splitting at slashes and backslashes; empty when there is none.
[[nodiscard]] QString sanitizedFilename(const QString& name);

class AttachmentManifest final {
public:
    // Throws Failure::invalid with "attachment", "duration_ms", "plaintext_size", "chunk_count",
    // "filename" or "media_type" for the first rule broken.
    AttachmentManifest(QUuid blobID, AttachmentKind kind, ChatCrypto::SecretBytes key,
                       QByteArray plaintextSHA256, std::uint64_t plaintextSize,
                       std::uint32_t chunkPlaintextSize, std::uint32_t chunkCount,
                       std::optional<QString> filename = std::nullopt,
                       std::optional<QString> mediaType = std::nullopt,
                       std::optional<std::uint64_t> durationMS = std::nullopt);

    [[nodiscard]] const QUuid& blobID() const { return m_blobID; }
    [[nodiscard]] AttachmentKind kind() const { return m_kind; }
    [[nodiscard]] const ChatCrypto::SecretBytes& key() const { return m_key; }
    [[nodiscard]] const QByteArray& plaintextSHA256() const { return m_plaintextSHA256; }
    [[nodiscard]] std::uint64_t plaintextSize() const { return m_plaintextSize; }
    [[nodiscard]] std::uint32_t chunkPlaintextSize() const { return m_chunkPlaintextSize; }
    [[nodiscard]] std::uint32_t chunkCount() const { return m_chunkCount; }
    [[nodiscard]] const std::optional<QString>& filename() const { return m_filename; }
    [[nodiscard]] const std::optional<QString>& mediaType() const { return m_mediaType; }
    [[nodiscard]] std::optional<std::uint64_t> durationMS() const { return m_durationMS; }

    // Refuses unknown keys, reads every field, then validates. Reader failures are DecodingError;
    // malformed UUID and base64url texts fail as Failure::invalid("uuid"/"base64url").
    [[nodiscard]] static AttachmentManifest fromJson(const JsonObjectReader& object);
    [[nodiscard]] static AttachmentManifest fromJson(const JsonValue& value);
    // Validates first; an invalid manifest is never written.
    [[nodiscard]] JsonValue toJson() const;

    friend bool operator==(const AttachmentManifest& a, const AttachmentManifest& b);

private:
    void validate() const;

    QUuid m_blobID;
    AttachmentKind m_kind;
    ChatCrypto::SecretBytes m_key;
    QByteArray m_plaintextSHA256;
    std::uint64_t m_plaintextSize;
    std::uint32_t m_chunkPlaintextSize;
    std::uint32_t m_chunkCount;
    std::optional<QString> m_filename;
    std::optional<QString> m_mediaType;
    std::optional<std::uint64_t> m_durationMS;
};

} // namespace ChatE2EE
