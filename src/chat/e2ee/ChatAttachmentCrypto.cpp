/*
 * Seals attachments in chunks and opens them again. For a whole attachment, the plaintext is cut
 * into pieces that are sealed in index order under one key while both the plaintext and the sealed
 * bytes are hashed; the key, digest and sizes then go into the manifest that opening needs.
 * Opening compares the ciphertext digest before it decrypts into one buffer, then holds size and
 * digest against the manifest. The single-chunk functions share the same argument checks and
 * associated data, so sealer and opener must agree on key, blob id, index and total count.
 */
#include "chat/e2ee/ChatAttachmentCrypto.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatLabels.h"

#include <QtEndian>

#include <algorithm>

namespace ChatE2EE {

namespace {

using ChatCrypto::kKeySize;
// What a sealed chunk holds beyond its plaintext: 12 + 16 = 28 bytes, so 100 plaintext bytes seal
// to 128.
constexpr qsizetype kBoxOverhead = ChatCrypto::kNonceSize + ChatCrypto::kTagSize;
// Has to stay equal to the manifest's kMaximumChunkCount: if only this one grew, an attachment of
// 101 chunks would be sealed whole and then refused by the manifest.
constexpr std::uint64_t kMaximumSealedChunkCount = 100;

[[noreturn]] void invalidChunk() {
    throw Failure::invalid(QStringLiteral("attachment chunk"));
}

// Indexes count from zero: with a count of 3, index 2 passes and index 3 throws.
void checkChunkArguments(const ChatCrypto::SecretBytes& key, std::uint32_t index, std::uint32_t count) {
    if (key.size() != kKeySize || count == 0 || index >= count) {
        invalidChunk();
    }
}

// Fixed byte order, so both ends build the same associated data on any machine: 258 becomes 00 00
// 01 02.
QByteArray chunkPositionBytes(std::uint32_t value) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

// Sealing and opening both take it from here. Changing the order or width of a field makes chunks
// that are already sealed fail to open.
QByteArray chunkAssociatedData(const QUuid& blobID, std::uint32_t index, std::uint32_t count) {
    return frame({Labels::bytes(Labels::kAttachmentChunk), ChatE2EE::uuidBytes(blobID),
                  chunkPositionBytes(index), chunkPositionBytes(count)});
}

// From the injectable random source, so tests that pin it pin the blob id too.
QUuid randomBlobID() {
    QByteArray bytes = ChatCrypto::randomBytes(16);
    // Version 4 goes into the high half of byte 6 and the variant bits 10 into the top of byte 8:
    // 0xFF becomes 0x4F here and 0xBF on the next line. The other 122 bits stay random.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

// Opens into `plaintext`, which has room for sealedChunk.size() - 28 bytes; returns how many it wrote.
qsizetype openChunkInto(QByteArrayView sealedChunk, const ChatCrypto::SecretBytes& key, const QUuid& blobID,
                        std::uint32_t index, std::uint32_t count, char* plaintext) {
    checkChunkArguments(key, index, count);
    // A shorter box cannot hold nonce and tag, and the length computed below would be negative.
    if (sealedChunk.size() < kBoxOverhead) {
        invalidChunk();
    }
    // Authentication comes before the length limit, so an overlong chunk that does not
    // authenticate reports decryptionFailed, not an invalid chunk.
    if (!ChatCrypto::openInto(key, sealedChunk, chunkAssociatedData(blobID, index, count), plaintext)) {
        throw Failure::decryptionFailed();
    }
    // Authentic, yet longer than any chunk a sealer makes.
    const qsizetype length = sealedChunk.size() - kBoxOverhead;
    if (length > attachmentChunkSize) {
        invalidChunk();
    }
    return length;
}

} // namespace

QByteArray sealAttachmentChunk(QByteArrayView plaintext, const ChatCrypto::SecretBytes& key,
                               const QUuid& blobID, std::uint32_t index, std::uint32_t count,
                               std::optional<QByteArrayView> nonce) {
    checkChunkArguments(key, index, count);
    if (plaintext.size() > attachmentChunkSize) {
        invalidChunk();
    }
    const QByteArray associatedData = chunkAssociatedData(blobID, index, count);
    // A given nonce must not be used twice under the same key.
    if (nonce) {
        return ChatCrypto::seal(key, *nonce, plaintext, associatedData);
    }
    return ChatCrypto::seal(key, plaintext, associatedData);
}

QByteArray openAttachmentChunk(QByteArrayView sealedChunk, const ChatCrypto::SecretBytes& key,
                               const QUuid& blobID, std::uint32_t index, std::uint32_t count) {
    // openChunkInto() checks the same again, but the buffer is sized before that call and needs a
    // size that is not negative.
    checkChunkArguments(key, index, count);
    if (sealedChunk.size() < kBoxOverhead) {
        invalidChunk();
    }
    QByteArray plaintext(sealedChunk.size() - kBoxOverhead, Qt::Uninitialized);
    openChunkInto(sealedChunk, key, blobID, index, count, plaintext.data());
    return plaintext;
}

// `sealedChunk` must not view the memory of `plaintext`, which is resized and overwritten here.
void openAttachmentChunkInto(QByteArrayView sealedChunk, const ChatCrypto::SecretBytes& key,
                             const QUuid& blobID, std::uint32_t index, std::uint32_t count,
                             QByteArray& plaintext) {
    checkChunkArguments(key, index, count);
    if (sealedChunk.size() < kBoxOverhead) {
        invalidChunk();
    }
    // Shrinking keeps the capacity; only a larger chunk than any before allocates.
    plaintext.resize(sealedChunk.size() - kBoxOverhead);
    try {
        openChunkInto(sealedChunk, key, blobID, index, count, plaintext.data());
    } catch (...) {
        // Nothing that did not authenticate stays readable in the caller's buffer.
        plaintext.fill('\0');
        // The fill has to come first: resizing to zero alone would leave the bytes in the memory
        // that is kept.
        plaintext.resize(0);
        throw;
    }
}

EncryptedAttachment encryptAttachment(QByteArrayView plaintext, std::optional<QUuid> blobID,
                                      AttachmentKind kind, std::optional<QString> filename,
                                      std::optional<QString> mediaType,
                                      std::optional<std::uint64_t> durationMS,
                                      std::optional<ChatCrypto::SecretBytes> key) {
    const auto size = static_cast<std::uint64_t>(plaintext.size());
    const std::uint64_t chunkSize = attachmentChunkSize;
    // Rounds up without adding to `size`, so nothing can overflow: two full chunks and one more
    // byte give 2 + 1 = 3.
    const std::uint64_t rawChunkCount = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
    // Empty plaintext still makes one chunk, a box of 28 bytes, as the manifest requires a count
    // of at least 1.
    const std::uint64_t chunkCount = std::max<std::uint64_t>(rawChunkCount, 1);
    if (!key) {
        key = ChatCrypto::SecretBytes(ChatCrypto::randomBytes(kKeySize));
    }
    // Refused before any sealing is done. The limit of 100 chunks also keeps the casts of index
    // and count to 32 bits exact.
    if (key->size() != kKeySize || size > maximumPlaintextSize(kind) ||
        rawChunkCount > kMaximumSealedChunkCount) {
        throw Failure::invalid(QStringLiteral("attachment"));
    }
    const QUuid blob = blobID ? *blobID : randomBlobID();

    QList<QByteArray> chunks;
    chunks.reserve(static_cast<qsizetype>(chunkCount));
    // Both digests take each chunk while it is still in cache, and the blob is never joined.
    ChatCrypto::Sha256 plaintextDigest;
    ChatCrypto::Sha256 blobDigest;
    for (std::uint64_t i = 0; i < chunkCount; ++i) {
        const auto offset = static_cast<qsizetype>(i * chunkSize);
        // The last piece takes what is left; for empty plaintext that is 0 bytes at offset 0.
        const qsizetype length = std::min<qsizetype>(attachmentChunkSize, plaintext.size() - offset);
        const QByteArrayView piece = plaintext.sliced(offset, length);
        // One key seals all the chunks, so no nonce is passed and each chunk gets a fresh one.
        QByteArray sealed = sealAttachmentChunk(piece, *key, blob, static_cast<std::uint32_t>(i),
                                                static_cast<std::uint32_t>(chunkCount));
        plaintextDigest.update(piece);
        blobDigest.update(sealed);
        chunks.append(std::move(sealed));
    }

    // The manifest validates here, after sealing; its failures are the caller's to see.
    AttachmentManifest manifest(blob, kind, std::move(*key), plaintextDigest.finish(), size,
                                static_cast<std::uint32_t>(attachmentChunkSize),
                                static_cast<std::uint32_t>(chunkCount),
                                filename ? std::optional(sanitizedFilename(*filename)) : std::nullopt,
                                std::move(mediaType), durationMS);
    return EncryptedAttachment(std::move(manifest), std::move(chunks), blobDigest.finish());
}

// The checks run from cheap to costly: chunk count, blob digest, every chunk's own tag, then the
// size and digest of the whole.
QByteArray decryptAttachment(const EncryptedAttachment& attachment) {
    const AttachmentManifest& manifest = attachment.manifest;
    const QList<QByteArray>& chunks = attachment.chunks;
    if (chunks.size() != static_cast<qsizetype>(manifest.chunkCount())) {
        throw Failure::invalid(QStringLiteral("attachment ciphertext hash"));
    }
    // The blob digest chunk by chunk, as the sealed chunks joined would hash.
    ChatCrypto::Sha256 blobDigest;
    qsizetype openedSize = 0;
    for (const QByteArray& chunk : chunks) {
        blobDigest.update(chunk);
        // A chunk under 28 bytes counts as 0 here, not as a negative size; openChunkInto() refuses
        // it in the loop below.
        openedSize += std::max<qsizetype>(chunk.size() - kBoxOverhead, 0);
    }
    if (blobDigest.finish() != attachment.combinedCiphertextSHA256) {
        throw Failure::invalid(QStringLiteral("attachment ciphertext hash"));
    }
    // Every chunk opens straight into its place; its digest is taken while it is still in cache.
    QByteArray plaintext(openedSize, Qt::Uninitialized);
    ChatCrypto::Sha256 plaintextDigest;
    qsizetype offset = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // The buffer is the sum of the same lengths, so each write stays inside it: chunks of 128
        // and 38 bytes need 100 + 10 = 110 bytes and open at offsets 0 and 100.
        const qsizetype length =
            openChunkInto(chunks.at(i), manifest.key(), manifest.blobID(), static_cast<std::uint32_t>(i),
                          manifest.chunkCount(), plaintext.data() + offset);
        plaintextDigest.update(QByteArrayView(plaintext).sliced(offset, length));
        offset += length;
    }
    // The buffer was sized from the chunks themselves, so the size in the manifest is still
    // unproven until this comparison.
    if (static_cast<std::uint64_t>(plaintext.size()) != manifest.plaintextSize() ||
        plaintextDigest.finish() != manifest.plaintextSHA256()) {
        throw Failure::decryptionFailed();
    }
    return plaintext;
}

} // namespace ChatE2EE
