#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/store/ChatSendQueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

class ChatServiceChannel;

// The delivery of one queued message: its registries checked, its attachments encrypted on the thread
// pool into sealed chunk files and uploaded, then the message sealed for every active device of both
// accounts and posted in one request, all over the channel it is given (registries, requests,
// uploads). Finished uploads are remembered per pending attachment, so a
// retried send uploads only what is missing.
//
//   prepare (pool)  source file -> <chunk root>/<blob>/<i>.chunk, manifest, blob digest
//   upload          POST uploads {client_upload_id, sizes, digest} -> {blob_id, state}
//                   "uploading": PUT chunks/<i> (X-Chunk-SHA256) ..., POST <blob>/complete
//                   "ready": nothing more to send
class ChatMessageSender final : public ChatSendQueue::Sender {
public:
    using PendingSend = ChatSendQueue::PendingSend;

    // One attachment between encryption and upload.
    struct PreparedUpload {
        ChatE2EE::AttachmentManifest manifest;
        QList<QString> chunkPaths; // sealed chunk files, in chunk order
        QByteArray combinedHash;   // SHA-256 over all sealed chunks
        qint64 encryptedSize = 0;
        qint64 encryptedChunkSize = 0;
    };

    // `chunkRoot`: the folder of sealed chunks awaiting upload. `beforeEncryption` (tests only) runs on
    // the pool thread right before an attachment is encrypted.
    ChatMessageSender(ChatServiceChannel& channel, QString chunkRoot, std::function<void()> beforeEncryption);

    // The message as shown once sent. Throws the step's failure; CancellationError when stale.
    QCoro::Task<ChatSendQueue::Sent> send(PendingSend pending, std::stop_token stop) override;

    // The manifests of `attachments`, each encrypted and uploaded unless an earlier try finished it.
    QCoro::Task<QList<ChatE2EE::AttachmentManifest>>
    prepareAndUpload(QList<ChatPendingAttachment> attachments, std::stop_token stop);
    // Off the main thread; reads no shared state, writes only the chunk files under `chunkRoot`.
    [[nodiscard]] static PreparedUpload prepare(const ChatPendingAttachment& attachment,
                                                const QString& chunkRoot);
    QCoro::Task<void> upload(PreparedUpload prepared, std::stop_token stop);

    // The message that carried `attachments` was sent: their uploads need not be remembered.
    void forgetUploads(const QList<ChatPendingAttachment>& attachments) override;
    // Forgets every finished upload.
    void purge() override { m_uploaded.clear(); }

private:
    friend class ChatStoreTestPeer;

    ChatServiceChannel& m_channel;
    const QString m_chunkRoot;
    const std::function<void()> m_beforeEncryption;
    QHash<QUuid, ChatE2EE::AttachmentManifest> m_uploaded; // by pending attachment id
};
