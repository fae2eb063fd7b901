#include "chat/pane/ChatTimelineOrder.h"

#include "chat/timeline/ChatDatePresentation.h"

#include <algorithm>

namespace {
qint64 instantOf(const QDateTime& date) {
    return date.toMSecsSinceEpoch();
}
} // namespace

void ChatTimelineOrder::build(const QList<ChatDisplayedMessage>& messages,
                              const std::vector<LiveRequest>& requests, std::vector<ChatTimelineItem>& items,
                              std::vector<Entry>& entries) {
    struct Keyed {
        qint64 instant;
        QString key;
        qsizetype source;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(messages.size() + requests.size());
    QHash<QUuid, Cached> kept;
    kept.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatDisplayedMessage& message = messages.at(i);
        auto found = m_messages.constFind(message.id);
        Cached cached;
        if (found != m_messages.cend() && found->sentAt == message.sentAt) {
            cached = *found;
        } else {
            const ChatTimelineItem item(message);
            cached = {message.sentAt, item.id(), instantOf(item.date())};
        }
        keyed.push_back({cached.instant, cached.key, i});
        kept.insert(message.id, std::move(cached));
    }
    for (const LiveRequest& request : requests) {
        const ChatTimelineItem item(request);
        keyed.push_back({instantOf(item.date()), item.id(), qsizetype(keyed.size())});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.instant == b.instant) {
            return a.key < b.key;
        }
        return a.instant < b.instant;
    });
    items.clear();
    entries.clear();
    items.reserve(keyed.size());
    entries.reserve(keyed.size());
    for (const Keyed& k : keyed) {
        if (k.source < messages.size()) {
            items.emplace_back(messages.at(k.source));
        } else {
            items.emplace_back(requests[std::size_t(k.source - messages.size())]);
        }
        entries.push_back({k.key, k.instant});
    }
    m_messages = std::move(kept);
}

QDate ChatTimelineOrder::day(qint64 instant, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(instant, QTimeZone::utc()).toTimeZone(zone).date();
}
