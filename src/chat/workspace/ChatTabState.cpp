/*
 * Holds a tab's last conversation and its drafts, announcing a change when a value really differs,
 * and owns the media capture that is emptied along with them.
 */
#include "chat/workspace/ChatTabState.h"

#include "chat/capture/ChatMediaCapture.h"

ChatTabState::ChatTabState(QObject* parent)
    : ChatTabState(nullptr, parent) {}

// Falls back to a default capture, so m_media is not null and media() can dereference it.
ChatTabState::ChatTabState(std::unique_ptr<ChatMediaCapture> media, QObject* parent)
    : QObject(parent)
    , m_media(media ? std::move(media) : std::make_unique<ChatMediaCapture>()) {}

ChatTabState::~ChatTabState() = default;

void ChatTabState::setLastPeerID(const std::optional<QUuid>& peerID) {
    if (m_lastPeerID != peerID) {
        m_lastPeerID = peerID;
        Q_EMIT lastPeerIDChanged();
    }
}

void ChatTabState::setDrafts(const Drafts& drafts) {
    if (m_drafts != drafts) {
        m_drafts = drafts;
        Q_EMIT draftsChanged();
    }
}

// Goes through setDrafts() on a copy, so storing an equal draft again emits nothing.
void ChatTabState::setDraft(const QUuid& peerID, const Draft& draft) {
    Drafts drafts = m_drafts;
    drafts.insert(peerID, draft);
    setDrafts(drafts);
}

void ChatTabState::clearPrivateState() {
    // Noted before the reset, since afterwards nothing tells whether there was a value to
    // announce.
    const bool peerChanged = m_lastPeerID.has_value();
    const bool draftsChanged = !m_drafts.isEmpty();
    m_lastPeerID.reset();
    m_drafts.clear();
    // Both fields are cleared before anyone hears of either.
    if (peerChanged) {
        Q_EMIT lastPeerIDChanged();
    }
    if (draftsChanged) {
        // The local flag hides the signal of the same name, hence the explicit this.
        Q_EMIT this->draftsChanged();
    }
    m_media->discardAll();
    // Its text may name what was attached.
    m_media->setError(std::nullopt);
}
