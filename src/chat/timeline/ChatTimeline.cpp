/*
 * Selects the open conversation's messages and requests, merges them into one ordered timeline and
 * finds where days begin. The selection functions narrow the store's data to one peer, items()
 * merges and sorts the results, and startsNewDay() then compares neighbours in that sorted list.
 * The message list snapshot at the end is independent of the timeline and holds only the peer and
 * its message count.
 */
#include "chat/timeline/ChatTimeline.h"

#include <algorithm>

namespace ChatTimeline {

QList<ChatDisplayedMessage> selectedMessages(const ChatMessagesByPeer& messages,
                                             const std::optional<QUuid>& peerID) {
    if (!peerID) {
        return {};
    }
    // A peer without an entry gives an empty list, not an error.
    return messages.value(*peerID);
}

std::vector<LiveRequest> selectedRequests(const std::optional<LiveSnapshot>& snapshot,
                                          const std::optional<QUuid>& peerID) {
    if (!peerID || !snapshot) {
        return {};
    }
    // The person's id is text, so both sides are lowercased and compared without braces.
    const QString peer = peerID->toString(QUuid::WithoutBraces).toLower();
    std::vector<LiveRequest> out;
    std::copy_if(snapshot->requests.begin(), snapshot->requests.end(), std::back_inserter(out),
                 [&](const LiveRequest& r) { return r.person.id.toLower() == peer; });
    return out;
}

std::vector<ChatTimelineItem> items(const QList<ChatDisplayedMessage>& messages,
                                    const std::vector<LiveRequest>& requests) {
    struct Keyed {
        QDateTime date;
        QString id;
        qsizetype source;
    };
    std::vector<ChatTimelineItem> all;
    all.reserve(messages.size() + requests.size());
    for (const auto& m : messages) {
        all.emplace_back(m);
    }
    for (const auto& r : requests) {
        all.emplace_back(r);
    }
    // Dates and ids once per item rather than per comparison; the result is the same.
    std::vector<Keyed> keys;
    keys.reserve(all.size());
    for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
        // `source` remembers the item's place in `all`, so the sort moves small keys instead of
        // whole messages and requests.
        keys.push_back({all[i].date(), all[i].id(), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.date == b.date) {
            // Ids begin with "message:" or "request:", so at equal dates this comparison also puts
            // messages first.
            return a.id < b.id;
        }
        return a.date < b.date;
    });
    std::vector<ChatTimelineItem> sorted;
    sorted.reserve(all.size());
    for (const auto& k : keys) {
        // Each index occurs in exactly one key, so no item is moved from twice.
        sorted.push_back(std::move(all[k.source]));
    }
    return sorted;
}

bool startsNewDay(const std::vector<ChatTimelineItem>& items, qsizetype index, const QTimeZone& zone) {
    if (index < 0 || index >= qsizetype(items.size())) {
        return false;
    }
    if (index == 0) {
        return true;
    }
    // Only the preceding item is looked at, so the list must already be in date order. Items at
    // 23:59 and 00:01 in `zone` fall on different days although two minutes apart.
    return items[index].date().toTimeZone(zone).date() != items[index - 1].date().toTimeZone(zone).date();
}

} // namespace ChatTimeline

ChatMessageListSnapshot ChatMessageListSnapshot::of(const ChatMessagesByPeer& messages,
                                                    const std::optional<QUuid>& peerID) {
    if (!peerID) {
        return {};
    }
    return {peerID, messages.value(*peerID).size()};
}
