/*
 * Decides how the message pane scrolls, marks messages read and loads older pages, returning
 * effects for the view to carry out. listChanged() must first position a conversation; until then
 * visibility reports mark nothing and the top marker loads nothing. bottomFrameChanged() keeps the
 * at-bottom flag by which listChanged() chooses between following new messages and counting them.
 * topMarkerAppeared() starts a load that olderPageLoaded() must end, since no other load can start
 * in between.
 */
#include "chat/timeline/MessagePaneController.h"

#include "chat/store/ChatStore.h"

#include <algorithm>

namespace {

// How far below the visible area the bottom marker may stand and still count as in view.
constexpr qreal kBottomSlack = 8;
// A bubble counts as seen when this much of it is visible, or half of it when it is smaller.
constexpr qreal kSeenHeight = 24;

bool isPlayable(const ChatDisplayedMessage& message) {
    // The empty check is needed because all_of is true for an empty list, and nextPlaybackID()
    // takes the first attachment of a playable message.
    if (message.deliveryState != ChatMessageDeliveryState::sent || message.attachments.isEmpty()) {
        return false;
    }
    return std::all_of(message.attachments.begin(), message.attachments.end(), [](const auto& a) {
        return a.kind() == ChatE2EE::AttachmentKind::Voice ||
               a.kind() == ChatE2EE::AttachmentKind::VideoCircle;
    });
}

} // namespace

MessagePaneStoreState MessagePaneStoreState::of(const ChatStore& store) {
    MessagePaneStoreState state;
    state.selectedPeerID = store.selectedPeerID();
    // Without an open peer the remaining fields keep their defaults.
    if (const auto& peer = state.selectedPeerID) {
        state.messages = store.messages().value(*peer);
        state.readSequence = store.readSequence(*peer);
        state.unreadCount = store.unreadCount(*peer);
        state.hasOlderMessages = store.peersWithOlderMessages().contains(*peer);
    }
    return state;
}

MessagePaneEffects MessagePaneController::listChanged(const MessagePaneStoreState& store) {
    const ChatMessageListSnapshot current = store.snapshot();
    // On the first call the previous snapshot equals the current one, so messages already present
    // are not taken for new ones.
    const ChatMessageListSnapshot previous = m_lastSnapshot.value_or(current);
    m_lastSnapshot = current;
    if (!current.peerID) {
        return {};
    }
    const QUuid peer = *current.peerID;
    // Runs once per opened peer. With no open peer the method has already returned, so going back
    // to the same conversation keeps its position and unread line.
    if (m_openingPeerID != peer) {
        m_openingPeerID = peer;
        m_positionedPeerID.reset();
        m_unreadBoundaryID.reset();
        m_isAtBottom = false;
        m_messagesWhileAway = 0;
        // Taken at opening because the messages may arrive in a later call, by which time the
        // store's marker may have moved.
        m_openingReadSequence = store.readSequence;
    }
    // The conversation stays unpositioned here, so the first call that brings messages does the
    // positioning.
    if (store.messages.isEmpty()) {
        return {};
    }
    if (m_positionedPeerID != peer) {
        const qint64 read = m_openingReadSequence.value_or(store.readSequence);
        // A message without a sequence counts as 0. With read = 10 and sequences 9, 10, none, 12,
        // the boundary is the message with 12.
        const auto boundary = std::find_if(store.messages.begin(), store.messages.end(),
                                           [read](const auto& m) { return m.sequence.value_or(0) > read; });
        m_positionedPeerID = peer;
        if (boundary == store.messages.end()) {
            // Everything is read: open at the bottom, with no unread line.
            return {MessagePaneScroll{std::nullopt, MessagePaneAnchor::bottom}};
        }
        m_unreadBoundaryID = boundary->id;
        return {MessagePaneScroll{boundary->id, MessagePaneAnchor::top}};
    }
    // Counts of two different peers cannot be compared, and a list that shrank or kept its size
    // brings nothing new.
    if (previous.peerID != current.peerID || previous.count >= current.count) {
        return {};
    }
    // Growth from an older page is the load's own, neither followed nor counted.
    if (m_loadingOlderPeerID == peer) {
        // This relies on olderPageLoaded() being reported after the list has grown, because that
        // call clears the loading peer.
        return {};
    }
    if (m_isAtBottom) {
        // The bottom was in view before the growth, so the pane follows, but only after layout,
        // when the new rows have their place.
        return {MessagePaneScroll{std::nullopt, MessagePaneAnchor::bottom, false, true}};
    }
    m_messagesWhileAway += current.count - previous.count;
    return {};
}

void MessagePaneController::bottomFrameChanged(const std::optional<QRectF>& bottomFrame,
                                               const QSizeF& visibleSize) {
    // With a visible height of 600, a marker top at 608 is still in view and one at 609 is not. An
    // absent frame counts as out of view.
    const bool inView = bottomFrame && bottomFrame->top() <= visibleSize.height() + kBottomSlack &&
                        bottomFrame->bottom() >= 0;
    m_isAtBottom = inView;
    if (inView) {
        m_messagesWhileAway = 0;
    }
}

