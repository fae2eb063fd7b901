#pragma once

#include <QStringList>

class QWidget;

// Checks one shown window the way a user's eye would: every text readable on what is really drawn
// under it, no text cut without an ellipsis, a visible sign on every control that takes the
// keyboard focus, and no colour set on a widget (nor one-colour symbol drawn) that the current
// appearance's theme does not have.
namespace ScreenAudit {

inline constexpr double kTextFloor = 4.5;
inline constexpr double kLargeTextFloor = 3.0;

// One line per problem found in `window` (empty when it passes), each naming the widget.
[[nodiscard]] QStringList inspect(QWidget* window, bool dark);

// One line per control or text of `cover`'s window, outside `cover`, whose shown part `cover` lies
// over (a click there would land on `cover`, the text would be hidden under it).
[[nodiscard]] QStringList covered(const QWidget* cover);

} // namespace ScreenAudit
