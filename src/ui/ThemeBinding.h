#pragma once

#include "ui/VelarinTheme.h"

#include <QLatin1StringView>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;

// Colours a widget by theme role and keeps it so: whatever is set here is set again, from the
// role, whenever the application's palette changes, so an appearance switch reaches widgets that
// were built under the other one (a colour copied into a widget's palette would stay stale).
namespace ThemeBinding {

// Runs `apply` now and after every application palette change, for as long as `widget` lives.
void follow(QWidget* widget, std::function<void()> apply);

// The widget's text (WindowText, ButtonText and Text) in `role`.
void foreground(QWidget* widget, VelarinTheme::Role role);

// The widget's Window colour in `role` (for widgets that fill their background).
void background(QWidget* widget, VelarinTheme::Role role);

// A symbol drawn in `role` at `side` logical pixels, as the label's pixmap.
void symbol(QLabel* label, QLatin1StringView name, VelarinTheme::Role role, int side);

// A symbol drawn in `role`, as the button's icon.
void symbol(QAbstractButton* button, QLatin1StringView name, VelarinTheme::Role role);

// Whether the application's palette is the dark one now.
[[nodiscard]] bool isDark();

} // namespace ThemeBinding