MessagePaneEffects MessagePaneController::messageFramesChanged(const ChatLayoutReports::MessageFrames& frames,
                                                               const QSizeF& visibleSize,
                                                               const MessagePaneStoreState& store) {
    // Before positioning, the rows on screen are not yet where the conversation opens, so seeing
    // them must not mark them read.
    if (!store.selectedPeerID || m_positionedPeerID != store.selectedPeerID) {
        return {};
    }
    // Frames are measured from the visible area's top left corner, hence the rectangle at the
    // origin.
    const QRectF visible(QPointF(0, 0), visibleSize);
    std::optional<qint64> greatest;
    for (const auto& message : store.messages) {
        if (!message.sequence) {
            continue;
        }
        const auto frame = frames.constFind(message.id);
        if (frame == frames.cend()) {
            continue;
        }
        const QRectF shown = frame->intersected(visible);
        // A bubble 100 high needs 24 visible, one 30 high needs 15.
        if (shown.isEmpty() || shown.height() < std::min(kSeenHeight, frame->height() / 2)) {
            continue;
        }
        greatest = std::max(greatest.value_or(*message.sequence), *message.sequence);
    }
    if (!greatest) {
        return {};
    }
    // One effect carries the highest sequence seen. It is returned for every report that shows a
    // sequenced message, even when the store's marker is already that far.
    return {MessagePaneMarkRead{*store.selectedPeerID, *greatest}};
}

MessagePaneEffects MessagePaneController::topMarkerAppeared(const MessagePaneStoreState& store) {
    // A load in progress blocks another one, even for a different peer, because there is a single
    // anchor and a single loading peer.
    if (!store.selectedPeerID || m_positionedPeerID != store.selectedPeerID || m_loadingOlderPeerID ||
        !store.hasOlderMessages || store.messages.isEmpty()) {
        return {};
    }
    // The oldest loaded message is remembered before the page arrives, since afterwards it is no
    // longer the first.
    m_olderPageAnchor = store.messages.first().id;
    m_loadingOlderPeerID = store.selectedPeerID;
    return {MessagePaneLoadOlder{*store.selectedPeerID}};
}

MessagePaneEffects MessagePaneController::olderPageLoaded(const std::optional<QUuid>& selectedPeerID) {
    if (!m_loadingOlderPeerID) {
        return {};
    }
    const QUuid peer = *m_loadingOlderPeerID;
    // Anchor and loading peer are cleared before the peer check, so a load that ends after a
    // switch of conversation still frees the way for the next one.
    const auto anchor = std::exchange(m_olderPageAnchor, std::nullopt);
    m_loadingOlderPeerID.reset();
    if (selectedPeerID != peer || !anchor) {
        return {};
    }
    // Puts the formerly oldest message back at the top, with the new page above it.
    return {MessagePaneScroll{anchor, MessagePaneAnchor::top}};
}

MessagePaneEffects MessagePaneController::jumpTo(const QUuid& messageID) {
    return {MessagePaneScroll{messageID, MessagePaneAnchor::centre, true}};
}

MessagePaneEffects MessagePaneController::jumpToLatestClicked() {
    // Only the count is reset here; the at-bottom flag waits for bottomFrameChanged() to report
    // the marker in view.
    m_messagesWhileAway = 0;
    return {MessagePaneScroll{std::nullopt, MessagePaneAnchor::bottom, true}};
}

bool MessagePaneController::isJumpButtonShown(const std::optional<QUuid>& selectedPeerID) const {
    // Without an open conversation there is no latest message to go to, although nothing is positioned
    // either and the two absences would compare equal.
    return selectedPeerID && !m_isAtBottom && m_positionedPeerID == selectedPeerID;
}

qint64 MessagePaneController::newMessageCount(const MessagePaneStoreState& store) const {
    if (!store.selectedPeerID) {
        return 0;
    }
    // The greater and not the sum, as one message can be in both counts: 4 and 6 give 6, not 10.
    return std::max(m_messagesWhileAway, store.unreadCount);
}

QString MessagePaneController::jumpButtonAccessibilityLabel(qint64 newMessages) {
    if (newMessages < 1) {
        return QStringLiteral("К последнему сообщению");
    }
    return QStringLiteral("К последнему сообщению, новых: ") + QString::number(newMessages);
}

QString MessagePaneController::jumpButtonAccessibilityHint() {
    return QStringLiteral("Перейти к последнему сообщению");
}

QString MessagePaneController::jumpButtonToolTip() {
    return QStringLiteral("К последнему сообщению");
}

// The result points into `messages`, so the caller must keep that list alive and unchanged while
// using it.
const ChatDisplayedMessage* MessagePaneController::repliedMessage(const QList<ChatDisplayedMessage>& messages,
                                                                  const ChatDisplayedMessage& message) {
    if (!message.replyTo) {
        return nullptr;
    }
    const auto it = std::find_if(messages.begin(), messages.end(),
                                 [&message](const auto& m) { return m.id == *message.replyTo; });
    return it == messages.end() ? nullptr : &*it;
}

std::optional<QUuid> MessagePaneController::nextPlaybackID(const QList<ChatDisplayedMessage>& messages,
                                                           const QUuid& after, const QUuid& attachmentID) {
    const auto it =
        std::find_if(messages.begin(), messages.end(), [&after](const auto& m) { return m.id == after; });
    if (it == messages.end()) {
        return std::nullopt;
    }
    if (isPlayable(*it)) {
        const auto& attachments = it->attachments;
        // The bound leaves out the last attachment, which has no successor here; it and an unknown
        // id go on to the next message.
        for (qsizetype i = 0; i + 1 < attachments.size(); ++i) {
            if (attachments.at(i).blobID() == attachmentID) {
                return attachments.at(i + 1).blobID();
            }
        }
    }
    // Only the directly following message is tried, so a text message between two voice messages
    // ends the chain.
    const auto next = std::next(it);
    if (next != messages.end() && isPlayable(*next)) {
        return next->attachments.first().blobID();
    }
    return std::nullopt;
}
