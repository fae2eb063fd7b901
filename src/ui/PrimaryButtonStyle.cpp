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
        widget->setFont(
            VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, widget->font()));
    }
}

void PrimaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(button->rect), kCornerRadius, kCornerRadius);
    painter->fillPath(background, fill(button->state.testFlag(State_Sunken)));

    QRect label =
        button->rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    if (!button->icon.isNull()) {
        const QSize iconSize = button->iconSize;
        const int textWidth = button->fontMetrics.horizontalAdvance(button->text);
        const int spacing = button->text.isEmpty() ? 0 : 6;
        const int left = label.center().x() - (iconSize.width() + spacing + textWidth) / 2;
        const QRect iconBox(left, label.center().y() - iconSize.height() / 2, iconSize.width(),
                            iconSize.height());
        button->icon.paint(painter, iconBox);
        label.setLeft(iconBox.right() + 1 + spacing);
        label.setWidth(textWidth);
    }
    painter->setPen(VelarinTheme::forest());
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
