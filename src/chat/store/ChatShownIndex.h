#pragma once

#include "chat/store/ChatDisplayedMessage.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

// The ids of each conversation's shown messages, kept beside the lists so that a page is checked
// against a long history without reading it.
//
// Besides the page loader, which reports what it merged or withdrew, a list changes only by
// appending and by replacing a message without a sequence in place under its own id (the send
// queue's local entries, always at the end of an ordered list). The index catches up with appends
// by reading the new tail; a list shorter than what it read, or replaced whole, is read again.
class ChatShownIndex final {
public:
    struct View {
        const QSet<QUuid>& ids;
        // From this position on the list may be out of order (with the message before it).
        qsizetype orderUnknownFrom = 0;
    };

    // The peer's entry, brought up to date with `list` first.
    [[nodiscard]] View current(const QUuid& peerID, const QList<ChatDisplayedMessage>& list);
    // `list` after a merge that added `added` to the list `current` was last given.
    void merged(const QUuid& peerID, const QList<ChatDisplayedMessage>& list, const QSet<QUuid>& added);
    // Lists were replaced or shortened other than through merged(): each is read again when next used.
    void forget(const QUuid& peerID) { m_entries.remove(peerID); }
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        QSet<QUuid> ids;
        qsizetype read = 0;
        qsizetype orderUnknownFrom = 0;
    };

    QHash<QUuid, Entry> m_entries;
};
