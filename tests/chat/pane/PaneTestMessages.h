/*
 * Builds test data whose ids, times and order follow from a number alone, so a test can work out
 * the key or time of any item instead of looking it up. Requests use the same numbering and fall
 * between the messages.
 */
#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "live/LiveModel.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

// Messages and requests of one conversation, numbered: message n has sequence n, a fixed id and a
// send time n minutes after a fixed instant.
namespace PaneTestMessages {

inline QUuid peerID() {
    return QUuid(0xfeedu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
}

inline QUuid messageID(int n) {
    // The last byte is 1 here and 2 in request(), so a message and a request with the same number
    // never share an id.
    return QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

inline QString key(int n) {
    return QStringLiteral("message:") + messageID(n).toString(QUuid::WithoutBraces).toLower();
}

inline QDateTime base() {
    return QDateTime(QDate(2025, 3, 5), QTime(10, 0), QTimeZone::utc());
}

inline ChatDisplayedMessage message(int n, const QString& text = QString(), bool outgoing = false) {
    ChatDisplayedMessage m;
    m.id = messageID(n);
    // Only a null text gets the numbered default; an empty but non-null string is kept as it is.
    m.text = text.isNull() ? QStringLiteral("Сообщение номер %1").arg(n) : text;
    m.sentAt = base().addSecs(60LL * n).toString(Qt::ISODate);
    m.outgoing = outgoing;
    m.sequence = n;
    return m;
}

// Messages first..last, alternating sides.
inline QList<ChatDisplayedMessage> conversation(int first, int last) {
    QList<ChatDisplayedMessage> list;
    list.reserve(last - first + 1);
    for (int n = first; n <= last; ++n) {
        // Even numbers are outgoing.
        list.append(message(n, QString(), n % 2 == 0));
    }
    return list;
}

inline LiveRequest request(int n, ApprovalDirection direction,
                           ApprovalStatus status = ApprovalStatus::Pending) {
    LiveRequest r;
    r.id = QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
    r.title = QStringLiteral("Заявка %1\nвторая строка").arg(n);
    r.body = QStringLiteral("Текст заявки\nещё строка");
    r.status = status;
    r.direction = direction;
    // Half a minute after message n: request 3 is at 10:03:30, between messages 3 and 4.
    r.createdAt = base().addSecs(60LL * n + 30);
    r.person.id = peerID().toString(QUuid::WithoutBraces);
    return r;
}

} // namespace PaneTestMessages
