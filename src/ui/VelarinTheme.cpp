#include "ui/VelarinTheme.h"

#include <QGuiApplication>
#include <QScreen>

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
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, VelarinTheme::accent());
    palette.setColor(QPalette::HighlightedText, VelarinTheme::forest());
    palette.setColor(QPalette::Link,
                     VelarinTheme::isDark(palette) ? QColor(100, 170, 255) : QColor(0, 100, 210));
    palette.setColor(QPalette::Light, button.lighter(130));
    palette.setColor(QPalette::Midlight, button.lighter(115));
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Dark, border.darker(130));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 110));
    const QColor dimmed = VelarinTheme::withOpacity(text, 0.35);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     VelarinTheme::withOpacity(VelarinTheme::accent(), 0.5));
    return palette;
}

} // namespace

namespace VelarinTheme {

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
    return withOpacity(palette.color(QPalette::WindowText), 0.55);
}

QColor quaternary(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), 0.12);
}

std::array<QColor, kAvatarColorCount> avatars(const QPalette& palette) {
    return {orange(palette), teal(palette), indigo(palette), pink(palette), brown(palette)};
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette lightPalette() {
    return makePalette(QColor(236, 236, 236), QColor(255, 255, 255), QColor(245, 245, 245),
                       QColor(246, 246, 246), QColor(29, 29, 31), QColor(196, 196, 196));
}

QPalette darkPalette() {
    return makePalette(QColor(42, 42, 44), QColor(30, 30, 32), QColor(36, 36, 38), QColor(58, 58, 60),
                       QColor(236, 236, 240), QColor(80, 80, 84));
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
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight, const QFont& base) {
    return fontOfPixelSize(pixelSize(style), weight, base);
}

QFont fontOfPixelSize(qreal pixels, QFont::Weight weight, const QFont& base) {
    // Point sizes are fractional; convert through the screen's logical resolution, which is what
    // widgets lay text out with.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont result = base;
    result.setPointSizeF(pixels * 72.0 / dpi);
    result.setWeight(weight);
    return result;
}

} // namespace VelarinTheme
