/*
 * Stores the view state of a chat workspace and announces its changes. Each setter hands its value
 * to assign(), which compares it with the field and reports whether it was replaced; the change
 * signal follows only then. The fields are independent: no setter adjusts another field, so
 * callers that need several to agree must set each one.
 */
#include "chat/workspace/ChatWorkspaceState.h"

#include <utility>

namespace {

// Returns true only when the stored value changed. With a field of 3, assigning 3 returns false
// and leaves it alone, while assigning 4 stores 4 and returns true. Both parameters share T, so
// the value must have exactly the field's type.
template <class T>
bool assign(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

ChatWorkspaceState::ChatWorkspaceState(QObject* parent)
    : QObject(parent) {}

ChatWorkspaceState::~ChatWorkspaceState() = default;

void ChatWorkspaceState::setImporting(bool value) {
    // The field is written before the signal goes out, so a slot already reads the new value. A
    // slot that sets the same value again ends at the comparison instead of looping.
    if (assign(m_importing, std::move(value))) {
        Q_EMIT importingChanged();
    }
}

void ChatWorkspaceState::setShowingPairing(bool value) {
    if (assign(m_showingPairing, std::move(value))) {
        Q_EMIT showingPairingChanged();
    }
}

void ChatWorkspaceState::setShowingRequestComposer(bool value) {
    if (assign(m_showingRequestComposer, std::move(value))) {
        Q_EMIT showingRequestComposerChanged();
    }
}

void ChatWorkspaceState::setPreviewImage(std::optional<ChatImagePreview> value) {
    if (assign(m_previewImage, std::move(value))) {
        Q_EMIT previewImageChanged();
    }
}

void ChatWorkspaceState::setPositionedPeerID(std::optional<QUuid> value) {
    if (assign(m_positionedPeerID, std::move(value))) {
        Q_EMIT positionedPeerIDChanged();
    }
}

void ChatWorkspaceState::setOpeningPeerID(std::optional<QUuid> value) {
    if (assign(m_openingPeerID, std::move(value))) {
        Q_EMIT openingPeerIDChanged();
    }
}

void ChatWorkspaceState::setOpeningReadSequence(std::optional<qint64> value) {
    // An empty optional differs from one holding 0, so going from unset to 0 is a change and
    // emits.
    if (assign(m_openingReadSequence, std::move(value))) {
        Q_EMIT openingReadSequenceChanged();
    }
}

void ChatWorkspaceState::setUnreadBoundaryID(std::optional<QUuid> value) {
    if (assign(m_unreadBoundaryID, std::move(value))) {
        Q_EMIT unreadBoundaryIDChanged();
    }
}

void ChatWorkspaceState::setIsAtBottom(bool value) {
    if (assign(m_isAtBottom, std::move(value))) {
        Q_EMIT isAtBottomChanged();
    }
}

void ChatWorkspaceState::setMessagesWhileAway(int value) {
    // The count is stored as given; no range is enforced here.
    if (assign(m_messagesWhileAway, std::move(value))) {
        Q_EMIT messagesWhileAwayChanged();
    }
}

void ChatWorkspaceState::setLoadingOlderPeerID(std::optional<QUuid> value) {
    if (assign(m_loadingOlderPeerID, std::move(value))) {
        Q_EMIT loadingOlderPeerIDChanged();
    }
}

void ChatWorkspaceState::setRequestDecision(std::optional<ChatRequestDecision> value) {
    if (assign(m_requestDecision, std::move(value))) {
        Q_EMIT requestDecisionChanged();
    }
}

void ChatWorkspaceState::setRequestActionError(std::optional<QString> value) {
    if (assign(m_requestActionError, std::move(value))) {
        Q_EMIT requestActionErrorChanged();
    }
}

void ChatWorkspaceState::setSearchText(QString value) {
    // The comparison is case-sensitive, so going from "ann" to "Ann" emits.
    if (assign(m_searchText, std::move(value))) {
        Q_EMIT searchTextChanged();
    }
}

void ChatWorkspaceState::setGlobalSearchText(QString value) {
    if (assign(m_globalSearchText, std::move(value))) {
        Q_EMIT globalSearchTextChanged();
    }
}

void ChatWorkspaceState::setShowsSearch(bool value) {
    if (assign(m_showsSearch, std::move(value))) {
        Q_EMIT showsSearchChanged();
    }
}

void ChatWorkspaceState::setShowingSharedContent(bool value) {
    if (assign(m_showingSharedContent, std::move(value))) {
        Q_EMIT showingSharedContentChanged();
    }
}

void ChatWorkspaceState::setJumpToMessageID(std::optional<QUuid> value) {
    if (assign(m_jumpToMessageID, std::move(value))) {
        Q_EMIT jumpToMessageIDChanged();
    }
}

void ChatWorkspaceState::setListError(std::optional<QString> value) {
    if (assign(m_listError, std::move(value))) {
        Q_EMIT listErrorChanged();
    }
}

void ChatWorkspaceState::clearRequestDecisionIf(const ChatRequestDecision& performed) {
    // An empty decision never equals `performed`, so nothing happens when none is waiting.
    // `performed` may refer to the stored decision itself: it is not read again after the setter
    // clears the field.
    if (m_requestDecision == performed) {
        setRequestDecision(std::nullopt);
    }
}
