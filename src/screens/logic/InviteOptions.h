#pragma once

#include <QString>
#include <QUrl>

// The invitation sheet's hours and what it offers to do with a link.
namespace InviteOptions {

inline constexpr int kMinHours = 1;
inline constexpr int kMaxHours = 168;
inline constexpr int kDefaultHours = 24;

[[nodiscard]] int clampedHours(int hours);
// "Ссылка действует <hours> ч"
[[nodiscard]] QString hoursLabel(int hours);

// The link as text, as the service sent it (encoded).
[[nodiscard]] QString linkText(const QUrl& link);
// The link comes from the service: only https is handed to the system's URL opener, so an odd
// scheme in an answer can never start another program.
[[nodiscard]] bool canOpenInBrowser(const QUrl& link);

} // namespace InviteOptions
