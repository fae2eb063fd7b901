/*
 * Builds the peer list from the service's conversation pages and the account's contacts, then
 * brings read markers and unread counts into line with it. Pages are first gathered into a local
 * map, and the store's peers are replaced only after the last page has passed its checks, so a
 * failed or stale fetch leaves the shown list alone. Counts follow the peers because
 * updateUnreadCount reads m_peers.
 */
#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "live/LiveModel.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>

namespace {

// The service pages by newest message; a list longer than this many pages is not believed.
constexpr int kMaximumConversationPages = 100;

const QString kBasePath = QStringLiteral("/mobile/chat/conversations?limit=100");

LiveError duplicateConversation() {
    return LiveError(QStringLiteral("Сервер вернул повторяющийся диалог."));
}

LiveError inconsistentConversationPage() {
    return LiveError(QStringLiteral("Сервер вернул некорректную страницу диалогов."));
}

// Newest conversation first; equal ones by title under the user's locale, ignoring case; the
// contacts' own order last (the sort is stable).
void sortPeers(ChatPeerList& peers) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(peers.begin(), peers.end(), [&collator](const ChatPeer& a, const ChatPeer& b) {
        // Contacts without a conversation carry sequence 0 and fall behind those with a positive
        // one: "boris" 7, "anna" 0, "Alex" 7 becomes Alex, boris, anna.
        if (a.lastSequence != b.lastSequence) {
            return a.lastSequence > b.lastSequence;
        }
        return collator.compare(a.title, b.title) < 0;
    });
}

} // namespace

// The snapshot is taken by value so that its contacts stay alive and unchanged across the
// suspensions below.
QCoro::Task<void> ChatStore::loadPeers(LiveSnapshot snapshot, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    QHash<QString, qint64> summaries;
    std::optional<qint64> cursor;
    int continuations = 0;
    for (;;) {
        QString path = kBasePath;
        if (cursor) {
            path += QStringLiteral("&before=") + QString::number(*cursor);
        }
        auto requesting = chatRequest(path, "GET", std::nullopt, stop);
        const QByteArray body = co_await std::move(requesting);
        stale.check();
        const ChatRecords::ConversationPage page = ChatRecords::ConversationPage::decode(body);
        for (const ChatRecords::ConversationPage::Summary& summary : page.conversations) {
            // The map spans all pages, so a peer repeated on a later page is caught as well as one
            // repeated within a page.
            if (summaries.contains(summary.peerID)) {
                throw duplicateConversation();
            }
            summaries.insert(summary.peerID, summary.lastMessageSequence);
        }
        if (!page.hasMore) {
            break;
        }
        // A further page is requested only if the cursor equals the last row's sequence and is
        // lower than the one before: after 40, a page ending at 25 may continue, one ending at 40
        // again may not. The strict descent rules out endless paging, and the count makes a
        // hundredth page that still announces more an error.
        const bool consistent = page.nextCursor && *page.nextCursor >= 1 &&
                                (!cursor || *page.nextCursor < *cursor) && !page.conversations.empty() &&
                                page.conversations.back().lastMessageSequence == *page.nextCursor &&
                                continuations + 1 < kMaximumConversationPages;
        if (!consistent) {
            throw inconsistentConversationPage();
        }
        cursor = page.nextCursor;
        ++continuations;
    }

    ChatPeerList peers;
    peers.reserve(qsizetype(snapshot.contacts.size()));
    // Contacts decide who is listed: a conversation whose peer is not among them is dropped, and a
    // contact whose id does not parse is skipped.
    for (const LivePerson& contact : snapshot.contacts) {
        const QUuid id = QUuid::fromString(contact.id);
        if (id.isNull()) {
            continue;
        }
        // Only the canonical text matches: a summary keyed otherwise names no contact.
        peers.append(ChatPeer{id, contact.displayName(), QStringLiteral("#") + contact.shortID,
                              summaries.value(ChatE2EE::canonicalUUID(id), 0)});
    }
    sortPeers(peers);
    setPeers(peers);

    bool markersAdded = false;
    for (const ChatPeer& peer : std::as_const(m_peers)) {
        const QString key = ChatE2EE::canonicalUUID(peer.id);
        // A first marker must exist before the count is taken, since a missing one counts as read.
        // It starts at the stored cursor but no higher than the newest message: cursor 12 with
        // newest 20 gives 12, cursor 25 gives 20, and no cursor also gives 20.
        if (!m_trust.persisted().readSequences.contains(key)) {
            const qint64 cursorSequence = m_trust.persisted().cursors.value(key, peer.lastSequence);
            m_trust.persisted().readSequences.insert(key, std::min(cursorSequence, peer.lastSequence));
            markersAdded = true;
        }
        updateUnreadCount(peer.id);
    }
    QSet<QUuid> listed;
    for (const ChatPeer& peer : std::as_const(m_peers)) {
        listed.insert(peer.id);
    }
    ChatUnreadCounts counts = m_unreadCounts;
    // Peers that left the list lose their counts. The edit is made on a copy so that the setter
    // receives the finished map.
    counts.removeIf([&listed](const auto& entry) { return !listed.contains(entry.key()); });
    setUnreadCounts(std::move(counts));
    // One write covers the markers of all peers, and none is made when every peer already had one.
    if (markersAdded) {
        m_changes.mark(Change::readSequences);
        auto storing = persist();
        co_await std::move(storing);
        stale.check();
    }
}
