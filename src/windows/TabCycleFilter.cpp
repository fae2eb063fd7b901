/*
 * Recognises the tab-cycling keys in events on their way to one window and turns a press into a
 * trigger of the matching action. The key combination is tested first, then whether the receiver
 * belongs to the window; anything else passes through untouched.
 */
#include "windows/TabCycleFilter.h"

#include <QAction>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

TabCycleFilter::Direction TabCycleFilter::direction(int key, Qt::KeyboardModifiers modifiers) {
    // Other flags, such as the keypad's, are masked out so they cannot spoil the exact comparisons
    // below; Ctrl+Alt+Tab still gives None.
    const Qt::KeyboardModifiers relevant =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Tab && relevant == Qt::ControlModifier) {
        return Direction::Next;
    }
    if ((key == Qt::Key_Backtab || key == Qt::Key_Tab) &&
        relevant == (Qt::ControlModifier | Qt::ShiftModifier)) {
        return Direction::Previous;
    }
    return Direction::None;
}

TabCycleFilter::TabCycleFilter(QWidget* window, QAction* next, QAction* previous, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_next(next)
    , m_previous(previous) {}

bool TabCycleFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const Direction moving = direction(key->key(), key->modifiers());
    if (moving == Direction::None || !belongsToWindow(watched)) {
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        // Claimed here so no shortcut or widget gets it; the key press that follows does the move.
        event->accept();
        return true;
    }
    // A release, or a press whose action is disabled or gone, moves nothing but is still
    // swallowed, so no widget sees half a keystroke.
    if (type == QEvent::KeyPress) {
        QAction* action = moving == Direction::Next ? m_next.data() : m_previous.data();
        if (action && action->isEnabled()) {
            action->trigger();
        }
    }
    return true;
}

bool TabCycleFilter::belongsToWindow(QObject* watched) const {
    if (!m_window) {
        return false;
    }
    if (const auto* widget = qobject_cast<QWidget*>(watched)) {
        // A dialog is its own top-level widget, so its keys are left alone.
        return widget->window() == m_window;
    }
    // Key events reach the native window before its widgets.
    if (const auto* window = qobject_cast<QWindow*>(watched)) {
        return window == m_window->windowHandle();
    }
    return false;
}
