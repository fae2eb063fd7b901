#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// Internet date-time: "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or "±hh:mm".
// Stricter than Qt's parser: a missing zone, a space for "T" or an impossible date all fail.
// The result is in UTC with millisecond precision.
[[nodiscard]] std::optional<QDateTime> parseInternetDateTime(QStringView text);
