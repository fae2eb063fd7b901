#include "chat/store/ChatSafetyMessages.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatAttachmentCache.h"
#include "chat/store/ChatServiceChannel.h"
#include "chat/store/ChatTrust.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Marks the folder of opened media as a cache that backups skip; a failure only costs that mark.
void excludeFolderFromBackup(const QString& folder) {
    const QString tagPath = QDir(folder).filePath(QStringLiteral("CACHEDIR.TAG"));
    if (QFileInfo::exists(tagPath)) {
        return;
    }
    QFile tag(tagPath);
    if (tag.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        tag.write("Signature: 8a477f597d28d172789f06886806bc55\n");
    }
}

// Copies the sender's own file into the opened-media folder and checks it against its manifest. Runs
// on the thread pool: the file may be tens of megabytes.
void keepSentMedia(const QString& source, const QString& target, std::uint64_t plaintextSize,
                   const QByteArray& plaintextSHA256) {
    if (QDir::cleanPath(source) != QDir::cleanPath(target)) {
        QFile::remove(target);
        if (!QFile::copy(source, target)) {
            throw LiveError(QStringLiteral("Не удалось сохранить вложение одноразового сообщения."));
        }
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LiveError(QStringLiteral("Не удалось прочитать вложение одноразового сообщения."));
    }
    // Streamed rather than read whole: a file may be tens of megabytes.
    ChatCrypto::Sha256 hasher;
    qint64 size = 0;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty()) {
            break;
        }
        size += piece.size();
        hasher.update(piece);
    }
    const bool readFully = file.error() == QFileDevice::NoError;
    file.close();
    if (!readFully) {
        throw LiveError(QStringLiteral("Не удалось прочитать вложение одноразового сообщения."));
    }
    if (std::uint64_t(size) != plaintextSize || hasher.finish() != plaintextSHA256) {
        QFile::remove(target);
        throw ChatE2EE::Failure::decryptionFailed();
    }
    if (!QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw LiveError(QStringLiteral("Не удалось защитить вложение одноразового сообщения."));
    }
    excludeFolderFromBackup(QFileInfo(target).absolutePath());
}

} // namespace

ChatSafetyMessages::ChatSafetyMessages(ChatServiceChannel& channel, ChatTrust& trust,
                                       ChatAttachmentCache& attachments)
    : m_channel(channel)
    , m_trust(trust)
    , m_attachments(attachments) {}

QList<ChatE2EE::AttachmentManifest> ChatSafetyMessages::keptMedia() const {
    QList<ChatE2EE::AttachmentManifest> kept;
    for (const PersistedSafetyMessage& message : std::as_const(m_trust.persisted().safetyPlaintexts)) {
        kept.append(message.plaintext.attachments());
    }
    return kept;
}

ChatDisplayedMessage ChatSafetyMessages::shownMessage(const PersistedSafetyMessage& record) {
    ChatDisplayedMessage message;
    message.id = record.plaintext.clientMessageID();
    message.text = record.plaintext.text();
    message.sentAt = record.plaintext.sentAt();
    message.outgoing = record.outgoing;
    if (record.plaintext.replyTo()) {
        message.replyTo = record.plaintext.replyTo()->clientMessageID;
    }
    message.attachments = record.plaintext.attachments();
    message.sequence = record.sequence;
    message.deliveryState = ChatMessageDeliveryState::sent;
    return message;
}

QCoro::Task<void> ChatSafetyMessages::consume(qint64 sequence, QUuid deviceID, std::stop_token stop) {
    auto consuming = m_channel.request(QStringLiteral("/mobile/chat/messages/") + QString::number(sequence) +
                                           QStringLiteral("/consume"),
                                       "POST", ChatRecords::consumeBody(deviceID), stop);
    co_await std::move(consuming);
}

