#include "ui/DefaultButton.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace DefaultButton {

namespace {

QAbstractButton* focusedButton(QWidget* sheet) {
    QWidget* focus = sheet->focusWidget();
    if (!focus || !focus->hasFocus() || !focus->isEnabled()) {
        return nullptr;
    }
    // Check boxes and radio buttons take Space, not Return: on them Return stays the sheet's.
    if (qobject_cast<QPushButton*>(focus) || qobject_cast<QToolButton*>(focus)) {
        return static_cast<QAbstractButton*>(focus);
    }
    return nullptr;
}

} // namespace

bool handleReturn(QWidget* sheet, QKeyEvent* event, QAbstractButton* defaultButton) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return false;
    }
    event->accept();
    if (QAbstractButton* focused = focusedButton(sheet)) {
        focused->click();
        return true;
    }
    if (defaultButton && defaultButton->isVisibleTo(sheet) && defaultButton->isEnabled()) {
        defaultButton->click();
    }
    return true;
}

} // namespace DefaultButton
