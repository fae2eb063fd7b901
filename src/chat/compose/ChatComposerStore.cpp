/*
 * Adapts a ChatStore to the interface the composer works against: reads and sends are passed
 * straight on, and the store's change signals are re-emitted as the interface's own. The only
 * state is a guarded pointer, which turns null when the store is destroyed; from then on the
 * getters give empty results, sending returns false and opening does nothing.
 */
#include "chat/compose/ChatComposerStore.h"

#include "chat/store/ChatStore.h"

TabChatComposerStore::TabChatComposerStore(ChatStore* store, QObject* parent)
    : ChatComposerStore(parent)
    , m_store(store) {
    if (m_store) {
        connect(m_store, &ChatStore::selectedPeerIDChanged, this, &ChatComposerStore::selectedPeerIDChanged);
        connect(m_store, &ChatStore::errorChanged, this, &ChatComposerStore::errorChanged);
        connect(m_store, &ChatStore::messagesChanged, this, &ChatComposerStore::messagesChanged);
    }
}

std::optional<QUuid> TabChatComposerStore::selectedPeerID() const {
    return m_store ? m_store->selectedPeerID() : std::nullopt;
}

std::optional<QString> TabChatComposerStore::error() const {
    return m_store ? m_store->error() : std::nullopt;
}

QList<ChatDisplayedMessage> TabChatComposerStore::selectedMessages() const {
    if (!m_store || !m_store->selectedPeerID()) {
        return {};
    }
    // value() gives an empty list for a conversation without an entry and adds none.
    return m_store->messages().value(*m_store->selectedPeerID());
}

bool TabChatComposerStore::enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                                       const QList<ChatPendingAttachment>& attachments, bool safety) {
    return m_store && m_store->enqueueSend(text, replyTo, attachments, safety);
}

void TabChatComposerStore::openFile(const QUrl& file) {
    // The opener may be unset; the request is then dropped.
    if (m_store && m_store->environment().openFile) {
        m_store->environment().openFile(file);
    }
}
