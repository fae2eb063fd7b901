/*
 * Computes what the conversation column displays and opens from values passed in, keeping no state
 * between calls. Request questions all go through one filter by peer: the pending check scans its
 * result, and the subtitle is built from the latest request picked out of it. The remaining
 * functions decide on the row marker, search visibility, selection, errors and the open peer from
 * their arguments alone.
 */
#include "chat/workspace/ChatConversationList.h"

#include "chat/timeline/ChatTimeline.h"
#include "core/Graphemes.h"

namespace chat_list {

namespace {

constexpr qint64 kBadgeCap = 99;

QDateTime requestKey(const LiveRequest& request) {
    // A decision moves a request forward: one created at 9:00 and decided at 15:00 outranks an
    // undecided one created at 12:00.
    return request.decidedAt.value_or(request.createdAt);
}

} // namespace

std::vector<LiveRequest> requestsWithPeer(const std::optional<LiveSnapshot>& snapshot, const QUuid& peerID) {
    return ChatTimeline::selectedRequests(snapshot, peerID);
}

bool hasPendingIncomingRequest(const std::optional<LiveSnapshot>& snapshot, const QUuid& peerID) {
    for (const LiveRequest& request : requestsWithPeer(snapshot, peerID)) {
        if (request.status == ApprovalStatus::Pending && request.direction == ApprovalDirection::Incoming) {
            return true;
        }
    }
    return false;
}

std::optional<LiveRequest> latestRequest(const std::optional<LiveSnapshot>& snapshot, const QUuid& peerID) {
    std::optional<LiveRequest> latest;
    for (LiveRequest& request : requestsWithPeer(snapshot, peerID)) {
        // Strictly later only, so the first of equal keys stays.
        if (!latest || requestKey(request) > requestKey(*latest)) {
            // Moving out is fine because the loop owns the vector returned by value; the snapshot
            // is untouched. With keys 10:00, 12:00, 12:00 the second request is kept.
            latest = std::move(request);
        }
    }
    return latest;
}

QString conversationSubtitle(const ChatPeer& peer, const std::optional<LiveSnapshot>& snapshot) {
    const std::optional<LiveRequest> request = latestRequest(snapshot, peer.id);
    if (!request) {
        return peer.subtitle;
    }
    const QString label = request->direction == ApprovalDirection::Outgoing ? QStringLiteral("Ваша заявка")
                                                                            : QStringLiteral("Заявка");
    return label + QStringLiteral(": ") + request->title + QStringLiteral(" · ") + title(request->status);
}

QString avatarText(const QString& title) {
    return graphemes::prefix(title, 1);
}

Marker marker(qint64 unreadCount, bool pendingIncomingRequest) {
    // A count of zero or below falls through to the request dot. 99 shows as "99", 100 as "99+"
    // with 100 still in the label.
    if (unreadCount >= 1) {
        return {Marker::Kind::UnreadBadge,
                unreadCount > kBadgeCap ? QStringLiteral("99+") : QString::number(unreadCount),
                QStringLiteral("Непрочитанных сообщений: ") + QString::number(unreadCount)};
    }
    if (pendingIncomingRequest) {
        return {Marker::Kind::PendingRequestDot, {}, QStringLiteral("Есть заявка, ожидающая решения")};
    }
    return {};
}

bool showsConversationList(const QString& globalSearchText) {
    // Blanks are trimmed here but not for the clear button, so a query of two spaces keeps the
    // list and can still be cleared.
    return globalSearchText.trimmed().isEmpty();
}

bool showsClearButton(const QString& globalSearchText) {
    return !globalSearchText.isEmpty();
}

std::optional<QUuid> conversationToOpen(const std::optional<QUuid>& listSelection,
                                        const std::optional<QUuid>& storeSelection) {
    // Comparing the optionals also covers an empty store selection: it differs from any chosen
    // peer, so that peer is returned.
    if (!listSelection || listSelection == storeSelection) {
        return std::nullopt;
    }
    return listSelection;
}

QString lockToggleTitle(bool lockEnabled) {
    return lockEnabled ? QStringLiteral("Не спрашивать при открытии")
                       : QStringLiteral("Спрашивать при открытии");
}

std::optional<QString> listError(bool conversationOpen, const std::optional<QString>& storeError,
                                 const std::optional<QString>& gateError) {
    if (conversationOpen) {
        return std::nullopt;
    }
    // An empty string counts as no error, so an empty store error does not hide the gate's.
    if (storeError && !storeError->isEmpty()) {
        return storeError;
    }
    if (gateError && !gateError->isEmpty()) {
        return gateError;
    }
    return std::nullopt;
}

std::optional<ChatPeer> openPeer(const ChatPeerList& peers, const std::optional<QUuid>& selected) {
    if (!selected) {
        return std::nullopt;
    }
    for (const ChatPeer& peer : peers) {
        if (peer.id == *selected) {
            // Returns a copy, so the result stays usable after the peer list changes.
            return peer;
        }
    }
    return std::nullopt;
}

} // namespace chat_list
