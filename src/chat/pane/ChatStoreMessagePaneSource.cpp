/*
 * Connects the conversation pane to a ChatStore: calls are handed to the store and its change
 * signals are merged into the three of the base class. The constructor makes all connections,
 * including one to the account session if that turns out to announce its snapshots. Nothing is
 * cached here, so after a signal the pane reads the current state through the getters. Without a
 * store the getters give empty answers, the actions do nothing and the time comes from the system.
 */
#include "chat/pane/ChatStoreMessagePaneSource.h"

#include "chat/store/ChatStore.h"
#include "chat/timeline/ChatTimeline.h"
#include "core/Clock.h"

#include <QMetaMethod>

namespace {
// The two methods that return tasks are not coroutines themselves and pass on the store's task.
// These helpers supply an already finished one when there is no store.
QCoro::Task<std::optional<QUrl>> noAttachmentURL() {
    co_return std::nullopt;
}
QCoro::Task<void> nothingToLoad() {
    co_return;
}
} // namespace

ChatStoreMessagePaneSource::ChatStoreMessagePaneSource(ChatStore* store, QObject* parent)
    : ChatMessagePaneSource(parent)
    , m_store(store) {
    if (!store) {
        return;
    }
    // The braced list compiles only while all signals in it have the same type; one with other
    // parameters needs a connect of its own.
    for (const auto signal :
         {&ChatStore::messagesChanged, &ChatStore::selectedPeerIDChanged, &ChatStore::readSequencesChanged,
          &ChatStore::unreadCountsChanged, &ChatStore::peersWithOlderMessagesChanged}) {
        connect(store, signal, this, &ChatMessagePaneSource::messagesChanged);
    }
    // The selected peer is also in the list above, so changing it emits both messagesChanged() and
    // requestsChanged().
    connect(store, &ChatStore::selectedPeerIDChanged, this, &ChatMessagePaneSource::requestsChanged);
    connect(store, &ChatStore::reactionsChanged, this, &ChatMessagePaneSource::marksChanged);
    connect(store, &ChatStore::pinnedMessagesChanged, this, &ChatMessagePaneSource::marksChanged);
    // The account session behind the store announces new snapshots when it is an object that has
    // that signal; without it the requests are read again with every message change.
    if (auto* session = dynamic_cast<QObject*>(&store->session())) {
        // The lookup is by text and yields -1 when the signal is absent; a renamed signal would
        // still compile but no longer be found.
        const int index = session->metaObject()->indexOfSignal("snapshotChanged()");
        if (index >= 0) {
            const QMetaMethod notify = session->metaObject()->method(index);
            const QMetaMethod forward =
                metaObject()->method(metaObject()->indexOfSignal("requestsChanged()"));
            // With methods found at run time, connect() takes the QMetaMethod form, here joining
            // signal to signal.
            connect(session, notify, this, forward);
        }
    }
}

MessagePaneStoreState ChatStoreMessagePaneSource::state() const {
    return m_store ? MessagePaneStoreState::of(*m_store) : MessagePaneStoreState{};
}

std::vector<LiveRequest> ChatStoreMessagePaneSource::requests(const std::optional<QUuid>& peerID) const {
    if (!m_store) {
        return {};
    }
    // The snapshot is fetched anew on each call.
    return ChatTimeline::selectedRequests(m_store->session().snapshot(), peerID);
}

std::optional<QString> ChatStoreMessagePaneSource::reaction(const QUuid& messageID) const {
    return m_store ? m_store->reaction(messageID) : std::nullopt;
}

bool ChatStoreMessagePaneSource::isPinned(const QUuid& messageID) const {
    return m_store && m_store->isPinned(messageID);
}

void ChatStoreMessagePaneSource::setReaction(const std::optional<QString>& reaction, const QUuid& messageID) {
    if (m_store) {
        m_store->setReaction(reaction, messageID);
    }
}

void ChatStoreMessagePaneSource::togglePinned(const QUuid& messageID) {
    if (m_store) {
        m_store->togglePinned(messageID);
    }
}

void ChatStoreMessagePaneSource::markRead(const QUuid& peerID, qint64 through) {
    if (m_store) {
        m_store->markRead(peerID, through);
    }
}

void ChatStoreMessagePaneSource::retrySend(const QUuid& messageID) {
    if (m_store) {
        m_store->retrySend(messageID);
    }
}

QCoro::Task<void> ChatStoreMessagePaneSource::loadOlderMessages(QUuid peerID) {
    if (!m_store) {
        return nothingToLoad();
    }
    return m_store->loadOlderMessages(peerID);
}

QCoro::Task<std::optional<QUrl>>
ChatStoreMessagePaneSource::attachmentURL(ChatE2EE::AttachmentManifest manifest) {
    if (!m_store) {
        return noAttachmentURL();
    }
    return m_store->attachmentURL(std::move(manifest));
}

void ChatStoreMessagePaneSource::openFile(const QUrl& url) {
    // The callback may be unset, and calling an empty one would fail.
    if (m_store && m_store->environment().openFile) {
        m_store->environment().openFile(url);
    }
}

QDateTime ChatStoreMessagePaneSource::now() const {
    // A clock in the environment takes precedence, which lets a test fix the time.
    if (m_store && m_store->environment().clock) {
        return m_store->environment().clock->wallNow();
    }
    return QDateTime::currentDateTimeUtc();
}

QTimeZone ChatStoreMessagePaneSource::timeZone() const {
    // Unlike the time, the zone is not taken from the store's environment.
    return QTimeZone::systemTimeZone();
}
