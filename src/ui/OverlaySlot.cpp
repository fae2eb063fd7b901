/*
 * Keeps room in a layout for a floating widget. reserve() stores the two sizes that the size hints
 * return, the layout then gives the slot its geometry, and announce() passes a move, resize, show
 * or hide up the chain of parents.
 */
#include "ui/OverlaySlot.h"

#include <QCoreApplication>

OverlaySlot::OverlaySlot(const QString& name, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QEvent::Type OverlaySlot::changedEvent() {
    // Registered on the first call and kept: a second registration would give another number, and
    // watchers comparing types would miss the event.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void OverlaySlot::reserve(QSize minimum, QSize preferred) {
    // Negative sizes become 0 and the preferred size is raised to the minimum: 100x40 with a
    // preferred 80x50 gives 100x50.
    minimum = minimum.expandedTo({0, 0});
    preferred = preferred.expandedTo(minimum);
    if (minimum == m_minimum && preferred == m_preferred) {
        return;
    }
    m_minimum = minimum;
    m_preferred = preferred;
    updateGeometry();
}

void OverlaySlot::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    announce();
}

void OverlaySlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    announce();
}

void OverlaySlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    announce();
}

void OverlaySlot::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    announce();
}

void OverlaySlot::announce() {
    // Sent, not posted: the floating widget moves in the same turn as the slot.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        QEvent changed(changedEvent());
        QCoreApplication::sendEvent(ancestor, &changed);
    }
}
