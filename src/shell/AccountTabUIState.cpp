#include "shell/AccountTabUIState.h"

#include "chat/capture/ChatMediaCapture.h"

AccountTabUIState::AccountTabUIState(QObject* parent)
    : AccountTabUIState(nullptr, parent) {}

AccountTabUIState::AccountTabUIState(std::unique_ptr<ChatMediaCapture> media, QObject* parent)
    : QObject(parent)
    , m_section(QString::fromUtf8("Заявки"))
    , m_media(media ? std::move(media) : std::make_unique<ChatMediaCapture>()) {}

AccountTabUIState::~AccountTabUIState() = default;

void AccountTabUIState::setSection(const QString& section) {
    if (m_section != section) {
        m_section = section;
        Q_EMIT sectionChanged();
    }
}

void AccountTabUIState::setLastPeerID(const std::optional<QUuid>& peerID) {
    if (m_lastPeerID != peerID) {
        m_lastPeerID = peerID;
        Q_EMIT lastPeerIDChanged();
    }
}

void AccountTabUIState::setDrafts(const Drafts& drafts) {
    if (m_drafts != drafts) {
        m_drafts = drafts;
        Q_EMIT draftsChanged();
    }
}

void AccountTabUIState::setDraft(const QUuid& peerID, const Draft& draft) {
    Drafts drafts = m_drafts;
    drafts.insert(peerID, draft);
    setDrafts(drafts);
}

void AccountTabUIState::clearPrivateState() {
    const bool peerChanged = m_lastPeerID.has_value();
    const bool draftsChanged = !m_drafts.isEmpty();
    m_lastPeerID.reset();
    m_drafts.clear();
    // Both fields are cleared before anyone hears of either.
    if (peerChanged) {
        Q_EMIT lastPeerIDChanged();
    }
    if (draftsChanged) {
        Q_EMIT this->draftsChanged();
    }
    m_media->discardAll();
    // Its text may name what was attached.
    m_media->setError(std::nullopt);
}
