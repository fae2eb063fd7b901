#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "chat/timeline/ChatTimelineItem.h"
#include "live/LiveModel.h"

#include <QList>
#include <QTimeZone>
#include <QUuid>

#include <optional>
#include <vector>

// The open conversation's timeline: which messages and requests belong to it, their order, and where a
// new day begins.
namespace ChatTimeline {

// The store's list for the open friend, in the store's order; empty when none is open or loaded.
[[nodiscard]] QList<ChatDisplayedMessage> selectedMessages(const ChatMessagesByPeer& messages,
                                                           const std::optional<QUuid>& peerID);

// The snapshot's requests with the open friend (any status, both directions), in snapshot order.
[[nodiscard]] std::vector<LiveRequest> selectedRequests(const std::optional<LiveSnapshot>& snapshot,
                                                        const std::optional<QUuid>& peerID);

// Oldest first; at one instant the smaller id first (so messages before requests). Stable.
[[nodiscard]] std::vector<ChatTimelineItem> items(const QList<ChatDisplayedMessage>& messages,
                                                  const std::vector<LiveRequest>& requests);

// Whether the item at `index` opens a calendar day in `zone`: the first one does, an index outside the
// list does not.
[[nodiscard]] bool startsNewDay(const std::vector<ChatTimelineItem>& items, qsizetype index,
                                const QTimeZone& zone);

} // namespace ChatTimeline

// What the pane watches to notice another conversation or new messages; requests do not count.
struct ChatMessageListSnapshot {
    std::optional<QUuid> peerID;
    qsizetype count = 0;

    [[nodiscard]] static ChatMessageListSnapshot of(const ChatMessagesByPeer& messages,
                                                    const std::optional<QUuid>& peerID);

    friend bool operator==(const ChatMessageListSnapshot&, const ChatMessageListSnapshot&) = default;
};