QCoro::Task<void> ChatSafetyMessages::receive(QUuid peerID, ChatPageIntake::Envelope envelope,
                                              ChatE2EE::MessagePlaintext plaintext, QUuid deviceID,
                                              async::Staleness stale, std::stop_token stop) {
    // Kept by an earlier load that failed afterwards: the service may still list it, but it was
    // consumed (or is retried at the next start) and must not be downloaded or consumed again.
    const auto kept = m_trust.persisted().safetyPlaintexts.constFind(QString::number(envelope.sequence));
    if (kept != m_trust.persisted().safetyPlaintexts.cend() && kept->peerID == peerID &&
        kept->plaintext.clientMessageID() == envelope.messageID) {
        co_return;
    }
    auto keeping =
        keepReceived(peerID, std::move(envelope), std::move(plaintext), deviceID, stale, std::move(stop));
    co_await std::move(keeping);
}

// Download ahead, keep, consume: the service hears of the consumption only once the plaintext and
// every attachment are on this computer's disk.
QCoro::Task<void> ChatSafetyMessages::keepReceived(QUuid peerID, ChatPageIntake::Envelope envelope,
                                                   ChatE2EE::MessagePlaintext plaintext, QUuid deviceID,
                                                   async::Staleness stale, std::stop_token stop) {
    const qint64 sequence = envelope.sequence;
    for (const ChatE2EE::AttachmentManifest& manifest : plaintext.attachments()) {
        auto downloading = m_attachments.download(manifest, stop);
        co_await std::move(downloading);
        stale.check();
    }
    const QString key = QString::number(sequence);
    m_trust.persisted().safetyPlaintexts.insert(
        key, PersistedSafetyMessage{peerID, sequence, false, plaintext, false});
    // Seen from here on, however the rest of its load ends: the consumption below is not undone.
    const QString messageIDText = ChatE2EE::canonicalUUID(envelope.messageID);
    m_trust.persisted().seenMessageIDs.insert(messageIDText);
    m_trust.persisted().seenEnvelopeHashes.insert(messageIDText, envelope.hash);
    auto storingKept = m_trust.persist();
    co_await std::move(storingKept);
    stale.check();

    bool consumed = false;
    try {
        auto consuming = consume(sequence, deviceID, stop);
        co_await std::move(consuming);
        consumed = true;
    } catch (...) {
    }
    // Either way a purge meanwhile ends the load; a failed consume is otherwise retried at the next
    // activation.
    stale.check();
    if (!consumed) {
        co_return;
    }
    // A failed save only means the next activation consumes it again, which the service allows.
    try {
        const auto kept = m_trust.persisted().safetyPlaintexts.find(key);
        if (kept != m_trust.persisted().safetyPlaintexts.end()) {
            kept->consumed = true;
        }
        auto storingConsumed = m_trust.persist();
        co_await std::move(storingConsumed);
    } catch (...) {
    }
    stale.check();
}

QCoro::Task<void> ChatSafetyMessages::keepSent(ChatSendQueue::PendingSend pending,
                                               ChatE2EE::MessagePlaintext plaintext, qint64 sequence,
                                               std::stop_token stop) {
    const async::Staleness stale = m_channel.staleness(stop);
    const QList<ChatE2EE::AttachmentManifest> manifests = plaintext.attachments();
    for (qsizetype i = 0; i < pending.attachments.size() && i < manifests.size(); ++i) {
        auto keeping = installSentMedia(pending.attachments[i].url, manifests[i], stop);
        co_await std::move(keeping);
        stale.check();
    }
    m_trust.persisted().safetyPlaintexts.insert(
        QString::number(sequence), PersistedSafetyMessage{pending.peerID, sequence, true, plaintext, true});
    auto storing = m_trust.persist();
    co_await std::move(storing);
    stale.check();
}

QCoro::Task<void> ChatSafetyMessages::installSentMedia(QUrl from, ChatE2EE::AttachmentManifest manifest,
                                                       std::stop_token stop) {
    const async::Staleness stale = m_channel.staleness(stop);
    const QUrl destination = m_attachments.openedMediaURL(manifest);
    const QString source = QFileInfo(from.toLocalFile()).absoluteFilePath();
    const QString target = QFileInfo(destination.toLocalFile()).absoluteFilePath();
    // Awaited to its end whatever happens meanwhile, so no half-copied file is left behind.
    auto keeping = async::runInThreadPool(
        [source, target, size = manifest.plaintextSize(), digest = manifest.plaintextSHA256()] {
            keepSentMedia(source, target, size, digest);
        },
        std::stop_token());
    co_await std::move(keeping);
    stale.check();
}
