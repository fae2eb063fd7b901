/*
 * Supplies the application's colours, its two complete palettes and its fonts, with no state
 * besides a constant colour table. Role colours are looked up there by role and appearance, and
 * isDark reads the appearance off a palette's window colour. lightPalette and darkPalette pass
 * table entries and a few fixed greys to makePalette, so isDark recognises the palettes built
 * here. Text styles go through pixelSize and become point sizes for the primary screen.
 */
#include "ui/VelarinTheme.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

QColor srgb(qreal red, qreal green, qreal blue) {
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor shade(const QPalette& palette, QColor light, QColor dark) {
    return VelarinTheme::isDark(palette) ? dark : light;
}

// Shared by both palettes: what differs is only the grey ramp and the text colour.
QPalette makePalette(QColor window, QColor base, QColor alternateBase, QColor button, QColor text,
                     QColor border) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternateBase);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, VelarinTheme::withOpacity(text, 0.45));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    // Window must be set by now: isDark reads it from this half-built palette, and the role
    // colours below depend on the answer.
    const bool dark = VelarinTheme::isDark(palette);
    using VelarinTheme::Role;
    palette.setColor(QPalette::BrightText, VelarinTheme::color(Role::OnNode, dark));
    palette.setColor(QPalette::Highlight, VelarinTheme::color(Role::Selection, dark));
    palette.setColor(QPalette::HighlightedText, VelarinTheme::color(Role::OnSelection, dark));
    palette.setColor(QPalette::Link, VelarinTheme::color(Role::Link, dark));
    // The bevel shades scale from the button and border greys: the dark button's strongest
    // channel, 60, becomes 78, while the light button tops out at white.
    palette.setColor(QPalette::Light, button.lighter(130));
    palette.setColor(QPalette::Midlight, button.lighter(115));
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Dark, border.darker(130));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 110));
    // setColor without a group fills every group, so the Disabled colours must come after the
    // general ones or they would be overwritten.
    const QColor dimmed = VelarinTheme::withOpacity(text, 0.35);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     VelarinTheme::withOpacity(VelarinTheme::color(Role::Selection, dark), 0.5));
    return palette;
}

} // namespace

namespace VelarinTheme {

QColor color(Role role, bool dark) {
    struct Pair {
        QColor light;
        QColor dark;
    };
    // Measured against canvas (236 / 42), card (255 / 30) and selection: see the theme test.
    static const std::array<Pair, kRoleCount> table{{
        {QColor(29, 29, 31), QColor(236, 236, 240)},         // Text
        {QColor(80, 80, 86), QColor(184, 184, 190)},         // Secondary
        {QColor(88, 88, 94), QColor(176, 176, 182)},         // Tertiary
        {QColor(196, 235, 51), QColor(196, 235, 51)},        // Accent
        {QColor(19, 33, 28), QColor(19, 33, 28)},            // OnAccent
        {QColor(58, 90, 0), QColor(196, 235, 51)},           // AccentMark
        {QColor(222, 242, 160), QColor(40, 54, 8)},          // Selection
        {QColor(29, 29, 31), QColor(236, 236, 240)},         // OnSelection
        {QColor(176, 24, 24), QColor(255, 162, 156)},        // Negative
        {QColor(18, 104, 54), QColor(90, 210, 130)},         // Positive
        {QColor(140, 68, 0), QColor(255, 175, 70)},          // Warning
        {QColor(19, 33, 28), QColor(206, 214, 208)},         // Node
        {QColor(255, 255, 255), QColor(19, 33, 28)},         // OnNode
        {QColor(236, 236, 236), QColor(42, 42, 44)},         // Canvas
        {QColor(255, 255, 255), QColor(30, 30, 32)},         // Card
        {QColor(29, 29, 31, 31), QColor(236, 236, 240, 31)}, // Fill
        {QColor(58, 90, 0), QColor(196, 235, 51)},           // Focus
        {QColor(19, 33, 28), QColor(19, 33, 28)},            // Brand
        {QColor(255, 255, 255), QColor(255, 255, 255)},      // OnBrand
        {QColor(190, 198, 194), QColor(190, 198, 194)},      // OnBrandSecondary
        {QColor(0, 80, 176), QColor(125, 185, 255)},         // Link
    }};
    // Rows are found by the enum's number, so they must stay in the order of Role. A role added
    // without a row would still compile and give an invalid colour, because the array fills up
    // with default pairs.
    const Pair& pair = table[std::size_t(role)];
    return dark ? pair.dark : pair.light;
}

QColor color(Role role, const QPalette& palette) {
    return color(role, isDark(palette));
}

qreal contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Turns an sRGB channel into linear light. The weights below add up to 1, so white has
        // luminance 1 and black 0.
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // Larger over smaller makes the argument order irrelevant, and 0.05 keeps black from dividing
    // by zero: white on black gives 1.05 / 0.05 = 21. Alpha is ignored.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Rounds to 196, 235, 51, the same as the Accent row, but is held separately: changing one does
// not change the other.
QColor accent() {
    return srgb(0.77, 0.92, 0.20);
}

QColor forest() {
    return srgb(0.075, 0.13, 0.11);
}

QColor positive() {
    return srgb(0.18, 0.62, 0.38);
}

QColor negative() {
    return srgb(0.85, 0.25, 0.25);
}

// HSL lightness is the mean of the largest and smallest channel: the dark canvas 42, 42, 44 gives
// 43, the light one 236. A Canvas entry moved across 128 would make makePalette take its role
// colours from the other column.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor canvas(const QPalette& palette) {
    return palette.color(QPalette::Window);
}

