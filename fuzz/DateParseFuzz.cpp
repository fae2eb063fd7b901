#include "core/IsoDate.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// A second reading of the same grammar, written apart from the parser so the two can be compared:
// "YYYY-MM-DDTHH:MM:SS", an optional fraction of any length (cut to milliseconds), then "Z" or
// "±hh:mm"; ASCII digits only, no year 0, no leap second, offsets up to 23:59. Returns the instant
// in milliseconds since the epoch.
class Reference {
public:
    explicit Reference(QStringView text)
        : m_text(text) {}

    std::optional<std::int64_t> instant() {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!number(4, year) || !literal(u'-') || !number(2, month) || !literal(u'-') || !number(2, day) ||
            !literal(u'T') || !number(2, hour) || !literal(u':') || !number(2, minute) || !literal(u':') ||
            !number(2, second)) {
            return std::nullopt;
        }
        int millis = 0;
        if (literal(u'.')) {
            int digits = 0;
            for (int digit = 0; number(1, digit); ++digits) {
                if (digits < 3) {
                    millis = millis * 10 + digit;
                }
            }
            if (digits == 0) {
                return std::nullopt;
            }
            for (; digits < 3; ++digits) {
                millis *= 10;
            }
        }
        int offsetMinutes = 0;
        if (!literal(u'Z')) {
            const int sign = literal(u'+') ? 1 : literal(u'-') ? -1 : 0;
            int hours = 0, minutes = 0;
            if (sign == 0 || !number(2, hours) || !literal(u':') || !number(2, minutes) || hours > 23 ||
                minutes > 59) {
                return std::nullopt;
            }
            offsetMinutes = sign * (hours * 60 + minutes);
        }
        if (m_pos != m_text.size() || year < 1 || month < 1 || month > 12 || day < 1 ||
            day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        const std::int64_t seconds = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                                     second - std::int64_t{offsetMinutes} * 60;
        // An instant whose UTC form falls outside the four-digit years could not be written back in
        // this form, so it is refused as well.
        const std::int64_t instant = seconds * 1000 + millis;
        if (instant < daysSinceEpoch(1, 1, 1) * kDayMs || instant >= daysSinceEpoch(10000, 1, 1) * kDayMs) {
            return std::nullopt;
        }
        return instant;
    }

private:
    static constexpr std::int64_t kDayMs = 86'400'000;

    bool number(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i, ++m_pos) {
            if (m_pos >= m_text.size() || m_text[m_pos].unicode() < u'0' || m_text[m_pos].unicode() > u'9') {
                return false;
            }
            out = out * 10 + (m_text[m_pos].unicode() - u'0');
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
    static int daysInMonth(int year, int month) {
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : kDays[month - 1];
    }
    // Days from 1970-01-01 in the proleptic Gregorian calendar (years from 1 on).
    static std::int64_t daysSinceEpoch(int year, int month, int day) {
        const std::int64_t y = year - (month <= 2 ? 1 : 0);
        const std::int64_t era = y / 400;
        const std::int64_t yearOfEra = y - era * 400;
        const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        return era * 146097 + dayOfEra - 719468;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const std::optional<QDateTime> parsed = parseInternetDateTime(text);
    const std::optional<std::int64_t> expected = Reference(text).instant();
    // Accepted exactly when the grammar and the calendar allow it, at exactly the instant written.
    if (parsed.has_value() != expected.has_value()) {
        __builtin_trap();
    }
    if (!parsed) {
        return 0;
    }
    if (!parsed->isValid() || parsed->timeSpec() != Qt::UTC || parsed->toMSecsSinceEpoch() != *expected) {
        __builtin_trap();
    }
    // Written back in the UTC form with milliseconds, it reads as the same instant.
    const std::optional<QDateTime> again = parseInternetDateTime(parsed->toString(Qt::ISODateWithMs));
    if (!again || *again != *parsed) {
        __builtin_trap();
    }
    return 0;
}
