#pragma once

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "chat/media/ChatPendingAttachment.h"
#include "chat/store/ChatDisplayedMessage.h"
#include "core/Async.h"
#include "core/Staleness.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

// The outgoing messages of one account: one worker delivers queued messages strictly one after
// another, in the order they were queued; a failed message waits, with its text, until it is retried,
// and a retry puts it at the end of the queue unchanged (same id, same time stamp). The queue owns the
// attachment files of every message it holds and removes them once the message is sent or purged.
//
//   enqueue ─► queued ─► worker: deliver ─┬─► delivered (files removed)
//                ▲                        └─► failed ──retry──┘
//
// The queue owns its sender, which seals, uploads and posts a message over a channel of its own. What
// a message is shown as, and how a sent one-time message is kept, is the host's: the queue tells the
// host what happened. The queue lives inside the object its host's staleness watches, so a live
// staleness means a live queue.
class ChatSendQueue final {
public:
    // One queued outgoing message.
    struct PendingSend {
        QUuid messageID;
        QUuid peerID;
        ChatE2EE::LocalDevice sender; // copy taken at enqueueing; every step signs with it
        std::optional<QString> text;
        QString sentAt; // fixed for the message's life, retries included
        std::optional<QUuid> replyTo;
        QList<ChatPendingAttachment> attachments;
        bool safety = false;
    };

    // What the queue needs of its owner.
    class Host {
    public:
        virtual ~Host() = default;
        // Taken by the worker before its first wait: the owner gone, the token stopped or a purge.
        [[nodiscard]] virtual async::Staleness staleness(std::stop_token stop) const = 0;
        // A one-time message was stored under `sequence`: its sender keeps its own copy. A failure
        // fails the send.
        virtual QCoro::Task<void> keepSentSafetyMessage(PendingSend send,
                                                        ChatE2EE::MessagePlaintext plaintext, qint64 sequence,
                                                        std::stop_token stop) = 0;
        // The message went (back) into the queue: by enqueue() when `retried` is false.
        virtual void sendQueued(const PendingSend& send, bool retried) = 0;
        virtual void sendDelivered(const PendingSend& send, ChatDisplayedMessage sent) = 0;
        // `text` is what the user reads about the failure.
        virtual void sendFailed(const PendingSend& send, const QString& text) = 0;
        // A worker started (true) or the queue came to rest (false).
        virtual void sendingChanged(bool sending) = 0;

    protected:
        Host() = default;
        Host(const Host&) = default;
        Host& operator=(const Host&) = default;
    };

    // One message as the service took it.
    struct Sent {
        ChatDisplayedMessage shown;
        ChatE2EE::MessagePlaintext plaintext;
        qint64 sequence = 0;
    };

    // Seals, uploads and posts one message (ChatMessageSender).
    class Sender {
    public:
        virtual ~Sender() = default;
        // Throws the step's failure; CancellationError when stale.
        virtual QCoro::Task<Sent> send(PendingSend send, std::stop_token stop) = 0;
        // The message that carried `attachments` was sent: their uploads need not be remembered.
        virtual void forgetUploads(const QList<ChatPendingAttachment>& attachments) = 0;
        // Forgets every finished upload.
        virtual void purge() = 0;

    protected:
        Sender() = default;
        Sender(const Sender&) = default;
        Sender& operator=(const Sender&) = default;
    };

    ChatSendQueue(Host& host, std::unique_ptr<Sender> sender);
    // Stops the worker; removes no file.
    ~ChatSendQueue();
    ChatSendQueue(const ChatSendQueue&) = delete;
    ChatSendQueue& operator=(const ChatSendQueue&) = delete;

    // Queues `send` (which now owns its attachment files) and starts the worker when idle.
    void enqueue(PendingSend send);
    // Re-queues a failed message; an unknown id is ignored.
    void retry(const QUuid& messageID);
    // Stops the worker, removes the files of every message held and forgets them all, finished
    // uploads included.
    void purge();

    [[nodiscard]] bool isRunning() const { return m_worker.isRunning(); }
    [[nodiscard]] const QList<PendingSend>& queued() const { return m_queue; }
    [[nodiscard]] bool hasFailed(const QUuid& messageID) const { return m_failed.contains(messageID); }

    // How a message that is not sent yet is shown: its media only as the first attachment's kind.
    [[nodiscard]] static ChatDisplayedMessage unsentMessage(const PendingSend& send,
                                                            ChatMessageDeliveryState state,
                                                            const std::optional<QString>& failureMessage);
    // The text a failed send shows: the first rule that applies, else the error's own description.
    [[nodiscard]] static QString userFacingFailure(const std::exception_ptr& error);

private:
    friend class ChatStoreTestPeer;

    void startWorker();
    QCoro::Task<void> drain(std::stop_token stop);
    // Sends one message and keeps a one-time one; ends with the message as shown once sent.
    QCoro::Task<ChatDisplayedMessage> deliver(PendingSend send, std::stop_token stop);

    Host& m_host;
    const std::unique_ptr<Sender> m_sender;
    QList<PendingSend> m_queue;
    QHash<QUuid, PendingSend> m_failed;
    std::optional<PendingSend> m_active;
    async::TaskHandle m_worker;
};
