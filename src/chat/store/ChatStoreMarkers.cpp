/*
 * Keeps each peer's read marker and the unread count derived from it, along with reactions and
 * pins on single messages. A change is made in memory, marked for observers and then passed to
 * background persistence, at once for reactions and pins but after a pause for read markers. The
 * count is derived from the peer list, the shown messages and the marker, so updateUnreadCount has
 * to run again when one of them changes.
 */
#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// Marks follow scrolling: a burst of them is written once, this long after the last.
constexpr auto kReadPersistDelay = 250ms;

} // namespace

qint64 ChatStore::unreadCount(const QUuid& peerID) const {
    return m_unreadCounts.value(peerID, 0);
}

qint64 ChatStore::readSequence(const QUuid& peerID) const {
    // A missing marker reads as 0 here, whereas updateUnreadCount treats the same case as fully
    // read.
    return m_trust.persisted().readSequences.value(ChatE2EE::canonicalUUID(peerID), 0);
}

void ChatStore::markRead(const QUuid& peerID, qint64 sequence) {
    const QString key = ChatE2EE::canonicalUUID(peerID);
    const auto marker = m_trust.persisted().readSequences.constFind(key);
    // Markers only move forward: with 12 stored, 9 and 12 are ignored and 13 is kept. Without a
    // marker the first accepted sequence is 1.
    if (marker != m_trust.persisted().readSequences.cend() ? *marker >= sequence : sequence < 1) {
        return;
    }
    m_trust.persisted().readSequences.insert(key, sequence);
    m_changes.mark(Change::readSequences);
    // Has to follow the insert, because the count is computed from the stored marker.
    updateUnreadCount(peerID);
    scheduleReadPersist();
}

// Takes the newest sequence known from either the peer list or the shown messages, since either
// may be ahead. With 20 in the list, 23 shown and a marker at 18, the count is 5. Pass ordered as
// true only when the sequenced messages are in ascending order; otherwise the backward search may
// stop at a smaller one.
void ChatStore::updateUnreadCount(const QUuid& peerID, bool ordered) {
    qint64 latest = 0;
    for (const ChatPeer& peer : std::as_const(m_peers)) {
        if (peer.id == peerID) {
            latest = std::max(latest, peer.lastSequence);
            break;
        }
    }
    const auto shown = m_messages.constFind(peerID);
    if (shown != m_messages.cend() && ordered) {
        // Only local messages without a sequence come after the newest sequenced one.
        for (auto it = shown->crbegin(); it != shown->crend(); ++it) {
            if (it->sequence) {
                latest = std::max(latest, *it->sequence);
                break;
            }
        }
    } else if (shown != m_messages.cend()) {
        for (const ChatDisplayedMessage& message : *shown) {
            if (message.sequence) {
                latest = std::max(latest, *message.sequence);
            }
        }
    }
    // Without a marker the conversation counts as read up to its newest message.
    const qint64 read = m_trust.persisted().readSequences.value(ChatE2EE::canonicalUUID(peerID), latest);
    // A marker can be ahead of the messages known here: 25 against a newest of 20 gives 0, not -5.
    const qint64 count = std::max<qint64>(latest - read, 0);
    const auto present = m_unreadCounts.constFind(peerID);
    // An unchanged count wakes no observer. A peer without an entry still gets one, even for 0.
    if (present != m_unreadCounts.cend() && *present == count) {
        return;
    }
    m_unreadCounts.insert(peerID, count);
    m_changes.mark(Change::unreadCounts);
}

void ChatStore::scheduleReadPersist() {
    // Each mark restarts the delay: marks at 0, 100 and 200 ms lead to a single write at about 450
    // ms.
    m_readPersistTask.cancel();
    Clock* clock = m_environment.clock;
    m_readPersistTask = async::TaskHandle::start([this, clock](std::stop_token stop) -> QCoro::Task<void> {
        // Not the store's generation: marks read before a purge are still written.
        const async::Staleness current(this, stop);
        try {
            auto sleeping = clock->sleep(kReadPersistDelay, stop);
            co_await std::move(sleeping);
        } catch (const CancellationError&) {
            // A cancelled sleep is the normal end when a newer mark replaces this task, so it is
            // not reported as an error.
            co_return;
        }
        // After the sleep, no member of the store is used until this test has passed.
        if (!current.isCurrent()) {
            co_return;
        }
        // The delay is over: the write is the writer's from here, and a new mark schedules anew.
        try {
            persistInBackground();
        } catch (const std::exception& error) {
            setError(describeError(error));
        }
        m_readPersistTask = {};
    });
}

std::optional<QString> ChatStore::reaction(const QUuid& messageID) const {
    const auto found = m_trust.persisted().messageReactions.constFind(ChatE2EE::canonicalUUID(messageID));
    if (found == m_trust.persisted().messageReactions.cend()) {
        return std::nullopt;
    }
    return *found;
}

void ChatStore::setReaction(const std::optional<QString>& reaction, const QUuid& messageID) {
    const QString key = ChatE2EE::canonicalUUID(messageID);
    // A missing and an empty reaction both remove the entry, so reaction() answers nullopt after
    // either.
    if (reaction && !reaction->isEmpty()) {
        m_trust.persisted().messageReactions.insert(key, *reaction);
    } else {
        m_trust.persisted().messageReactions.remove(key);
    }
    m_changes.mark(Change::reactions);
    try {
        persistInBackground();
    } catch (const std::exception& error) {
        // The change stays in memory when the write cannot be started; only the error is shown.
        setError(describeError(error));
    }
}

bool ChatStore::isPinned(const QUuid& messageID) const {
    return m_trust.persisted().pinnedMessageIDs.contains(ChatE2EE::canonicalUUID(messageID));
}

void ChatStore::togglePinned(const QUuid& messageID) {
    const QString key = ChatE2EE::canonicalUUID(messageID);
    // The removal doubles as the test: it returns false when the message was not pinned, and only
    // then is the key inserted.
    if (!m_trust.persisted().pinnedMessageIDs.remove(key)) {
        m_trust.persisted().pinnedMessageIDs.insert(key);
    }
    m_changes.mark(Change::pins);
    try {
        persistInBackground();
    } catch (const std::exception& error) {
        setError(describeError(error));
    }
}
