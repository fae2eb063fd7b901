// The store's side of sending: what a queued message is shown as.
#include "chat/store/ChatStore.h"

#include "core/Clock.h"

#include <QDateTime>

namespace {

// The sender's time stamp: UTC with milliseconds, the form the plaintext accepts.
QString timestamp(const Clock* clock) {
    const QDateTime now = clock ? clock->wallNow() : QDateTime::currentDateTimeUtc();
    // Converted to UTC before formatting because the Z is literal text: 12:00:00.005 at UTC+3 has
    // to come out as 09:00:00.005Z.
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
    // Peer and device are copied at this moment, so choosing another chat later does not redirect
    // a queued message. Text of blanks only is stored as no text, which needs at least one
    // attachment to get this far.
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
    // A retried message already has its entry, so it changes state in place; appending would show
    // it twice.
    if (retried) {
        updateMessage(shown, send.peerID);
    } else {
        m_messages[send.peerID].append(shown);
        m_changes.mark(Change::messages);
    }
    setError(std::nullopt);
}

void ChatStore::sendDelivered(const PendingSend& send, ChatDisplayedMessage sent) {
    // Taken out before `sent` is moved from on the next line.
    const std::optional<qint64> sequence = sent.sequence;
    replaceMessage(std::move(sent), send.peerID);
    if (sequence) {
        markRead(send.peerID, *sequence);
    }
}

void ChatStore::sendFailed(const PendingSend& send, const QString& text) {
    updateMessage(ChatSendQueue::unsentMessage(send, ChatMessageDeliveryState::failed, text), send.peerID);
    setError(text);
}

void ChatStore::sendingChanged(bool sending) {
    setSending(sending);
}

// Changes an existing entry only. If the peer's list or the message has gone, nothing is added, so
// a late failure does not bring a dropped chat back.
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

// Unlike updateMessage, this appends when no entry has the id, so a delivered message is shown
// even if its queued entry has disappeared.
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
