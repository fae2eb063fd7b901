#include "ui/FocusRing.h"

#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QPainter>

FocusRing* FocusRing::attach(QWidget* control) {
    return new FocusRing(control);
}

FocusRing::FocusRing(QWidget* control)
    : QWidget(control->parentWidget() ? control->parentWidget() : control)
    , m_control(control) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    // A sibling is not taken along by its control's end.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    hide();
    follow();
}

void FocusRing::follow() {
    if (!m_control) {
        return;
    }
    const int outset = kGap + kWidth;
    if (parentWidget() == m_control) {
        // A control that is a window of its own: the ring stays inside it.
        setGeometry(m_control->rect());
    } else {
        // Kept to the parent: at an edge the parent has no room past, the ring runs along that edge.
        setGeometry(m_control->geometry().adjusted(-outset, -outset, outset, outset) &
                    parentWidget()->rect());
    }
    const bool shown = m_control->hasFocus() && m_control->isVisible();
    setVisible(shown);
    if (shown) {
        raise();
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_control) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            follow();
            break;
        case QEvent::ParentChange:
            setParent(m_control->parentWidget() ? m_control->parentWidget() : m_control.data());
            follow();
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
