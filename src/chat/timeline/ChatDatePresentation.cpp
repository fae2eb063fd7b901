/*
 * Parses message time texts and formats them as a clock time or a day label. time() and day() both
 * go through date() and return the input untouched when it fails, and dayHeading() turns an
 * instant into text so that it takes the same path as day().
 */
#include "chat/timeline/ChatDatePresentation.h"

#include "core/IsoDate.h"

#include <QLocale>

namespace ChatDatePresentation {
namespace {
QLocale displayLocale() {
    // Fixed, so month names come out in English whatever the system locale is.
    return QLocale(QLocale::English, QLocale::UnitedKingdom);
}
} // namespace

QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

std::optional<QDateTime> date(QStringView text) {
    return parseInternetDateTime(text);
}

QString time(const QString& text, const QTimeZone& zone) {
    const auto instant = date(text);
    if (!instant) {
        return text;
    }
    return displayLocale().toString(instant->toTimeZone(zone), QStringLiteral("HH:mm:ss"));
}

QString day(const QString& text, const QDateTime& now, const QTimeZone& zone) {
    const auto instant = date(text);
    if (!instant) {
        return text;
    }
    const QDateTime local = instant->toTimeZone(zone);
    // Both instants move to `zone` before their dates are compared: 22:30 UTC on 4 March is
    // already 5 March at UTC+3.
    const QDate today = now.toTimeZone(zone).date();
    if (local.date() == today) {
        return QStringLiteral("Today");
    }
    const auto pattern =
        local.date().year() == today.year() ? QStringLiteral("dd MMMM") : QStringLiteral("dd MMMM yyyy");
    return displayLocale().toString(local, pattern);
}

QString dayHeading(const QDateTime& instant, const QDateTime& now, const QTimeZone& zone) {
    return day(instant.toUTC().toString(Qt::ISODate), now, zone);
}

} // namespace ChatDatePresentation
