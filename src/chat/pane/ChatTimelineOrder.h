#pragma once

#include "chat/timeline/ChatTimelineItem.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <vector>

// The open conversation's timeline in the timeline's order (oldest first, at one instant the smaller
// id first, stable), built again on every change but with each message's parsed time and id text
// kept from the build before: a refresh of ten thousand messages then parses only the new ones.
class ChatTimelineOrder final {
public:
    struct Entry {
        QString key;        // the item's id
        qint64 instant = 0; // milliseconds since the epoch
    };

    // Fills `items` and `entries` alike, in timeline order.
    void build(const QList<ChatDisplayedMessage>& messages, const std::vector<LiveRequest>& requests,
               std::vector<ChatTimelineItem>& items, std::vector<Entry>& entries);

    // The calendar day of an instant in `zone`.
    [[nodiscard]] static QDate day(qint64 instant, const QTimeZone& zone);

private:
    struct Cached {
        QString sentAt;
        QString key;
        qint64 instant = 0;
    };
    QHash<QUuid, Cached> m_messages;
};
