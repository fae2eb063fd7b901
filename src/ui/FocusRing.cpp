#include "ui/FocusRing.h"

#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QPainter>

FocusRing* FocusRing::attach(QWidget* control) {
    return new FocusRing(control);
}

FocusRing::FocusRing(QWidget* control)
    : QWidget(control) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    setGeometry(control->rect());
    hide();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Only a focus the keyboard can see: a click on a card does not ring it.
            setVisible(parentWidget()->hasFocus());
            raise();
            break;
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            break;
        default:
            break;
        }
    }
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(VelarinTheme::color(VelarinTheme::Role::Focus, palette()), kWidth);
    painter.setPen(pen);
    const qreal inset = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
}
