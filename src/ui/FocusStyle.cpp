#include "ui/FocusStyle.h"

#include "ui/DeferredIcon.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Only a focus the keyboard moved shows, as Fusion does: a click does not ring a field.
bool showsFocus(const QStyleOption* option) {
    return option->state.testFlag(QStyle::State_HasFocus) &&
           option->state.testFlag(QStyle::State_KeyboardFocusChange);
}

void drawRing(const QStyleOption* option, QPainter* painter, const QRect& rect) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(
        QPen(VelarinTheme::color(VelarinTheme::Role::Focus, option->palette), FocusStyle::kRingWidth));
    const qreal inset = FocusStyle::kRingWidth / 2.0;
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), FocusStyle::kRingRadius,
                             FocusStyle::kRingRadius);
    painter->restore();
}

} // namespace

FocusStyle::FocusStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
    case PE_FrameFocusRect:
        // Check and radio buttons, tool buttons and item views ask for this around what has the focus;
        // Fusion's own is a faint tint of the highlight.
        if (option->state.testFlag(State_KeyboardFocusChange)) {
            drawRing(option, painter, option->rect);
        }
        return;
    case PE_FrameLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (showsFocus(option)) {
            drawRing(option, painter, option->rect);
        }
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Fusion marks a focused push button only by tinting its outline with the highlight. A button's
    // focus shows however it came there: Space presses that button, so the ring says which one.
    if (element == CE_PushButton && option->state.testFlag(State_HasFocus)) {
        drawRing(option, painter, option->rect);
    }
}

void FocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox && showsFocus(option)) {
        drawRing(option, painter, option->rect);
    }
}

QIcon FocusStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                               const QWidget* widget) const {
    // An option lives on its caller's stack and cannot wait; the icons widgets ask for as they are
    // built (the menu bar's overflow button) come without one.
    if (option) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    return DeferredIcon::make(
        [style = QPointer<const FocusStyle>(this), standardIcon, owner = QPointer<const QWidget>(widget)] {
            // The application may have changed its style meanwhile; the current one answers then.
            const QStyle* answering =
                style ? static_cast<const QStyle*>(style->baseStyle()) : QApplication::style();
            return answering->standardIcon(standardIcon, nullptr, owner.data());
        });
}
