/*
 * Puts stored safety messages back into the chat lists and consumes those whose record is not yet
 * marked as consumed. Records are handled one at a time in key order, and the marks are written
 * together at the end.
 */
#include "chat/store/ChatStore.h"

#include <algorithm>

QCoro::Task<void> ChatStore::restoreSafetyMessages(std::stop_token stop) {
    const Staleness stale = staleness(stop);
    if (!m_trust.localDevice()) {
        co_return;
    }
    const QUuid deviceID = m_trust.localDevice()->deviceID();
    // Plain text order of the keys ("10" before "9"), as the records were always visited.
    QStringList keys = m_trust.persisted().safetyPlaintexts.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        // Looked up anew for each key, because the list of keys is a snapshot and a record may
        // have gone during an earlier wait.
        const auto found = m_trust.persisted().safetyPlaintexts.constFind(key);
        if (found == m_trust.persisted().safetyPlaintexts.cend()) {
            continue;
        }
        const PersistedSafetyMessage record = *found;
        QList<ChatDisplayedMessage> list = m_messages.value(record.peerID);
        const bool shown =
            std::any_of(list.cbegin(), list.cend(), [&record](const ChatDisplayedMessage& message) {
                return message.sequence == record.sequence;
            });
        if (!shown) {
            list.append(ChatSafetyMessages::shownMessage(record));
            ChatMessagesByPeer all = m_messages;
            all.insert(record.peerID, std::move(list));
            setMessages(std::move(all));
        }
        if (record.consumed) {
            continue;
        }
        bool consumed = false;
        try {
            auto consuming = m_safety.consume(record.sequence, deviceID, stop);
            co_await std::move(consuming);
            consumed = true;
        } catch (...) {
        }
        // The catch above swallows a cancellation too, so this check is what stops a stale run. An
        // ordinary failure leaves the record unmarked, and the next restore tries it again.
        stale.check();
        if (consumed) {
            const auto kept = m_trust.persisted().safetyPlaintexts.find(key);
            if (kept != m_trust.persisted().safetyPlaintexts.end()) {
                kept->consumed = true;
            }
        }
    }
    auto storing = persist();
    co_await std::move(storing);
    stale.check();
}
