#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "live/LiveModel.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <QUuid>

#include <optional>
#include <vector>

// The open conversation's timeline order (oldest first, at one instant the smaller id first,
// stable), the same as the timeline's own but cheap to build again on every change: each message's
// parsed time and id text are kept from the build before, and the store's list, already in time
// order as a rule, is only checked, not sorted. A refresh of ten thousand messages then parses
// only the new ones.
class ChatTimelineOrder final {
public:
    struct Entry {
        QString key;          // the item's id
        qint64 instant = 0;   // milliseconds since the epoch
        qsizetype source = 0; // index into the messages, or into the requests
        bool request = false;
    };

    // The entries of `messages` and `requests`, in timeline order.
    [[nodiscard]] std::vector<Entry> build(const QList<ChatDisplayedMessage>& messages,
                                           const std::vector<LiveRequest>& requests);

    // A message's instant as the timeline dates it: the send time, or the distant past.
    [[nodiscard]] static qint64 instantOf(QStringView sentAt);
    // A message's row key: "message:" and its id in lower-case 8-4-4-4-12 form.
    [[nodiscard]] static QString messageKey(const QUuid& id);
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
