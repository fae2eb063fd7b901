/*
 * Gives a sheet one button for Return and chooses where its focus starts. Setting a default marks
 * it through Qt's own flag and leaves an event filter on the sheet for later shows; the flag is
 * read back at each Return, so a button disabled in between is not pressed. The sheet's owner must
 * route key events to handleReturn(), as nothing here intercepts them.
 */
#include "ui/DefaultButton.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace DefaultButton {

namespace {

// The sheet must itself be a window: for an embedded widget, window() names the enclosing one and
// the list comes back empty.
QList<QPushButton*> buttonsOf(const QWidget* sheet) {
    QList<QPushButton*> buttons;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        // A window of its own inside the sheet (a menu, a nested dialog) keeps its own buttons.
        if (button->window() == sheet) {
            buttons.append(button);
        }
    }
    return buttons;
}

bool isField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

bool canTakeFocus(const QWidget* widget, const QWidget* sheet) {
    return widget->isEnabled() && widget->isVisibleTo(sheet) && (widget->focusPolicy() & Qt::TabFocus) &&
           widget->window() == sheet;
}

// The chain is circular, so coming back to the sheet means no usable field was found.
void placeFocus(QWidget* sheet, QPushButton* first) {
    // In the order the Tab key visits them, from the sheet itself.
    for (QWidget* next = sheet->nextInFocusChain(); next && next != sheet; next = next->nextInFocusChain()) {
        if (isField(next) && canTakeFocus(next, sheet)) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (first && canTakeFocus(first, sheet)) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

// Places the focus each time its sheet is shown.
class FocusPlacer final : public QObject {
public:
    static constexpr const char* kName = "velarinFocusPlacer";

    explicit FocusPlacer(QWidget* sheet)
        : QObject(sheet) {
        setObjectName(QLatin1StringView(kName));
        sheet->installEventFilter(this);
    }

    // Becomes null when the button is deleted, and then only a field can receive the focus.
    QPointer<QPushButton> first;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Show) {
            placeFocus(static_cast<QWidget*>(watched), first);
        }
        return false;
    }
};

} // namespace

// Can be called again to change the roles: the placer is found by name and reused, so one filter
// stays installed. A null button clears the default flag on the sheet's buttons. Buttons added
// later keep their own settings until the next call.
void set(QWidget* sheet, QPushButton* button, QPushButton* first) {
    for (QPushButton* each : buttonsOf(sheet)) {
        each->setAutoDefault(false);
        each->setDefault(each == button);
    }
    auto* placer = static_cast<FocusPlacer*>(
        sheet->findChild<QObject*>(QLatin1StringView(FocusPlacer::kName), Qt::FindDirectChildrenOnly));
    if (!placer) {
        placer = new FocusPlacer(sheet);
    }
    placer->first = first ? first : button;
}

QPushButton* target(const QWidget* sheet) {
    for (QPushButton* button : buttonsOf(sheet)) {
        if (button->isDefault()) {
            // A hidden or disabled default ends the search with none; no other button steps in.
            return button->isVisibleTo(sheet) && button->isEnabled() ? button : nullptr;
        }
    }
    return nullptr;
}

bool handleReturn(QWidget* sheet, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return false;
    }
    event->accept();
    if (QPushButton* button = target(sheet)) {
        button->click();
    }
    return true;
}

} // namespace DefaultButton
