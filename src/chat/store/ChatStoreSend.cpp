// The store's side of sending: what a queued message is shown as, and the delivery steps that need
// the store's state (registries, requests, the trust state).
#include "chat/store/ChatStore.h"

#include "core/Clock.h"

#include <QDateTime>

namespace {

// The sender's time stamp: UTC with milliseconds, the form the plaintext accepts.
QString timestamp(const Clock* clock) {
    const QDateTime now = clock ? clock->wallNow() : QDateTime::currentDateTimeUtc();
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace

bool ChatStore::enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                            const QList<ChatPendingAttachment>& attachments, bool safety) {
    if (!m_selectedPeerID || !m_trust.localDevice()) {
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && attachments.isEmpty()) {
        return false;
    }
    m_sends.enqueue(PendingSend{newUUID(), *m_selectedPeerID, *m_trust.localDevice(),
                                trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed),
                                timestamp(m_environment.clock), replyTo, attachments, safety});
    return true;
}

void ChatStore::retrySend(const QUuid& messageID) {
    m_sends.retry(messageID);
}

void ChatStore::sendQueued(const PendingSend& send, bool retried) {
    const ChatDisplayedMessage shown =
        ChatSendQueue::unsentMessage(send, ChatMessageDeliveryState::sending, std::nullopt);
    if (retried) {
        updateMessage(shown, send.peerID);
    } else {
        m_messages[send.peerID].append(shown);
        m_changes.mark(Change::messages);
    }
    setError(std::nullopt);
}

void ChatStore::sendDelivered(const PendingSend& send, ChatDisplayedMessage sent) {
    const std::optional<qint64> sequence = sent.sequence;
    replaceMessage(std::move(sent), send.peerID);
    if (sequence) {
        markRead(send.peerID, *sequence);
    }
    m_sender.forgetUploads(send.attachments);
}

void ChatStore::sendFailed(const PendingSend& send, const QString& text) {
    updateMessage(ChatSendQueue::unsentMessage(send, ChatMessageDeliveryState::failed, text), send.peerID);
    setError(text);
}

void ChatStore::sendingChanged(bool sending) {
    setSending(sending);
}

QCoro::Task<ChatDisplayedMessage> ChatStore::deliver(PendingSend send, std::stop_token stop) {
    return m_sender.send(std::move(send), stop);
}

QCoro::Task<void> ChatStore::uploadChunk(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                         std::stop_token stop) {
    return m_session.chatUploadChunk(blobID, index, std::move(bytes), std::move(sha256), stop);
}

QCoro::Task<void> ChatStore::keepSentSafetyMessage(PendingSend pending, ChatE2EE::MessagePlaintext plaintext,
                                                   QList<ChatE2EE::AttachmentManifest> manifests,
                                                   qint64 sequence, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    for (qsizetype i = 0; i < pending.attachments.size() && i < manifests.size(); ++i) {
        auto keeping = installSentSafetyMedia(pending.attachments[i].url, manifests[i], stop);
        co_await std::move(keeping);
        stale.check();
    }
    m_trust.persisted().safetyPlaintexts.insert(
        QString::number(sequence), PersistedSafetyMessage{pending.peerID, sequence, true, plaintext, true});
    auto storing = persist();
    co_await std::move(storing);
    stale.check();
}

void ChatStore::updateMessage(ChatDisplayedMessage message, const QUuid& peerID) {
    const auto list = m_messages.find(peerID);
    if (list == m_messages.end()) {
        return;
    }
    for (ChatDisplayedMessage& shown : *list) {
        if (shown.id == message.id) {
            shown = std::move(message);
            m_changes.mark(Change::messages);
            return;
        }
    }
}

void ChatStore::replaceMessage(ChatDisplayedMessage message, const QUuid& peerID) {
    QList<ChatDisplayedMessage>& list = m_messages[peerID];
    for (ChatDisplayedMessage& shown : list) {
        if (shown.id == message.id) {
            shown = std::move(message);
            m_changes.mark(Change::messages);
            return;
        }
    }
    list.append(std::move(message));
    m_changes.mark(Change::messages);
}
