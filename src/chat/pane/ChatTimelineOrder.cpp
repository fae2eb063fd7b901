/*
 * Merges a conversation's messages and live requests into one time-ordered list of entries.
 * build() takes each message's key and instant from m_messages, or computes them with messageKey()
 * and instantOf() when the message is new or its send time differs, then orders both kinds by
 * precedes() and merges them. instantOf() tries a fixed-position arithmetic parser before the
 * general one. build() changes the cache without a lock, so calls on one object must not overlap.
 */
#include "chat/pane/ChatTimelineOrder.h"

#include "chat/timeline/ChatDatePresentation.h"
#include "chat/timeline/ChatTimelineItem.h"

#include <algorithm>
#include <iterator>

namespace {

// The key breaks ties so that the order does not depend on the input order. The request flag is
// not compared, which leaves full ties to the stable sorts and the merge in build().
bool precedes(const ChatTimelineOrder::Entry& a, const ChatTimelineOrder::Entry& b) {
    if (a.instant == b.instant) {
        return a.key < b.key;
    }
    return a.instant < b.instant;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // the counted year and shifts no other month.
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 first makes the truncating division round down for negative years.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of a year that starts on 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
    // 306. The -3 wraps as unsigned, and the sum wraps back to m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has y 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 =
    // 0.
    return era * 146097 + qint64(doe) - 719468;
}

// The caller must have checked that `at + count` lies within the text. Only ASCII digits pass, and
// after a false return `value` may hold a partial number.
bool digitsAt(QStringView text, qsizetype at, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c - u'0');
    }
    return true;
}

// The protocol's one form, "YYYY-MM-DDTHH:MM:SS[.f…]Z", by arithmetic; anything else is left to the
// general parser, which also decides every text this one refuses.
std::optional<qint64> fastInstant(QStringView text) {
    // The length test comes first because the index reads after it rely on it; 20 is the length
    // without a fraction.
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':' || text.back() != u'Z') {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) || !digitsAt(text, 17, 2, second)) {
        return std::nullopt;
    }
    int millis = 0;
    if (text.size() > 20) {
        if (text[19] != u'.' || text.size() < 22) {
            return std::nullopt;
        }
        // ".5" adds 5 * 100 = 500. From the fourth digit on the scale is 0, so ".1239" gives 123:
        // further digits are cut off, not rounded, but must still be digits.
        int scale = 100;
        for (qsizetype i = 20; i < text.size() - 1; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            millis += (c - u'0') * scale;
            scale /= 10;
        }
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month range has to be tested before it indexes kDays. A second of 60 is refused here and
    // so goes to the general parser.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    return ((days * 24 + hour) * 60 + minute) * 60'000 + qint64(second) * 1000 + millis;
}

} // namespace

// Text that neither parser can read gets the distant past, so such a message sorts to the old end
// instead of being dropped.
qint64 ChatTimelineOrder::instantOf(QStringView sentAt) {
    if (const auto fast = fastInstant(sentAt)) {
        return *fast;
    }
    return ChatDatePresentation::date(sentAt)
        .value_or(ChatDatePresentation::distantPast())
        .toMSecsSinceEpoch();
}

// One allocation: the key of every message of a conversation is made when it is first opened.
QString ChatTimelineOrder::messageKey(const QUuid& id) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    // Exactly the prefix and the 36 characters of the id, with no terminator; the QString is
    // therefore built with an explicit length.
    char16_t text[8 + 36] = {u'm', u'e', u's', u's', u'a', u'g', u'e', u':'};
    char16_t* out = text + 8;
    const auto hex = [&out](quint64 value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            *out++ = kDigits[(value >> shift) & 0xF];
        }
    };
    hex(id.data1, 8);
    *out++ = u'-';
    hex(id.data2, 4);
    *out++ = u'-';
    hex(id.data3, 4);
    *out++ = u'-';
    hex(quint64(id.data4[0]) << 8 | id.data4[1], 4);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i) {
        hex(id.data4[i], 2);
    }
    return QString(reinterpret_cast<const QChar*>(text), qsizetype(std::size(text)));
}

QDate ChatTimelineOrder::day(qint64 instant, const QTimeZone& zone) {
    // The zone decides the day: 23:30 UTC is already the next day at UTC+3.
    return QDateTime::fromMSecsSinceEpoch(instant, QTimeZone::utc()).toTimeZone(zone).date();
}

std::vector<ChatTimelineOrder::Entry> ChatTimelineOrder::build(const QList<ChatDisplayedMessage>& messages,
                                                               const std::vector<LiveRequest>& requests) {
    std::vector<Entry> fromMessages;
    fromMessages.reserve(std::size_t(messages.size()));
    if (m_messages.capacity() < messages.size()) {
        m_messages.reserve(messages.size());
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatDisplayedMessage& message = messages.at(i);
        auto found = m_messages.find(message.id);
        // A changed send time makes the cached instant outdated; insert() then replaces the entry
        // under the same id.
        if (found == m_messages.end() || found->sentAt != message.sentAt) {
            const QString key = messageKey(message.id);
            found = m_messages.insert(message.id, {message.sentAt, key, instantOf(message.sentAt)});
        }
        fromMessages.push_back({found->key, found->instant, i, false});
    }
    // Messages gone for good (another conversation, a purge) are not kept for ever.
    if (m_messages.size() > 2 * messages.size() + 256) {
        QHash<QUuid, Cached> kept;
        for (const ChatDisplayedMessage& message : messages) {
            kept.insert(message.id, m_messages.value(message.id));
        }
        m_messages = std::move(kept);
    }
    if (!std::is_sorted(fromMessages.begin(), fromMessages.end(), precedes)) {
        std::stable_sort(fromMessages.begin(), fromMessages.end(), precedes);
    }
    std::vector<Entry> fromRequests;
    fromRequests.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Id and date come from the timeline's own item type, so requests get the same key and
        // instant as there.
        const ChatTimelineItem item(requests[i]);
        fromRequests.push_back({item.id(), item.date().toMSecsSinceEpoch(), qsizetype(i), true});
    }
    std::stable_sort(fromRequests.begin(), fromRequests.end(), precedes);
    // At a tie the messages come first, as they stand first in the list the timeline sorts.
    std::vector<Entry> all;
    all.reserve(fromMessages.size() + fromRequests.size());
    // std::merge needs both inputs sorted by the same precedes(). The keys are moved out, so the
    // two source vectors must not be read afterwards.
    std::merge(std::make_move_iterator(fromMessages.begin()), std::make_move_iterator(fromMessages.end()),
               std::make_move_iterator(fromRequests.begin()), std::make_move_iterator(fromRequests.end()),
               std::back_inserter(all), precedes);
    return all;
}
