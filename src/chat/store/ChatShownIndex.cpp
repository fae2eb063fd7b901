#include "chat/store/ChatShownIndex.h"

#include <algorithm>

ChatShownIndex::View ChatShownIndex::current(const QUuid& peerID, const QList<ChatDisplayedMessage>& list) {
    Entry& entry = m_entries[peerID];
    if (entry.read > list.size()) {
        entry = Entry();
    }
    for (qsizetype i = entry.read; i < list.size(); ++i) {
        entry.ids.insert(list.at(i).id);
    }
    if (entry.read < list.size()) {
        // An appended message may sort before the one it follows.
        entry.orderUnknownFrom = std::min(entry.orderUnknownFrom, entry.read);
        entry.read = list.size();
    }
    return View{entry.ids, entry.orderUnknownFrom};
}

void ChatShownIndex::merged(const QUuid& peerID, const QList<ChatDisplayedMessage>& list,
                            const QSet<QUuid>& added) {
    Entry& entry = m_entries[peerID];
    entry.ids.unite(added);
    entry.read = list.size();
    // The merged list is in order; only its local entries without a sequence, all at its end, may
    // be given a sequence in place afterwards.
    qsizetype firstLocal = list.size();
    while (firstLocal > 0 && !list.at(firstLocal - 1).sequence) {
        --firstLocal;
    }
    entry.orderUnknownFrom = firstLocal;
}
