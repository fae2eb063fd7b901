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

// What a colour is for. Each role has one value per appearance, chosen so that every text role
// reaches 4.5:1 on the canvas, the card and the selection, and every symbol role 3:1.
enum class Role {
    Text,        // body text and titles
    Secondary,   // explanations, names under titles
    Tertiary,    // dates and other least important lines
    Accent,      // accent fills (primary buttons, the own graph node, the chosen segment)
    OnAccent,    // text and symbols on an accent fill
    AccentMark,  // the accent used as a symbol or text colour on the canvas
    Selection,   // the background of a selected row
    OnSelection, // text on a selected row
    Negative,    // errors and destructive actions
    Positive,    // success
    Warning,     // pending states
    Node,        // graph nodes of other people
    OnNode,      // their initials
    Canvas,      // window background
    Card,        // card background
    Fill,        // a faint fill over the canvas (hover, fields, chips)
    Focus,       // the keyboard focus ring
    Brand,       // the brand panel's fill, the same in both appearances
    OnBrand,     // its text
    OnBrandSecondary,
    Link,
};
inline constexpr int kRoleCount = int(Role::Link) + 1;

// The colour of `role` in the dark or light appearance.
[[nodiscard]] QColor color(Role role, bool dark);
// The colour of `role` in the appearance `palette` belongs to.
[[nodiscard]] QColor color(Role role, const QPalette& palette);

// WCAG contrast ratio of two opaque colours (1 to 21).
[[nodiscard]] qreal contrast(const QColor& a, const QColor& b);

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
