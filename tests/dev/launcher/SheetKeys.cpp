/*
 * Audits how one dialog answers the keyboard, in the order the steps depend on. The window is
 * brought to the front, the stop's name is looked up in a table of expected default titles, and
 * the visible push buttons are searched for the actual default. The focus is read as the sheet
 * opened, and only then is it moved from button to button, comparing a picture without focus to
 * one with it. The opening focus is put back at the end, because the walk goes on to inspect the
 * same window.
 */
#include "SheetKeys.h"

#include "core/PlatformWording.h"
#include "ui/DefaultButton.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <optional>

namespace SheetKeys {

namespace {

using namespace Qt::StringLiterals;

// An empty title is an expectation too, not a skipped check: a default button found on such a
// sheet is reported.
struct Expectation {
    const char* stop; // the stop's name, or the start of it
    // The title of the default button; none where the action cannot be taken back, or the sheet
    // has nothing to confirm.
    std::optional<QString> defaultTitle;
};

// Every sheet and page the walk opens.
const QList<Expectation>& expectations() {
    // Built on the first call and kept for the program's life, so the row pointers expectationFor
    // hands out stay valid.
    static const QList<Expectation> table{
        {"registration", u"Создать с passkey"_s},
        {"confirmation-sign-in", u"Подтвердить"_s},
        {"confirmation-action", u"Подтвердить"_s},
        {"sheet-invite", u"Создать ссылку"_s},
        {"sheet-rename-credential", PlatformWording::text(PlatformWording::Phrase::RenameSave)},
        {"sheet-logout", std::nullopt},
        {"sheet-accept-invitation", u"Принять"_s},
        {"sheet-compose", u"Подписать и отправить"_s},
        // The walk's request is an incoming one: its first decision approves.
        {"dialog-decision", u"Подтвердить"_s},
        {"sheet-add-friend", u"Отправить запрос"_s},
        {"sheet-alias", u"Сохранить"_s},
        // The walk's chat decision rejects.
        {"dialog-chat-decision", std::nullopt},
        {"sheet-materials-", std::nullopt},
        {"sheet-chat-image-preview", std::nullopt},
        {"sheet-pairing-approval", u"Подтвердить устройство"_s},
        {"sheet-pairing-comparison", u"Разрешить"_s},
    };
    return table;
}

const Expectation* expectationFor(const QString& name) {
    for (const Expectation& row : expectations()) {
        // The first row that is a prefix of the name wins, so "sheet-materials-" serves every stop
        // beginning that way. A row whose name extends another's would have to stand before it.
        if (name.startsWith(QLatin1StringView(row.stop))) {
            return &row;
        }
    }
    return nullptr;
}

QList<QPushButton*> buttonsOf(QWidget* window) {
    QList<QPushButton*> buttons;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // findChildren also descends into child windows; comparing window() keeps a nested
        // dialog's buttons out of this sheet's result.
        if (button->window() == window && button->isVisible()) {
            buttons.append(button);
        }
    }
    return buttons;
}

bool isField(const QWidget* widget) {
    // QPlainTextEdit does not derive from QTextEdit, so both are named.
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

QImage around(QWidget* window, QWidget* button) {
    // The margin of 4 catches a ring drawn outside the button, and the intersection keeps the area
    // inside the window. A button at x 2, 80 wide, gives -2 to 85, clipped to 0 to 85.
    const QRect area =
        QRect(button->mapTo(window, QPoint()), button->size()).adjusted(-4, -4, 4, 4) & window->rect();
    return window->grab(area).toImage();
}

} // namespace

QStringList inspect(QWidget* window, const QString& name) {
    // The stop's widget may be a page inside the dialog, while the default button and the focus
    // belong to the top-level window.
    window = window->window();
    if (!qobject_cast<QDialog*>(window)) {
        return {};
    }
    window->activateWindow();
    // Activation is asynchronous, and hasFocus() below is true only in the active window.
    static_cast<void>(QTest::qWaitForWindowActive(window));
    QStringList problems;
    const Expectation* expected = expectationFor(name);
    if (!expected) {
        return {u"a sheet without an expected default button: add it to the table"_s};
    }
    QPushButton* defaultButton = nullptr;
    for (QPushButton* button : buttonsOf(window)) {
        if (button->isDefault()) {
            if (defaultButton) {
                problems << u"two default buttons: \"%1\" and \"%2\""_s.arg(defaultButton->text(),
                                                                            button->text());
            }
            defaultButton = button;
        }
        if (button->autoDefault()) {
            problems << u"\"%1\" takes Return while it has the focus"_s.arg(button->text());
        }
    }
    const QString shown = defaultButton ? defaultButton->text() : u"(none)"_s;
    // Both sides use "(none)" for absence, so a sheet that expects no default passes exactly when
    // none is found.
    if (shown != expected->defaultTitle.value_or(u"(none)"_s)) {
        problems << u"the default button is %1, not %2"_s.arg(shown,
                                                              expected->defaultTitle.value_or(u"(none)"_s));
    }
    if (defaultButton && defaultButton->isEnabled() && DefaultButton::target(window) != defaultButton) {
        problems << u"Return would not press the default button \"%1\""_s.arg(shown);
    }

    // The focus as the sheet opened: a field, or the default button when there is one.
    QWidget* focus = window->focusWidget();
    // A focused field is accepted even where a default exists. Without an enabled default, any
    // opening focus passes.
    if (defaultButton && defaultButton->isEnabled() && !(focus && isField(focus)) && focus != defaultButton) {
        problems << u"the focus opens on %1, not on the default button"_s.arg(
            focus ? QString::fromLatin1(focus->metaObject()->className()) : u"nothing"_s);
    }

    // A focused button shows its ring without the keyboard having moved the focus there.
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    for (QPushButton* button : buttonsOf(window)) {
        // ClickFocus alone lacks the TabFocus bit, so such a button is skipped; StrongFocus
        // contains it.
        if (!button->isEnabled() || !(button->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        // The button may hold the focus already, as the default often does; without this both
        // pictures would show it focused.
        button->clearFocus();
        const QImage without = around(window, button);
        button->setFocus(Qt::OtherFocusReason);
        if (!button->hasFocus()) {
            continue;
        }
        // Cleared again after the focus moved, so the second picture differs from the first by the
        // focus alone.
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        const QImage with = around(window, button);
        if (with == without) {
            problems << u"no ring on the focused \"%1\""_s.arg(button->text());
        }
    }
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    }
    return problems;
}

} // namespace SheetKeys
