/*
 * Reads a strict internet date-time in one left-to-right pass and returns the instant in UTC.
 * Scanner consumes the text piece by piece, and the parser gives up with nullopt at the first
 * piece that doesn't fit. Field ranges are checked after the whole text has been read, then the
 * offset is applied by plain millisecond arithmetic.
 */
#include "core/IsoDate.h"

#include <QDate>
#include <QTime>

namespace {
class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text) {}

    // On failure the digits already read stay consumed and `out` holds a partial value, so the
    // caller must abandon the parse.
    bool digits(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_text.size() || !isDigit(m_text[m_pos])) {
                return false;
            }
            out = out * 10 + (m_text[m_pos++].unicode() - u'0');
        }
        return true;
    }
    bool literal(char16_t c) {
        if (m_pos < m_text.size() && m_text[m_pos].unicode() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    [[nodiscard]] bool atDigit() const { return m_pos < m_text.size() && isDigit(m_text[m_pos]); }
    [[nodiscard]] bool atEnd() const { return m_pos == m_text.size(); }
    // Has no bounds check of its own; call it only after atDigit() has returned true.
    char16_t take() { return m_text[m_pos++].unicode(); }

private:
    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
    QStringView m_text;
    qsizetype m_pos = 0;
};
} // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text) {
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!s.digits(4, year) || !s.literal(u'-') || !s.digits(2, month) || !s.literal(u'-') ||
        !s.digits(2, day) || !s.literal(u'T') || !s.digits(2, hour) || !s.literal(u':') ||
        !s.digits(2, minute) || !s.literal(u':') || !s.digits(2, second)) {
        return std::nullopt;
    }
    int millis = 0;
    if (s.literal(u'.')) {
        if (!s.atDigit()) {
            return std::nullopt;
        }
        // Digits past the third are consumed but add nothing, as scale has reached 0: ".1239"
        // gives 100 + 20 + 3 = 123, cut rather than rounded.
        int scale = 100;
        while (s.atDigit()) {
            const int digit = s.take() - u'0';
            millis += digit * scale;
            scale /= 10;
        }
    }
    int offsetSeconds = 0;
    if (!s.literal(u'Z')) {
        int sign = 0;
        if (s.literal(u'+')) {
            sign = 1;
        } else if (s.literal(u'-')) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        int offHours = 0, offMinutes = 0;
        if (!s.digits(2, offHours) || !s.literal(u':') || !s.digits(2, offMinutes) || offHours > 23 ||
            offMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offHours * 3600 + offMinutes * 60);
    }
    if (!s.atEnd()) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    // Refuses what the digit counts let through, such as February 30, hour 24 or second 60.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // An offset can carry a date at either end of the four-digit years past it; such an instant has
    // no form of its own in UTC and is refused.
    static const qint64 kFirst = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    static const qint64 kLast =
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    // The instant reckoned directly: a QDateTime with an offset, turned to UTC, costs two private
    // copies per date, and an answer carries thousands of dates.
    constexpr qint64 kMsecsPerDay = 86400000;
    static const qint64 kEpochDay = QDate(1970, 1, 1).toJulianDay();
    // Local time is ahead of UTC for a positive offset, hence the subtraction:
    // 1970-01-02T00:00:00+01:00 gives 86400000 - 3600000 = 82800000.
    const qint64 msecs = (date.toJulianDay() - kEpochDay) * kMsecsPerDay + time.msecsSinceStartOfDay() -
                         qint64(offsetSeconds) * 1000;
    if (msecs < kFirst || msecs > kLast) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}
