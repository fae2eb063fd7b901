#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatCrypto.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// Attachments travel outside the envelope: each under its own key, cut into chunks of
// attachmentChunkSize plaintext bytes, every chunk sealed on its own. A chunk's associated data
//   frame(chunk label, blob id, index u32, count u32)      66 bytes
// binds it to its blob, its position and the total count, so a chunk moved to another blob or
// place, or a blob cut short or extended, does not open. The blob is the sealed chunks in order.
namespace ChatE2EE {

struct EncryptedAttachment {
    EncryptedAttachment(AttachmentManifest manifest, QList<QByteArray> chunks,
                        QByteArray combinedCiphertextSHA256)
        : manifest(std::move(manifest))
        , chunks(std::move(chunks))
        , combinedCiphertextSHA256(std::move(combinedCiphertextSHA256)) {}

    AttachmentManifest manifest;
    // Sealed chunks in index order.
    QList<QByteArray> chunks;
    // SHA-256 of the blob, the concatenation of `chunks`.
    QByteArray combinedCiphertextSHA256;
};

// nonce(12) ‖ ciphertext ‖ tag(16); a fresh random nonce unless one is given (for reproducible
// tests). Throws invalid("attachment chunk") for a key that is not 32 bytes, index >= count, or a
// plaintext above attachmentChunkSize.
[[nodiscard]] QByteArray sealAttachmentChunk(QByteArrayView plaintext, const ChatCrypto::SecretBytes& key,
                                             const QUuid& blobID, std::uint32_t index, std::uint32_t count,
                                             std::optional<QByteArrayView> nonce = std::nullopt);
// Throws invalid("attachment chunk") for bad arguments or a box under 28 bytes, decryptionFailed
// when the box does not authenticate under this key, blob, index and count.
[[nodiscard]] QByteArray openAttachmentChunk(QByteArrayView sealedChunk, const ChatCrypto::SecretBytes& key,
                                             const QUuid& blobID, std::uint32_t index, std::uint32_t count);
// As openAttachmentChunk(), into `plaintext`, resized to the chunk's length: a buffer reused from chunk
// to chunk keeps its memory, so a long download touches no fresh pages per chunk. Empty on failure.
void openAttachmentChunkInto(QByteArrayView sealedChunk, const ChatCrypto::SecretBytes& key,
                             const QUuid& blobID, std::uint32_t index, std::uint32_t count,
                             QByteArray& plaintext);

// Whole attachment in memory. A null `blobID` takes a fresh random one, a null `key` 32 fresh
// random bytes. The file name is reduced to its last path piece.
[[nodiscard]] EncryptedAttachment
encryptAttachment(QByteArrayView plaintext, std::optional<QUuid> blobID, AttachmentKind kind,
                  std::optional<QString> filename = std::nullopt,
                  std::optional<QString> mediaType = std::nullopt,
                  std::optional<std::uint64_t> durationMS = std::nullopt,
                  std::optional<ChatCrypto::SecretBytes> key = std::nullopt);
// Throws invalid("attachment ciphertext hash") when the chunk count or blob digest differs, and
// decryptionFailed when a chunk or the whole plaintext does not match the manifest.
[[nodiscard]] QByteArray decryptAttachment(const EncryptedAttachment& attachment);

} // namespace ChatE2EE
