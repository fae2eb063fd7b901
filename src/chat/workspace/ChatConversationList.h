#pragma once

#include "chat/store/ChatStore.h"
#include "live/LiveModel.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// Rules of the conversation column: which requests belong to a conversation, the row's subtitle and
// marker, when the list gives way to global results, and what a change of the list selection does.
namespace chat_list {

// The requests whose person id, lower-cased, is the peer's canonical UUID; snapshot order. No
// snapshot counts as no requests.
[[nodiscard]] std::vector<LiveRequest> requestsWithPeer(const std::optional<LiveSnapshot>& snapshot,
                                                        const QUuid& peerID);
[[nodiscard]] bool hasPendingIncomingRequest(const std::optional<LiveSnapshot>& snapshot,
                                             const QUuid& peerID);
// The request with the latest decision time, or creation time while undecided; the first in
// snapshot order among equals.
[[nodiscard]] std::optional<LiveRequest> latestRequest(const std::optional<LiveSnapshot>& snapshot,
                                                       const QUuid& peerID);
// "Ваша заявка: <title> · <status>" or "Заявка: …" for the latest request; the peer's own subtitle
// when there is none.
[[nodiscard]] QString conversationSubtitle(const ChatPeer& peer, const std::optional<LiveSnapshot>& snapshot);

// The first user-perceived character of the title, for the avatar; empty for an empty title.
[[nodiscard]] QString avatarText(const QString& title);

struct Marker {
    enum class Kind { None, UnreadBadge, PendingRequestDot };
    Kind kind = Kind::None;
    QString text;               // the badge: "1".."99", "99+"
    QString accessibilityLabel; // the full count, never capped

    friend bool operator==(const Marker&, const Marker&) = default;
};
// Unread messages win over a pending incoming request.
[[nodiscard]] Marker marker(qint64 unreadCount, bool pendingIncomingRequest);

// A query of blanks alone keeps the conversation list; the clear button shows for any text.
[[nodiscard]] bool showsConversationList(const QString& globalSearchText);
[[nodiscard]] bool showsClearButton(const QString& globalSearchText);

// The conversation to open after the list's selection changed: a deselection opens nothing and
// leaves the store's selection, as does choosing the one already open.
[[nodiscard]] std::optional<QUuid> conversationToOpen(const std::optional<QUuid>& listSelection,
                                                      const std::optional<QUuid>& storeSelection);

[[nodiscard]] QString lockToggleTitle(bool lockEnabled);

// The failure the list column shows while no conversation is open (the composer that shows the
// store's error is absent then): the store's, else the chat lock's.
[[nodiscard]] std::optional<QString> listError(bool conversationOpen,
                                               const std::optional<QString>& storeError,
                                               const std::optional<QString>& gateError);

// The open conversation's row, or none when nothing is selected or the selection left the list.
[[nodiscard]] std::optional<ChatPeer> openPeer(const ChatPeerList& peers,
                                               const std::optional<QUuid>& selected);

} // namespace chat_list
