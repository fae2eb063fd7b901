/*
 * Delivers one queued chat message end to end. send checks both registries, has prepareAndUpload
 * turn the attachments into manifests, fetches the registries again, seals the text and manifests
 * for the devices of both accounts and posts one request. For an attachment, prepare seals the
 * source into chunk files on a pool thread, then upload sends those files one after another.
 * m_uploaded carries finished manifests from one try to the next and is not touched by the pool
 * work. Staleness is checked between the steps, so a cancelled send stops at the next check and
 * its chunk folder is removed.
 */
#include "chat/store/ChatMessageSender.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/store/ChatAttachmentFiles.h"
#include "chat/store/ChatServiceChannel.h"
#include "chat/store/ChatServiceRecords.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QDir>
#include <QFile>

namespace {

const QString kNoPeerDevice = QStringLiteral("У собеседника нет доступного доверенного E2EE-устройства.");

constexpr qsizetype kMaximumAttachments = 4;
constexpr std::int64_t kMaximumChunks = 100;
// Sealing adds a nonce and a tag to each chunk, so sealed sizes differ from plaintext sizes by
// this much per chunk.
constexpr std::int64_t kSealOverhead = ChatCrypto::kNonceSize + ChatCrypto::kTagSize;
// The sealed size of a chunk that is filled to the brim; only the last chunk of a blob may be
// smaller.
constexpr std::int64_t kFullSealedChunk = ChatE2EE::attachmentChunkSize + kSealOverhead;

const QString kTooManyAttachments = QStringLiteral("Можно приложить не больше четырёх файлов.");
const QString kTooLarge = QStringLiteral("Вложение превышает допустимый размер.");
const QString kTooManyChunks = QStringLiteral("Вложение содержит слишком много блоков.");
const QString kFileChanged = QStringLiteral("Файл изменился во время шифрования.");
const QString kBlobRenamed = QStringLiteral("Сервер изменил идентификатор зашифрованного вложения.");
const QString kNotAccepted = QStringLiteral("Сервер не принял зашифрованное вложение.");

// The file kind leaves the switch by break and shares the final return, so a value outside the
// enumerators is also sent as a plain file.
ChatE2EE::AttachmentKind attachmentKind(ChatPendingMediaKind kind) {
    switch (kind) {
    case ChatPendingMediaKind::voice:
        return ChatE2EE::AttachmentKind::Voice;
    case ChatPendingMediaKind::videoCircle:
        return ChatE2EE::AttachmentKind::VideoCircle;
    case ChatPendingMediaKind::file:
        break;
    }
    return ChatE2EE::AttachmentKind::File;
}

// prepare and prepareAndUpload both derive the folder from here, so the uploader finds and removes
// it knowing only the manifest's blob id.
QString blobFolder(const QString& chunkRoot, const QUuid& blobID) {
    return QDir(chunkRoot).filePath(ChatE2EE::canonicalUUID(blobID));
}

// Fills `buffer` with up to its capacity `size`; fewer bytes only at the end of the file. The buffer is
// reused from chunk to chunk, so the pass allocates no plaintext memory per chunk. Read errors throw.
void readUpTo(QFile& file, QByteArray& buffer, qint64 size) {
    buffer.resize(size);
    qint64 filled = 0;
    // One read may give fewer bytes than asked without being at the end, so reading goes on until
    // the buffer is full or a read gives nothing.
    while (filled < size) {
        const qint64 got = file.read(buffer.data() + filled, size - filled);
        if (got < 0) {
            throw CodedError(int(file.error()), file.errorString());
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    // Cuts off the unread tail, so the caller can take the buffer's size as the number of bytes
    // read.
    buffer.resize(filled);
}

// Encrypts the open source into the blob folder; the caller removes the folder on failure.
ChatMessageSender::PreparedUpload sealChunks(QFile& source, const ChatPendingAttachment& attachment,
                                             const QString& folder, const QUuid& blobID,
                                             ChatCrypto::SecretBytes key, std::uint32_t count) {
    const auto size = std::uint64_t(attachment.size);
    ChatCrypto::Sha256 plaintextDigest;
    ChatCrypto::Sha256 sealedDigest;
    QList<QString> chunkPaths;
    std::int64_t sealedTotal = 0;
    QByteArray chunk;
    chunk.reserve(ChatE2EE::attachmentChunkSize);
    for (std::uint32_t index = 0; index < count; ++index) {
        readUpTo(source, chunk, ChatE2EE::attachmentChunkSize);
        const bool last = index + 1 == count;
        // The last chunk holds what the full ones leave over: with chunks of 100 bytes, a size of
        // 250 and a count of 3, the sizes must be 100, 100 and 50. An empty file has a count of 1
        // and an expected size of 0. Any other length means the file no longer matches the size
        // recorded when it was attached.
        const auto expected = last ? size - std::uint64_t(count - 1) * ChatE2EE::attachmentChunkSize
                                   : std::uint64_t(ChatE2EE::attachmentChunkSize);
        if (std::uint64_t(chunk.size()) != expected) {
            throw LiveError(kFileChanged);
        }
        // Two digests run side by side: the plaintext one goes into the manifest, the sealed one
        // into the request that starts the upload. Both depend on the chunks being read in order.
        plaintextDigest.update(chunk);
        const QByteArray sealed = ChatE2EE::sealAttachmentChunk(chunk, key, blobID, index, count);
        sealedDigest.update(sealed);
        sealedTotal += sealed.size();
        const QString path = QDir(folder).filePath(QString::number(index) + QStringLiteral(".chunk"));
        ChatAttachmentFiles::writePrivateFileAtomically(path, sealed);
        chunkPaths.append(path);
    }
    // Tries one byte past the recorded size. The loop would not notice a file that has grown,
    // since each of its chunks would still have the expected length.
    readUpTo(source, chunk, 1);
    if (!chunk.isEmpty()) {
        throw LiveError(kFileChanged);
    }
    std::optional<std::uint64_t> duration;
    if (attachment.durationMilliseconds) {
        // A negative duration becomes huge and fails the manifest's check.
        duration = std::uint64_t(std::int64_t(*attachment.durationMilliseconds));
    }
    // The key is moved into the manifest only here, after the last chunk was sealed with it.
    ChatE2EE::AttachmentManifest manifest(blobID, attachmentKind(attachment.kind), std::move(key),
                                          plaintextDigest.finish(), size,
                                          std::uint32_t(ChatE2EE::attachmentChunkSize), count,
                                          attachment.filename, attachment.mediaType, duration);
    // The minimum covers a blob of one short chunk, whose chunk size is its whole sealed size. Say
    // chunks are 100 bytes and sealing adds 10: a file of 30 gives a total and a chunk size of 40,
    // while a file of 250 gives a total of 280 and a chunk size of 110. upload derives the length
    // of the last chunk from these two numbers.
    return ChatMessageSender::PreparedUpload{std::move(manifest), std::move(chunkPaths),
                                             sealedDigest.finish(), sealedTotal,
                                             std::min(sealedTotal, kFullSealedChunk)};
}

// The message sealed for every active device of both registries; `sealedForPeer` tells whether the
// peer got at least one envelope.
ChatRecords::SendRequest sendRequest(const ChatMessageSender::PendingSend& pending,
                                     const ChatE2EE::MessagePlaintext& plaintext,
                                     const QList<ChatE2EE::AttachmentManifest>& manifests,
                                     const ChatE2EE::VerifiedRegistry& own,
                                     const ChatE2EE::VerifiedRegistry& peer, bool& sealedForPeer) {
    const QUuid ownID = pending.sender.userID();
    ChatRecords::SendRequest request;
    request.recipientUserID = pending.peerID;
    request.clientMessageID = pending.messageID;
    request.senderDeviceID = pending.sender.deviceID();
    // Both versions are read from the same registry objects whose devices are sealed for below, so
    // the request names the device lists that its envelopes were made from.
    request.senderRegistryVersion = own.checkpoint().minimumRegistryVersion();
    request.recipientRegistryVersion = peer.checkpoint().minimumRegistryVersion();
    request.protocolVersion = 1;
    request.safety = pending.safety;
    for (const ChatE2EE::AttachmentManifest& manifest : manifests) {
        request.blobIDs.append(manifest.blobID());
    }
    // Set here and not by the caller, so the answer covers this request alone; it stays false when
    // the peer's registry lists no devices.
    sealedForPeer = false;
    for (const ChatE2EE::VerifiedRegistry* registry : {&own, &peer}) {
        for (const ChatE2EE::VerifiedDevice& device : registry->devices()) {
            const QUuid recipientUser = device.bundle().userID();
            // The third field is the other side of the conversation as the receiving account sees
            // it: the peer for the sender's own devices, the sender for the peer's devices.
            const ChatE2EE::Routing routing{ownID,
                                            recipientUser,
                                            recipientUser == ownID ? pending.peerID : ownID,
                                            pending.sender.deviceID(),
                                            device.deviceID(),
                                            pending.messageID};
            const ChatE2EE::OpaqueEnvelope envelope =
                ChatE2EE::seal(plaintext, routing, pending.sender, device);
            request.envelopes.append(
                {device.deviceID(), ChatE2EE::base64URLEncodedString(envelope.encoded())});
            // The registries are told apart by address, which works because the loop runs over
            // pointers to these very two parameters.
            sealedForPeer = sealedForPeer || registry == &peer;
        }
    }
    return request;
}

} // namespace

ChatMessageSender::ChatMessageSender(ChatServiceChannel& channel, QString chunkRoot,
                                     std::function<void()> beforeEncryption)
    : m_channel(channel)
    , m_chunkRoot(std::move(chunkRoot))
    , m_beforeEncryption(std::move(beforeEncryption)) {}

// Takes the ids out one by one and leaves other messages' uploads remembered. An id that was never
// uploaded is simply not found. send does not call this itself, so a failed post keeps its
// manifests for the next try.
void ChatMessageSender::forgetUploads(const QList<ChatPendingAttachment>& attachments) {
    for (const ChatPendingAttachment& attachment : attachments) {
        m_uploaded.remove(attachment.id);
    }
}

// Handles the attachments strictly one after another, so the manifests come out in the order of
// the attachments and only one chunk folder is in use per call. The list is taken by value because
// the coroutine still reads it after suspending.
QCoro::Task<QList<ChatE2EE::AttachmentManifest>>
ChatMessageSender::prepareAndUpload(QList<ChatPendingAttachment> attachments, std::stop_token stop) {
    const async::Staleness stale = m_channel.staleness(stop);
    // Checked before any work, so a list of five fails without encrypting or uploading its first
    // four.
    if (attachments.size() > kMaximumAttachments) {
        throw LiveError(kTooManyAttachments);
    }
    QList<ChatE2EE::AttachmentManifest> manifests;
    for (const ChatPendingAttachment& attachment : std::as_const(attachments)) {
        stale.check();
        const auto finished = m_uploaded.constFind(attachment.id);
        // An earlier try uploaded this one completely; its manifest, with the same blob id and
        // key, is used again.
        if (finished != m_uploaded.cend()) {
            manifests.append(*finished);
            continue;
        }
        // The pool work gets its own copies of the attachment, the root and the hook, so it never
        // reaches into this object from another thread.
        const QString chunkRoot = m_chunkRoot;
        // Awaited to its end whatever happens meanwhile: the chunk files it writes are removed here.
        auto preparing = async::runInThreadPool(
            [attachment, chunkRoot, hook = m_beforeEncryption] {
                if (hook) {
                    hook();
                }
                return prepare(attachment, chunkRoot);
            },
            std::stop_token());
        // Stands outside the try because prepare removes its own folder when it throws, and no
        // blob id would be known here to find it by.
        const PreparedUpload prepared = co_await std::move(preparing);
        const QString folder = blobFolder(chunkRoot, prepared.manifest.blobID());
        try {
            // Inside the try, so that a send which went stale during encryption still has its
            // sealed chunks removed.
            stale.check();
            auto uploading = upload(prepared, stop);
            co_await std::move(uploading);
            stale.check();
        } catch (...) {
            QDir(folder).removeRecursively();
            throw;
        }
        QDir(folder).removeRecursively();
        // Remembered only after upload has finished and the staleness check has passed. An
        // attachment that failed halfway is therefore encrypted anew on the next try, under a new
        // blob id and key.
        m_uploaded.insert(attachment.id, prepared.manifest);
        manifests.append(prepared.manifest);
    }
    co_return manifests;
}

// Checks the limits before it creates anything on disk. From the creation of the folder on, every
// failure removes that folder again, so a caller that gets an exception has nothing to clean up.
ChatMessageSender::PreparedUpload ChatMessageSender::prepare(const ChatPendingAttachment& attachment,
                                                             const QString& chunkRoot) {
    const ChatE2EE::AttachmentKind kind = attachmentKind(attachment.kind);
    // Unsigned, so a negative size counts as too large.
    const auto size = std::uint64_t(attachment.size);
    if (size > ChatE2EE::maximumPlaintextSize(kind)) {
        throw LiveError(kTooLarge);
    }
    // Blob id and key are made afresh on each call, so two tries at the same file never share
    // them.
    const QUuid blobID = QUuid::createUuid();
    ChatCrypto::SecretBytes key = ChatCrypto::randomSecret(ChatCrypto::kKeySize);
    const std::uint64_t chunkSize = ChatE2EE::attachmentChunkSize;
    // Rounds up, with at least one chunk so that an empty file still yields a sealed blob. With
    // chunks of 100 bytes, sizes 0 and 100 give 1 and size 101 gives 2.
    const std::uint64_t count = std::max<std::uint64_t>(1, (size + chunkSize - 1) / chunkSize);
    // This limit also keeps the count small enough for the narrowing to 32 bits below.
    if (count > std::uint64_t(kMaximumChunks)) {
        throw LiveError(kTooManyChunks);
    }

    const QString folder = blobFolder(chunkRoot, blobID);
    ChatAttachmentFiles::makePrivateFolders(folder);
    try {
        if (!attachment.url.isLocalFile()) {
            throw CodedError(int(QFileDevice::OpenError), QStringLiteral("Файл вложения не найден."));
        }
        QFile source(attachment.url.toLocalFile());
        // Unbuffered because readUpTo already asks for whole chunks; a buffer inside QFile would
        // only hold a further copy of the plaintext.
        if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            throw CodedError(int(source.error()), source.errorString());
        }
        return sealChunks(source, attachment, folder, blobID, std::move(key), std::uint32_t(count));
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
}

// Owns its copy of the prepared upload, since the chunk paths and sizes are read again after each
// suspension. The chunk files must stay on disk until it ends; removing them is left to
// prepareAndUpload.
QCoro::Task<void> ChatMessageSender::upload(PreparedUpload prepared, std::stop_token stop) {
    const async::Staleness stale = m_channel.staleness(stop);
    const QUuid blobID = prepared.manifest.blobID();
    const QString canonicalBlob = ChatE2EE::canonicalUUID(blobID);

    ChatRecords::MediaStartRequest start;
    // The blob id doubles as the upload id, which is why the answer can be compared with it below.
    start.clientUploadID = blobID;
    start.encryptedSize = prepared.encryptedSize;
    start.encryptedSHA256 = ChatE2EE::base64URLEncodedString(prepared.combinedHash);
    start.encryptedChunkSize = prepared.encryptedChunkSize;
    start.chunkCount = prepared.chunkPaths.size();
    auto starting =
        m_channel.request(QStringLiteral("/mobile/chat/media/uploads"), "POST", start.encoded(), stop);
    const QByteArray answer = co_await std::move(starting);
    const ChatRecords::MediaStartResponse started = ChatRecords::MediaStartResponse::decode(answer);
    stale.check();
    // Exact text: the same blob in another spelling is still not what was asked for.
    if (started.blobID != canonicalBlob) {
        throw LiveError(kBlobRenamed);
    }
    // The service needs no chunks for this blob, so both the chunk loop and the completing request
    // are skipped.
    if (started.state == u"ready") {
        co_return;
    }
    if (started.state != u"uploading") {
        throw LiveError(kNotAccepted);
    }

    for (qsizetype index = 0; index < prepared.chunkPaths.size(); ++index) {
        const QByteArray sealed = ChatAttachmentFiles::readWholeFile(prepared.chunkPaths[index]);
        // A chunk file changed on disk since it was sealed is not sent (the service would refuse the
        // blob only at the end).
        const bool last = index + 1 == prepared.chunkPaths.size();
        // With a total of 280 and a chunk size of 110, the chunks at index 0 and 1 must be 110
        // bytes and the last one 280 - 2 * 110 = 60.
        const qint64 expected = last ? prepared.encryptedSize - qint64(index) * prepared.encryptedChunkSize
                                     : prepared.encryptedChunkSize;
        if (sealed.size() != expected) {
            throw LiveError(kFileChanged);
        }
        const QString digest = ChatE2EE::base64URLEncodedString(ChatCrypto::sha256(sealed));
        auto sending = m_channel.upload(blobID, int(index), sealed, digest, stop);
        // Each chunk is awaited before the next is read, so one sealed chunk at a time is held
        // here and a cancelled send stops between chunks.
        co_await std::move(sending);
        stale.check();
    }

    auto completing = m_channel.request(QStringLiteral("/mobile/chat/media/uploads/") + canonicalBlob +
                                            QStringLiteral("/complete"),
                                        "POST", QByteArray(""), stop);
    // The answer's content is not used, and the caller checks for staleness once this returns.
    co_await std::move(completing);
}

// The order matters: manifests must exist before the plaintext that carries them, and the
// registries are read last so that a long upload does not leave the message sealed for an outdated
// device list.
QCoro::Task<ChatSendQueue::Sent> ChatMessageSender::send(PendingSend pending, std::stop_token stop) {
    const async::Staleness stale = m_channel.staleness(stop);
    stale.check();
    const QUuid ownID = pending.sender.userID();

    // An untrusted or missing registry fails the send before any attachment is uploaded.
    {
        auto ownCheck = m_channel.registry(ownID, true, stop);
        (void)co_await std::move(ownCheck);
        stale.check();
        auto peerCheck = m_channel.registry(pending.peerID, false, stop);
        (void)co_await std::move(peerCheck);
        stale.check();
    }

    auto uploading = prepareAndUpload(pending.attachments, stop);
    const QList<ChatE2EE::AttachmentManifest> manifests = co_await std::move(uploading);
    stale.check();

    std::optional<ChatE2EE::ReplyTarget> reply;
    if (pending.replyTo) {
        reply = ChatE2EE::ReplyTarget{*pending.replyTo};
    }
    const ChatE2EE::MessagePlaintext plaintext(pending.messageID, pending.sentAt, pending.text, reply,
                                               manifests, pending.safety);

    // Fresh registries: the ones sealed for.
    auto ownFetch = m_channel.registry(ownID, true, stop);
    const ChatE2EE::VerifiedRegistry own = co_await std::move(ownFetch);
    stale.check();
    auto peerFetch = m_channel.registry(pending.peerID, false, stop);
    const ChatE2EE::VerifiedRegistry peer = co_await std::move(peerFetch);
    stale.check();

    bool sealedForPeer = false;
    const ChatRecords::SendRequest request =
        sendRequest(pending, plaintext, manifests, own, peer, sealedForPeer);
    // Envelopes for the sender's own devices alone do not count as a delivery, so nothing is
    // posted. The finished uploads stay remembered for a later try.
    if (!sealedForPeer) {
        throw LiveError(kNoPeerDevice);
    }

    auto posting =
        m_channel.request(QStringLiteral("/mobile/chat/messages"), "POST", request.encoded(), stop);
    const QByteArray answer = co_await std::move(posting);
    stale.check();
    const ChatRecords::SendReceipt receipt = ChatRecords::SendReceipt::decode(answer);

    // The shown message is built from the plaintext that was sealed, not from the pending entry,
    // so the sender sees what the devices were sent. Only the sequence comes from the service's
    // receipt.
    ChatDisplayedMessage sent;
    sent.id = pending.messageID;
    sent.text = plaintext.text();
    sent.sentAt = plaintext.sentAt();
    sent.outgoing = true;
    if (plaintext.replyTo()) {
        sent.replyTo = plaintext.replyTo()->clientMessageID;
    }
    sent.attachments = plaintext.attachments();
    sent.sequence = receipt.sequence;
    sent.deliveryState = ChatMessageDeliveryState::sent;
    co_return ChatSendQueue::Sent{std::move(sent), plaintext, receipt.sequence};
}
