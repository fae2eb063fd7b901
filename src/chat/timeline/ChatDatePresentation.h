#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

// Message times travel as text; every place that orders or shows one goes through here. The zone and
// the present moment are arguments, so a caller passes the machine's zone and its clock's wall time
// and tests pass fixed ones.
namespace ChatDatePresentation {

// The instant a message without a readable time is dated at: earlier than any real message.
[[nodiscard]] QDateTime distantPast();

// Strict internet date-time ("2025-03-05T14:07:09Z", optional fraction); nothing for other texts.
[[nodiscard]] std::optional<QDateTime> date(QStringView text);

// "HH:mm:ss" in `zone`; an unreadable text comes back unchanged.
[[nodiscard]] QString time(const QString& text, const QTimeZone& zone);

// "Today", "05 March" (same year as `now`) or "05 March 2024", all in `zone`; an unreadable text comes
// back unchanged.
[[nodiscard]] QString day(const QString& text, const QDateTime& now, const QTimeZone& zone);

// The day heading of an instant, through its UTC text without a fraction, as the day separator shows it.
[[nodiscard]] QString dayHeading(const QDateTime& instant, const QDateTime& now, const QTimeZone& zone);

} // namespace ChatDatePresentation
