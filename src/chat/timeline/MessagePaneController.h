#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "chat/timeline/ChatLayoutReports.h"
#include "chat/timeline/ChatTimeline.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

class ChatStore;

// What the pane reads of the chat store for the open conversation, taken afresh for every event.
struct MessagePaneStoreState {
    std::optional<QUuid> selectedPeerID;
    QList<ChatDisplayedMessage> messages; // the open conversation's, in the store's order
    qint64 readSequence = 0;              // the store's read marker of the open conversation
    qint64 unreadCount = 0;
    bool hasOlderMessages = false;

    [[nodiscard]] static MessagePaneStoreState of(const ChatStore& store);
    [[nodiscard]] ChatMessageListSnapshot snapshot() const { return {selectedPeerID, messages.size()}; }
};

enum class MessagePaneAnchor { top, centre, bottom };

// Scroll to a message's bubble, or to the bottom marker when `messageID` is absent. `afterLayout`: let
// the event loop turn once first, so rows just added are laid out before the scroll.
struct MessagePaneScroll {
    std::optional<QUuid> messageID;
    MessagePaneAnchor anchor = MessagePaneAnchor::bottom;
    bool animated = false;
    bool afterLayout = false;

    friend bool operator==(const MessagePaneScroll&, const MessagePaneScroll&) = default;
};

struct MessagePaneMarkRead {
    QUuid peerID;
    qint64 through = 0;

    friend bool operator==(const MessagePaneMarkRead&, const MessagePaneMarkRead&) = default;
};

// Load the conversation's next older page, then report olderPageLoaded() after one turn of the loop.
struct MessagePaneLoadOlder {
    QUuid peerID;

    friend bool operator==(const MessagePaneLoadOlder&, const MessagePaneLoadOlder&) = default;
};

using MessagePaneEffect = std::variant<MessagePaneScroll, MessagePaneMarkRead, MessagePaneLoadOlder>;
using MessagePaneEffects = std::vector<MessagePaneEffect>;

// Every decision of the open conversation's pane, without a widget: where a conversation opens, the
// unread line, read marking by visibility, older pages with the oldest message kept in place, following
// new messages at the bottom and counting them elsewhere, the jump to the latest message and the
// playback chain. The view feeds it store states and layout reports and carries out the effects.
//
// Life of one conversation: opened (state reset, read sequence taken) → waiting for messages →
// positioned (unread line fixed, scrolled) → reading. The line stays where it was fixed until another
// conversation is opened, however far reading moves the store's marker.
class MessagePaneController final {
public:
    // On every change of the open conversation or its message count, and once when the pane appears.
    [[nodiscard]] MessagePaneEffects listChanged(const MessagePaneStoreState& store);
    // The bottom marker's frame in the pane's scroll coordinates; absent when that row does not exist.
    void bottomFrameChanged(const std::optional<QRectF>& bottomFrame, const QSizeF& visibleSize);
    // The bubbles' frames in the pane's scroll coordinates.
    [[nodiscard]] MessagePaneEffects messageFramesChanged(const ChatLayoutReports::MessageFrames& frames,
                                                          const QSizeF& visibleSize,
                                                          const MessagePaneStoreState& store);
    // The top marker came on screen.
    [[nodiscard]] MessagePaneEffects topMarkerAppeared(const MessagePaneStoreState& store);
    // The load asked for by MessagePaneLoadOlder ended (also when it failed), one loop turn later.
    [[nodiscard]] MessagePaneEffects olderPageLoaded(const std::optional<QUuid>& selectedPeerID);
    // A search brings a message into view; the request is consumed at once.
    [[nodiscard]] MessagePaneEffects jumpTo(const QUuid& messageID);
    [[nodiscard]] MessagePaneEffects jumpToLatestClicked();

    [[nodiscard]] const std::optional<QUuid>& positionedPeerID() const { return m_positionedPeerID; }
    [[nodiscard]] const std::optional<QUuid>& unreadBoundaryID() const { return m_unreadBoundaryID; }
    [[nodiscard]] const std::optional<QUuid>& loadingOlderPeerID() const { return m_loadingOlderPeerID; }
    [[nodiscard]] bool isAtBottom() const { return m_isAtBottom; }
    [[nodiscard]] qint64 messagesWhileAway() const { return m_messagesWhileAway; }

    // Only for the positioned open conversation, while its bottom is out of view.
    [[nodiscard]] bool isJumpButtonShown(const std::optional<QUuid>& selectedPeerID) const;
    // The greater of the messages counted away from the bottom and the store's unread count.
    [[nodiscard]] qint64 newMessageCount(const MessagePaneStoreState& store) const;
    [[nodiscard]] static QString jumpButtonAccessibilityLabel(qint64 newMessages);
    [[nodiscard]] static QString jumpButtonAccessibilityHint();
    [[nodiscard]] static QString jumpButtonToolTip();

    // The loaded message `message` replies to, the first one with that id; null when it replies to none
    // or to one not loaded.
    [[nodiscard]] static const ChatDisplayedMessage*
    repliedMessage(const QList<ChatDisplayedMessage>& messages, const ChatDisplayedMessage& message);
    // The attachment that plays when `attachmentID` of message `after` ends: the next one of the same
    // message, else the first of the very next message when that one is playable, else none.
    [[nodiscard]] static std::optional<QUuid> nextPlaybackID(const QList<ChatDisplayedMessage>& messages,
                                                             const QUuid& after, const QUuid& attachmentID);

private:
    std::optional<ChatMessageListSnapshot> m_lastSnapshot;
    std::optional<QUuid> m_positionedPeerID;
    std::optional<QUuid> m_openingPeerID;
    std::optional<qint64> m_openingReadSequence;
    std::optional<QUuid> m_unreadBoundaryID;
    bool m_isAtBottom = false;
    qint64 m_messagesWhileAway = 0;
    std::optional<QUuid> m_loadingOlderPeerID;
    std::optional<QUuid> m_olderPageAnchor;
};
