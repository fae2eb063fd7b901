/*
 * Keeps the paging state of message loads per peer and checks the cursors the service returns. A
 * load is bracketed by beginLoad and endLoad; in between it takes a snapshot with start, asks for
 * pages by pagePath, lets olderRemain or nextNewCursor judge each page, and commits through
 * finish. Until finish runs, the delivered ranges and accepted hashes are unchanged, so an
 * abandoned load leaves them as they were.
 */
#include "chat/store/ChatMessageSync.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <algorithm>
#include <limits>

namespace {

// The cursor that asks for the newest page of history.
constexpr qint64 kNewestCursor = std::numeric_limits<qint64>::max();

LiveError badHistoryPage() {
    return LiveError(QStringLiteral("Сервер вернул некорректную страницу истории."));
}

LiveError badNewPage() {
    return LiveError(QStringLiteral("Сервер вернул некорректную страницу новых сообщений."));
}

} // namespace

// A caller that got true must call endLoad on failure too, or the peer stays blocked until reset.
bool ChatMessageSync::beginLoad(const QUuid& peerID) {
    if (m_loadsInProgress.contains(peerID)) {
        return false;
    }
    m_loadsInProgress.insert(peerID);
    return true;
}

void ChatMessageSync::endLoad(const QUuid& peerID) {
    m_loadsInProgress.remove(peerID);
}

std::optional<qint64> ChatMessageSync::oldestDelivered(const QUuid& peerID) const {
    const auto range = m_delivered.constFind(peerID);
    return range == m_delivered.cend() ? std::nullopt : std::optional(range->oldest);
}

ChatMessageSync::FetchedPages ChatMessageSync::start(const QUuid& peerID) const {
    FetchedPages fetched;
    fetched.initialized = m_initialized.contains(peerID);
    if (fetched.initialized) {
        // A conversation whose loads brought no envelopes is initialized but has no range, so
        // delivered stays empty.
        if (const auto range = m_delivered.constFind(peerID); range != m_delivered.cend()) {
            fetched.delivered = *range;
        }
    }
    return fetched;
}

QString ChatMessageSync::pagePath(const QUuid& peerID, const QUuid& deviceID, bool history, qint64 cursor) {
    return QStringLiteral("/mobile/chat/messages?peer_id=") + ChatE2EE::canonicalUUID(peerID) +
           QStringLiteral("&device_id=") + ChatE2EE::canonicalUUID(deviceID) +
           (history ? QStringLiteral("&before=") : QStringLiteral("&after=")) + QString::number(cursor) +
           QStringLiteral("&limit=100");
}

qint64 ChatMessageSync::historyCursor(const FetchedPages& fetched, bool older) {
    // Asking for older messages before anything was delivered falls back to the newest page.
    return (older && fetched.delivered) ? fetched.delivered->oldest : kNewestCursor;
}

bool ChatMessageSync::olderRemain(const ChatRecords::MessagePage& page) {
    if (!page.hasMore) {
        return false;
    }
    // Pages run from oldest to newest, so the next cursor must be the first sequence: a page of 41
    // to 140 with more to come must name 41.
    if (page.messages.empty() || !page.nextCursor || *page.nextCursor != page.messages.front().sequence) {
        throw badHistoryPage();
    }
    return true;
}

std::optional<qint64> ChatMessageSync::nextNewCursor(const ChatRecords::MessagePage& page, qint64 cursor) {
    if (!page.hasMore) {
        return std::nullopt;
    }
    const std::optional<qint64> last =
        page.messages.empty() ? std::nullopt : std::optional(page.messages.back().sequence);
    const std::optional<qint64> next = page.nextCursor;
    // After cursor 140, a page of 141 to 240 must name 240. Requiring a strictly larger cursor
    // keeps a paging loop from asking for the same page forever.
    if (!last || !next || *next != *last || *next <= cursor) {
        throw badNewPage();
    }
    return next;
}

void ChatMessageSync::finish(const QUuid& peerID, const FetchedPages& fetched,
                             const QList<ChatPageIntake::Accepted>& accepted) {
    for (const ChatPageIntake::Accepted& envelope : accepted) {
        m_acceptedHashes.insert(envelope.hash);
    }
    if (!fetched.envelopes.empty()) {
        const qint64 oldest = fetched.envelopes.front().sequence;
        const qint64 newest = fetched.envelopes.back().sequence;
        // Widens the range the load started from: 41 to 140 plus envelopes 1 to 40 gives 1 to 140.
        // The first and last envelopes are taken as the extremes, so the caller must pass them in
        // ascending order. Since the snapshot overwrites the stored range, two loads of one peer
        // must not overlap.
        DeliveredRange range = fetched.delivered.value_or(DeliveredRange{oldest, newest});
        range.oldest = std::min(range.oldest, oldest);
        range.newest = std::max(range.newest, newest);
        m_delivered.insert(peerID, range);
    } else if (!fetched.initialized) {
        m_delivered.remove(peerID);
    }
    m_initialized.insert(peerID);
}

void ChatMessageSync::reset() {
    m_loadsInProgress.clear();
    m_initialized.clear();
    m_delivered.clear();
    m_acceptedHashes.clear();
}
