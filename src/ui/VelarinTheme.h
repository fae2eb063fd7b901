#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <array>

class QWidget;

// The application's colours. Fixed colours are plain constants; the adaptive ones (window and
// control backgrounds, the named system colours, the dimmed foreground shades) are read from the
// palette they are drawn on, so one widget tree follows the light or dark appearance it is given.
namespace VelarinTheme {

// The brand colours: the same in both appearances.
[[nodiscard]] QColor accent();
[[nodiscard]] QColor forest();
[[nodiscard]] QColor positive();
[[nodiscard]] QColor negative();

// Whether the palette is a dark one (its window colour is dark).
[[nodiscard]] bool isDark(const QPalette& palette);

// Window and control backgrounds of the palette.
[[nodiscard]] QColor canvas(const QPalette& palette);
[[nodiscard]] QColor card(const QPalette& palette);

// The named system colours, in their light or dark shade.
[[nodiscard]] QColor orange(const QPalette& palette);
[[nodiscard]] QColor teal(const QPalette& palette);
[[nodiscard]] QColor indigo(const QPalette& palette);
[[nodiscard]] QColor pink(const QPalette& palette);
[[nodiscard]] QColor brown(const QPalette& palette);
[[nodiscard]] QColor green(const QPalette& palette);

// Foreground shades: the text colour at decreasing strength.
[[nodiscard]] QColor secondary(const QPalette& palette);
[[nodiscard]] QColor quaternary(const QPalette& palette);

// The avatar discs, in the order that decides every person's colour: orange, teal, indigo, pink,
// brown. The order must never change, or people change colour after an update.
inline constexpr int kAvatarColorCount = 5;
[[nodiscard]] std::array<QColor, kAvatarColorCount> avatars(const QPalette& palette);

// `color` with its alpha multiplied by `opacity`.
[[nodiscard]] QColor withOpacity(QColor color, qreal opacity);

// The two explicit appearances, for the Fusion style. Both carry the accent as highlight.
[[nodiscard]] QPalette lightPalette();
[[nodiscard]] QPalette darkPalette();

// Text styles. Sizes are logical pixels, which is what the layout measures in.
enum class TextStyle { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Caption, Caption2 };
[[nodiscard]] qreal pixelSize(TextStyle style);
[[nodiscard]] QFont font(TextStyle style, QFont::Weight weight, const QFont& base = QFont());
// A font of a fractional pixel size (QFont::setPixelSize only takes whole pixels).
[[nodiscard]] QFont fontOfPixelSize(qreal pixels, QFont::Weight weight, const QFont& base = QFont());

} // namespace VelarinTheme
