/*
 * Draws push buttons as filled rounded rectangles with their own icon and label, and leaves other
 * control elements to the base style. apply() gives a button the shared style object; Qt then
 * calls polish() to prepare the button, sizeFromContents() for its size and drawControl() to paint
 * it. The padding constants serve both the size and the label's rectangle, so the two stay in
 * step.
 */
#include "ui/PrimaryButtonStyle.h"

#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionButton>

PrimaryButtonStyle::PrimaryButtonStyle() = default;

void PrimaryButtonStyle::apply(QAbstractButton* button) {
    // Owned by the application, so it outlives every button that uses it.
    static QPointer<PrimaryButtonStyle> shared;
    // QPointer turns null when the application deletes the style, so a later call creates a new
    // one instead of using a dangling pointer. QWidget::setStyle() takes no ownership, hence the
    // parent.
    if (!shared) {
        shared = new PrimaryButtonStyle();
        shared->setParent(qApp);
    }
    button->setStyle(shared);
}

QColor PrimaryButtonStyle::fill(bool pressed) {
    return VelarinTheme::withOpacity(VelarinTheme::accent(), pressed ? kPressedOpacity : 1.0);
}

void PrimaryButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton*>(widget)) {
        // Hover is only delivered (and State_MouseOver only set) to widgets that ask for it.
        widget->setAttribute(Qt::WA_Hover);
        widget->setFont(
            VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, widget->font()));
    }
}

void PrimaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    // The cast gives null for a missing option or one of another type, and such calls go to the
    // base style.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(button->rect), kCornerRadius, kCornerRadius);
    const bool enabled = button->state.testFlag(State_Enabled);
    const bool dark = VelarinTheme::isDark(button->palette);
    QColor fillColor = enabled ? fill(button->state.testFlag(State_Sunken))
                               : VelarinTheme::color(VelarinTheme::Role::Fill, dark);
    // A held button is also under the pointer, so State_Sunken is excluded to keep the pressed
    // look free of the hover effect. A factor of 108 makes the colour 8 % brighter.
    if (enabled && button->state.testFlag(State_MouseOver) && !button->state.testFlag(State_Sunken)) {
        fillColor = fillColor.lighter(kHoverLighter);
    }
    painter->fillPath(background, fillColor);
    if (button->state.testFlag(State_HasFocus)) {
        // The ring sits inside the button, so it needs no room the layout did not give; drawn on
        // the fill, it takes the fill's own text colour to stand out in either appearance.
        QPen ring(enabled ? VelarinTheme::color(VelarinTheme::Role::OnAccent, dark)
                          : VelarinTheme::color(VelarinTheme::Role::Focus, dark),
                  kFocusRingWidth);
        painter->setPen(ring);
        // A pen is centred on its path, so the path moves in by half the width: a ring of 2 is
        // inset by 1, and its corner radius drops from 10 to 9 to stay parallel to the edge.
        const qreal inset = kFocusRingWidth / 2.0;
        painter->drawRoundedRect(QRectF(button->rect).adjusted(inset, inset, -inset, -inset),
                                 kCornerRadius - inset, kCornerRadius - inset);
    }

    QRect label =
        button->rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    if (!button->icon.isNull()) {
        const QSize iconSize = button->iconSize;
        const int textWidth = button->fontMetrics.horizontalAdvance(button->text);
        const int spacing = button->text.isEmpty() ? 0 : 6;
        // Icon, gap and text are centred as one group: 16 + 6 + 78 makes 100, so the icon starts
        // 50 to the left of the centre.
        const int left = label.center().x() - (iconSize.width() + spacing + textWidth) / 2;
        const QRect iconBox(left, label.center().y() - iconSize.height() / 2, iconSize.width(),
                            iconSize.height());
        button->icon.paint(painter, iconBox, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last column inside the box, so 1 is added to reach the first one
        // after it.
        label.setLeft(iconBox.right() + 1 + spacing);
        label.setWidth(textWidth);
    }
    painter->setPen(enabled ? VelarinTheme::color(VelarinTheme::Role::OnAccent, dark)
                            : VelarinTheme::color(VelarinTheme::Role::Tertiary, dark));
    painter->setFont(widget ? widget->font() : painter->font());
    painter->drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, button->text);
    painter->restore();
}

QSize PrimaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                           const QSize& contentsSize, const QWidget* widget) const {
    if (type != CT_PushButton) {
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }
    return contentsSize + QSize(2 * kHorizontalPadding, 2 * kVerticalPadding);
}