QColor card(const QPalette& palette) {
    return palette.color(QPalette::Base);
}

QColor orange(const QPalette& palette) {
    return shade(palette, QColor(255, 149, 0), QColor(255, 159, 10));
}

QColor teal(const QPalette& palette) {
    return shade(palette, QColor(48, 176, 199), QColor(64, 200, 224));
}

QColor indigo(const QPalette& palette) {
    return shade(palette, QColor(88, 86, 214), QColor(94, 92, 230));
}

QColor pink(const QPalette& palette) {
    return shade(palette, QColor(255, 45, 85), QColor(255, 55, 95));
}

QColor brown(const QPalette& palette) {
    return shade(palette, QColor(162, 132, 94), QColor(172, 142, 104));
}

QColor green(const QPalette& palette) {
    return shade(palette, QColor(52, 199, 89), QColor(48, 209, 88));
}

QColor secondary(const QPalette& palette) {
    return color(Role::Secondary, palette);
}

// Fill is translucent, with alpha 31 of 255 or about 12 percent, so the shade seen depends on what
// lies beneath it.
QColor quaternary(const QPalette& palette) {
    return color(Role::Fill, palette);
}

std::array<QColor, kAvatarColorCount> avatars(const QPalette& palette) {
    return {orange(palette), teal(palette), indigo(palette), pink(palette), brown(palette)};
}

// Works on its own copy, so the caller's colour is untouched. A translucent colour gets fainter
// still: alpha 31 at 0.5 ends near 15.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette lightPalette() {
    return makePalette(color(Role::Canvas, false), color(Role::Card, false), QColor(245, 245, 245),
                       QColor(246, 246, 246), color(Role::Text, false), QColor(196, 196, 196));
}

QPalette darkPalette() {
    return makePalette(color(Role::Canvas, true), color(Role::Card, true), QColor(36, 36, 38),
                       QColor(58, 58, 60), color(Role::Text, true), QColor(80, 80, 84));
}

qreal pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::LargeTitle:
        return 26;
    case TextStyle::Title:
        return 22;
    case TextStyle::Title2:
        return 17;
    case TextStyle::Title3:
        return 15;
    case TextStyle::Headline:
    case TextStyle::Body:
        return 13;
    case TextStyle::Callout:
        return 12;
    case TextStyle::Caption:
        return 11;
    case TextStyle::Caption2:
        return 10;
    }
    // Reached only by a number outside the enum. With no default label, the compiler can warn when
    // a new style lacks a case.
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight, const QFont& base) {
    return fontOfPixelSize(pixelSize(style), weight, base);
}

QFont fontOfPixelSize(qreal pixels, QFont::Weight weight, const QFont& base) {
    // Point sizes are fractional; convert through the screen's logical resolution, which is what
    // widgets lay text out with.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen 96 dpi is assumed, where 13 pixels become 9.75 points. The conversion
    // happens once, so a font already made does not follow a later change of resolution.
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont result = base;
    result.setPointSizeF(pixels * 72.0 / dpi);
    result.setWeight(weight);
    return result;
}

} // namespace VelarinTheme
