/*
 * Adapts the tab's store, session, gate and chat state to the interface that the workspace loops
 * work against. Reads are answered from the current state of those objects, asynchronous calls are
 * passed on and awaited, and the store's and gate's signals are merged into selectionChanged and
 * errorsChanged. The objects are held through QPointer, so one destroyed early turns its reads
 * into empty or false answers and its calls into no-ops.
 */
#include "chat/workspace/ChatWorkspaceServices.h"

#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/workspace/ChatTabState.h"
#include "live/LiveSession.h"

TabChatWorkspaceServices::TabChatWorkspaceServices(ChatStore* store, LiveSession* session,
                                                   ChatPrivacyGate* gate, ChatTabState* tabChat,
                                                   QObject* parent)
    : ChatWorkspaceServices(parent)
    , m_store(store)
    , m_session(session)
    , m_gate(gate)
    , m_tabChat(tabChat) {
    // One selection change raises both signals. Qt runs connections in the order they were made,
    // so selectionChanged goes out before errorsChanged.
    connect(store, &ChatStore::selectedPeerIDChanged, this, &ChatWorkspaceServices::selectionChanged);
    connect(store, &ChatStore::selectedPeerIDChanged, this, &ChatWorkspaceServices::errorsChanged);
    connect(store, &ChatStore::peersChanged, this, &ChatWorkspaceServices::errorsChanged);
    connect(store, &ChatStore::errorChanged, this, &ChatWorkspaceServices::errorsChanged);
    connect(gate, &ChatPrivacyGate::errorChanged, this, &ChatWorkspaceServices::errorsChanged);
}

std::optional<QUuid> TabChatWorkspaceServices::lastPeerID() const {
    return m_tabChat ? m_tabChat->lastPeerID() : std::nullopt;
}

bool TabChatWorkspaceServices::isUnlocked() const {
    // A gate that is gone counts as locked.
    return m_gate && m_gate->isUnlocked();
}

bool TabChatWorkspaceServices::hasPeer(const QUuid& peerID) const {
    if (!m_store) {
        return false;
    }
    const ChatPeerList& peers = m_store->peers();
    // Linear search by id; an empty list gives false.
    return std::any_of(peers.cbegin(), peers.cend(), [&](const ChatPeer& peer) { return peer.id == peerID; });
}

std::optional<QUuid> TabChatWorkspaceServices::selectedPeerID() const {
    return m_store ? m_store->selectedPeerID() : std::nullopt;
}

std::optional<QString> TabChatWorkspaceServices::storeError() const {
    return m_store ? m_store->error() : std::nullopt;
}

std::optional<QString> TabChatWorkspaceServices::gateError() const {
    return m_gate ? m_gate->error() : std::nullopt;
}

void TabChatWorkspaceServices::rememberOpenConversation(std::optional<QUuid> peerID) {
    if (m_tabChat) {
        m_tabChat->setLastPeerID(peerID);
    }
}

QCoro::Task<void> TabChatWorkspaceServices::activate() {
    if (!m_store) {
        co_return;
    }
    // m_store is read only before the wait, so nothing here has to be checked again once the task
    // resumes.
    auto activating = m_store->activate();
    co_await std::move(activating);
}

QCoro::Task<void> TabChatWorkspaceServices::select(QUuid peerID) {
    if (!m_store) {
        co_return;
    }
    auto selecting = m_store->select(peerID);
    co_await std::move(selecting);
}

QCoro::Task<void> TabChatWorkspaceServices::refreshChat() {
    if (!m_store) {
        co_return;
    }
    auto refreshing = m_store->refresh(true);
    co_await std::move(refreshing);
}

QCoro::Task<void> TabChatWorkspaceServices::refreshAccount() {
    if (!m_session) {
        co_return;
    }
    auto refreshing = m_session->refresh();
    co_await std::move(refreshing);
}
