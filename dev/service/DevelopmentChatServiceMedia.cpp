// Attachment uploads and chunk downloads of DevelopmentChatService.
#include "dev/service/DevelopmentChatService.h"

#include "dev/service/DevelopmentChatServiceWire_p.h"

#include <QCryptographicHash>

namespace devservice {

using namespace chatwire;

namespace {

// A sealed chunk: up to 768 KiB of plaintext, a 12-byte nonce and a 16-byte tag.
constexpr std::int64_t kSealOverhead = 28;
// 786,432 + 28 = 786,460 bytes; with kMaxChunks this caps encrypted_size at 78,646,000 bytes.
constexpr std::int64_t kMaxSealedChunk = 768 * 1024 + kSealOverhead;
constexpr std::int64_t kMaxChunks = 100;
constexpr qsizetype kDigestSize = 32;

// Answers a malformed path, an unknown blob and another user's upload alike, so a caller cannot
// tell which blob IDs exist.
Response uploadNotFound() {
    return DevelopmentChatService::error(404, QStringLiteral("upload_not_found"),
                                         QStringLiteral("Загрузка не найдена."));
}

Response blobNotFound() {
    return DevelopmentChatService::error(404, QStringLiteral("blob_not_found"),
                                         QStringLiteral("Вложение не найдено."));
}

// Uses the same text encoding as the stored encryptedSHA256, so digests can be compared as
// strings.
QString sha256Text(QByteArrayView bytes) {
    return ChatE2EE::base64URLEncodedString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// The size every chunk of the upload must have: all but the last are full.
std::int64_t chunkSize(const DevelopmentChatService::Upload& upload, int index) {
    // For encryptedSize 1000, encryptedChunkSize 400 and chunkCount 3, indexes 0 and 1 give 400
    // and index 2 gives 1000 - 2 * 400 = 200.
    if (index + 1 < upload.chunkCount) {
        return upload.encryptedChunkSize;
    }
    return upload.encryptedSize - std::int64_t(upload.chunkCount - 1) * upload.encryptedChunkSize;
}

// "/mobile/chat/media/<kind>/<blob>/<rest...>" split after the kind.
struct BlobPath {
    QString blobID;
    QList<QByteArray> rest;
};

// The leading slash yields an empty first part. With prefixParts 5,
// "/mobile/chat/media/uploads/B/chunks/3" gives blobID "B" and rest {"chunks", "3"}. The rest may
// be empty, and the ID is not validated here: it only serves as a lookup key.
std::optional<BlobPath> blobPath(const QByteArray& path, qsizetype prefixParts) {
    const QList<QByteArray> parts = path.split('/');
    if (parts.size() <= prefixParts) {
        return std::nullopt;
    }
    return BlobPath{QString::fromUtf8(parts[prefixParts]), parts.mid(prefixParts + 1)};
}

std::optional<int> chunkIndex(const QList<QByteArray>& rest, int count) {
    bool parsed = false;
    // The size test comes first so that rest[0] and rest[1] exist when read; on any other shape
    // parsed stays false.
    const int index = rest.size() == 2 && rest[0] == "chunks" ? rest[1].toInt(&parsed) : -1;
    // Printing the number back admits one spelling per chunk: "03" and "+3" both parse as 3 but
    // differ from "3" and are refused.
    if (!parsed || index < 0 || index >= count || QByteArray::number(index) != rest[1]) {
        return std::nullopt;
    }
    return index;
}

} // namespace

// The pointer refers into m_uploads, so use it before the container is next changed.
const DevelopmentChatService::Upload* DevelopmentChatService::upload(const QString& blobID) const {
    const auto it = m_uploads.constFind(blobID);
    return it == m_uploads.cend() ? nullptr : &*it;
}

// Starting is repeatable: the same caller sending the same sizes, count and digest gets the
// current state back, and chunks already stored are kept.
Response DevelopmentChatService::uploadStart(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    if (!body) {
        return badRequest();
    }
    Upload wanted;
    wanted.blobID = body->value(QLatin1StringView("client_upload_id")).toString();
    wanted.ownerUserID = caller;
    const auto size = integer(body->value(QLatin1StringView("encrypted_size")), kSealOverhead,
                              kMaxChunks * kMaxSealedChunk);
    const auto sizeOfChunk =
        integer(body->value(QLatin1StringView("encrypted_chunk_size")), kSealOverhead, kMaxSealedChunk);
    const auto count = integer(body->value(QLatin1StringView("chunk_count")), 1, kMaxChunks);
    const std::optional<QByteArray> digest =
        base64Url(body->value(QLatin1StringView("encrypted_sha256")), kDigestSize);
    if (!isCanonicalUuid(wanted.blobID) || !size || !sizeOfChunk || !count || !digest) {
        return badRequest();
    }
    wanted.encryptedSize = *size;
    wanted.encryptedChunkSize = *sizeOfChunk;
    wanted.chunkCount = int(*count);
    // Encoding the decoded bytes again gives one uniform text, which uploadComplete later compares
    // with its own result.
    wanted.encryptedSHA256 = ChatE2EE::base64URLEncodedString(*digest);
    // Checks that the three numbers agree. With size 1000 and chunk size 400, count 2 leaves a
    // last chunk of 600 (too large) and count 4 leaves -200 (too small); only 3 passes. This also
    // keeps chunkSize positive for every index used later.
    const std::int64_t last = chunkSize(wanted, wanted.chunkCount - 1);
    if (last < kSealOverhead || last > wanted.encryptedChunkSize) {
        return badRequest();
    }
    const QJsonObject started{{QStringLiteral("blob_id"), wanted.blobID}};
    // Blob IDs are shared by all users, so an ID taken by someone else is a conflict too.
    if (const Upload* present = upload(wanted.blobID)) {
        const bool same = present->ownerUserID == caller && present->encryptedSize == wanted.encryptedSize &&
                          present->encryptedChunkSize == wanted.encryptedChunkSize &&
                          present->chunkCount == wanted.chunkCount &&
                          present->encryptedSHA256 == wanted.encryptedSHA256;
        if (!same) {
            return error(409, QStringLiteral("upload_conflict"),
                         QStringLiteral("Загрузка с этим идентификатором уже существует."));
        }
        QJsonObject answer = started;
        answer.insert(QStringLiteral("state"),
                      present->ready ? QStringLiteral("ready") : QStringLiteral("uploading"));
        return ok(answer);
    }
    m_uploads.insert(wanted.blobID, wanted);
    QJsonObject answer = started;
    answer.insert(QStringLiteral("state"), QStringLiteral("uploading"));
    return ok(answer);
}

// PUT ".../uploads/<blob>/chunks/<index>" and POST ".../uploads/<blob>/complete".
Response DevelopmentChatService::uploadPart(const RecordedRequest& request, const QString& caller) {
    const std::optional<BlobPath> path = blobPath(request.path, 5);
    // A mutable iterator, because chunkUpload and uploadComplete change the stored entry in place.
    const auto found = path ? m_uploads.find(path->blobID) : m_uploads.end();
    if (found == m_uploads.end() || found->ownerUserID != caller) {
        return uploadNotFound();
    }
    // The method alone selects the branch: whatever is not a POST is handled as a chunk upload.
    if (request.method == "POST") {
        if (path->rest != QList<QByteArray>{"complete"}) {
            return uploadNotFound();
        }
        return uploadComplete(request, caller, *found);
    }
    const std::optional<int> index = chunkIndex(path->rest, found->chunkCount);
    if (!index) {
        return uploadNotFound();
    }
    return chunkUpload(request, caller, *found, *index);
}

// Stores one chunk after checking its digest and exact size. Chunks may arrive in any order, and
// sending an index again replaces its bytes until the upload is complete.
Response DevelopmentChatService::chunkUpload(const RecordedRequest& request, const QString&, Upload& upload,
                                             int index) {
    // A ready upload is frozen, so the bytes served by chunkDownload stay those whose digest was
    // verified.
    if (upload.ready) {
        return error(409, QStringLiteral("upload_finished"), QStringLiteral("Загрузка уже завершена."));
    }
    const std::optional<QByteArray> digest = request.header("X-Chunk-SHA256");
    if (!digest || QString::fromUtf8(*digest) != sha256Text(request.body)) {
        return error(400, QStringLiteral("chunk_digest_mismatch"),
                     QStringLiteral("Контрольная сумма блока не совпадает."));
    }
    if (request.body.size() != chunkSize(upload, index)) {
        return error(400, QStringLiteral("chunk_size_mismatch"),
                     QStringLiteral("Размер блока не совпадает."));
    }
    upload.chunks.insert(index, request.body);
    return ok();
}

// Hashes the chunks in index order, whatever order they arrived in, without joining them in
// memory. Repeating the call after success is answered with ok again.
Response DevelopmentChatService::uploadComplete(const RecordedRequest&, const QString&, Upload& upload) {
    if (upload.ready) {
        return ok();
    }
    QCryptographicHash whole(QCryptographicHash::Sha256);
    for (int i = 0; i < upload.chunkCount; ++i) {
        if (!upload.chunks.contains(i)) {
            return error(409, QStringLiteral("upload_incomplete"), QStringLiteral("Загружены не все блоки."));
        }
        whole.addData(upload.chunks.value(i));
    }
    // Sizes were checked per chunk, so the total matches; the digest is over all chunks in order.
    if (ChatE2EE::base64URLEncodedString(whole.result()) != upload.encryptedSHA256) {
        // It is unknown which chunk is wrong, so all are dropped and must be sent again; the entry
        // itself stays, and uploadStart still reports it as "uploading".
        upload.chunks.clear();
        return error(409, QStringLiteral("upload_digest_mismatch"),
                     QStringLiteral("Контрольная сумма вложения не совпадает."));
    }
    // From here on chunkDownload serves the blob and send accepts it as an attachment.
    upload.ready = true;
    return ok();
}

// The owner can read at once; the other party gains access only when a message between the two
// lists the blob.
bool DevelopmentChatService::mayRead(const QString& caller, const Upload& upload) const {
    if (upload.ownerUserID == caller) {
        return true;
    }
    return std::any_of(m_messages.cbegin(), m_messages.cend(), [&](const Message& m) {
        return m.blobIDs.contains(upload.blobID) && (m.senderUserID == caller || m.recipientUserID == caller);
    });
}

Response DevelopmentChatService::chunkDownload(const RecordedRequest& request, const QString& caller) {
    const std::optional<BlobPath> path = blobPath(request.path, 5);
    const Upload* found = path ? upload(path->blobID) : nullptr;
    // An unfinished upload is reported as missing even to its owner.
    if (!found || !found->ready || !mayRead(caller, *found)) {
        return blobNotFound();
    }
    const std::optional<int> index = chunkIndex(path->rest, found->chunkCount);
    if (!index) {
        return blobNotFound();
    }
    // QByteArray shares its data until written to, so the change below detaches this copy and
    // leaves the stored chunk intact.
    QByteArray bytes = found->chunks.value(*index);
    if (m_corruptChunks.contains({found->blobID, *index}) && !bytes.isEmpty()) {
        // Flips the lowest bit of the middle byte, for example byte 214 of 428. Length and status
        // stay normal, so only a check of the content can notice.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    }
    Response answer;
    answer.status = 200;
    answer.body = bytes;
    answer.headers.append(HttpHeader{"Content-Type", "application/octet-stream"});
    return answer;
}

} // namespace devservice
