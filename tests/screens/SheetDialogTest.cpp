/*
 * Checks which button of a sheet a key press reaches, depending on where the focus is. Each case
 * gets a fresh sheet, sets the state of its primary button, shows it, focuses one widget, sends
 * one key there and counts the signals that follow. Return and keypad Enter go to the primary
 * button as long as it is enabled and shown, but a multi-line field keeps Return for itself. Space
 * presses the focused button.
 */
#include "screens/SheetDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;

// Where the keyboard focus is when the key comes, and what the key must do there.
enum class Focus { LineField, MultiLineField, CheckBox, DismissButton, ContentButton };
// Nothing means that no button is pressed; the focused widget may still use the key, as the
// multi-line field does.
enum class Pressed { Nothing, Primary, Dismiss, ContentButton };

struct ReturnCase {
    const char* name;
    Focus focus;
    Qt::Key key;
    bool primaryEnabled;
    bool primaryShown;
    Pressed pressed;
};

// googletest finds this function through the namespace of ReturnCase, so it must stay beside the
// type. A failure then names the case and does not dump its bytes.
void PrintTo(const ReturnCase& row, std::ostream* out) {
    *out << row.name;
}

// A sheet with a line field, a multi-line field, a check box, a button of its own content and the
// two bottom buttons.
class SheetDialogReturnTest : public ::testing::TestWithParam<ReturnCase> {
protected:
    SheetDialogReturnTest() {
        line = new QLineEdit(&sheet);
        multiLine = new QPlainTextEdit(&sheet);
        check = new QCheckBox(u"Флажок"_s, &sheet);
        contentButton = new QPushButton(u"Скопировать"_s, &sheet);
        // Qt makes buttons in a dialog auto-default, and such a button becomes the default while
        // it has the focus. Return would then press this one and not the primary.
        contentButton->setAutoDefault(false);
        // The casts give the list a single element type, which a braced list in a range-based for
        // needs.
        for (QWidget* widget : {static_cast<QWidget*>(line), static_cast<QWidget*>(multiLine),
                                static_cast<QWidget*>(check), static_cast<QWidget*>(contentButton)}) {
            sheet.content()->addWidget(widget);
        }
        sheet.setDismissButton(u"Отмена"_s);
        sheet.setPrimaryButton(u"Готово"_s);
    }

    QWidget* focusTarget(Focus focus) const {
        switch (focus) {
        case Focus::LineField:
            return line;
        case Focus::MultiLineField:
            return multiLine;
        case Focus::CheckBox:
            return check;
        case Focus::DismissButton:
            return sheet.dismissButton();
        case Focus::ContentButton:
            return contentButton;
        }
        // Reached only with a value outside the enumerators above.
        return nullptr;
    }

    // Parent of the widgets below, so it deletes them and the raw pointers own nothing.
    SheetDialog sheet{u"Лист"_s, 420};
    QLineEdit* line = nullptr;
    QPlainTextEdit* multiLine = nullptr;
    QCheckBox* check = nullptr;
    QPushButton* contentButton = nullptr;
};

TEST_P(SheetDialogReturnTest, KeyPressesTheEnabledPrimaryWhereverTheFocusIs) {
    const ReturnCase& c = GetParam();
    sheet.primaryButton()->setEnabled(c.primaryEnabled);
    sheet.primaryButton()->setVisible(c.primaryShown);
    sheet.show();
    sheet.activateWindow();
    // A widget has the keyboard focus only in the active window, so without this wait the
    // hasFocus() check below could fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QWidget* target = focusTarget(c.focus);
    target->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(target->hasFocus());

    // The spies start after the focus has been set, so they count only what the key causes.
    QSignalSpy primary(sheet.primaryButton(), &QPushButton::clicked);
    QSignalSpy content(contentButton, &QPushButton::clicked);
    // The dismiss button is observed through its effect, the rejected signal of the dialog.
    QSignalSpy rejected(&sheet, &QDialog::rejected);
    QSignalSpy toggled(check, &QCheckBox::toggled);
    // An empty field already has one block, so Return in it takes the count from 1 to 2.
    const int linesBefore = multiLine->blockCount();
    QTest::keyClick(target, c.key);

    // All three counts are checked in each case, so a key that pressed the right button and
    // another one as well would fail.
    EXPECT_EQ(primary.count(), c.pressed == Pressed::Primary ? 1 : 0);
    EXPECT_EQ(content.count(), c.pressed == Pressed::ContentButton ? 1 : 0);
    EXPECT_EQ(rejected.count(), c.pressed == Pressed::Dismiss ? 1 : 0);
    EXPECT_EQ(toggled.count(), 0) << "Return is not Space";
    // The multi-line field keeps its Return: a new line, nothing pressed.
    EXPECT_EQ(multiLine->blockCount(), linesBefore + (c.focus == Focus::MultiLineField ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SheetDialogReturnTest,
    ::testing::Values(ReturnCase{"ReturnInALineFieldPressesThePrimary", Focus::LineField, Qt::Key_Return,
                                 true, true, Pressed::Primary},
                      ReturnCase{"KeypadEnterDoesTheSame", Focus::LineField, Qt::Key_Enter, true, true,
                                 Pressed::Primary},
                      ReturnCase{"DisabledPrimaryIsNotPressed", Focus::LineField, Qt::Key_Return, false, true,
                                 Pressed::Nothing},
                      ReturnCase{"HiddenPrimaryIsNotPressed", Focus::LineField, Qt::Key_Return, true, false,
                                 Pressed::Nothing},
                      ReturnCase{"ReturnInAMultiLineFieldStartsALine", Focus::MultiLineField, Qt::Key_Return,
                                 true, true, Pressed::Nothing},
                      ReturnCase{"ReturnOnACheckBoxPressesThePrimary", Focus::CheckBox, Qt::Key_Return, true,
                                 true, Pressed::Primary},
                      // The focused button is not the one Return presses: the default is.
                      ReturnCase{"ReturnOnTheFocusedDismissButtonStillConfirms", Focus::DismissButton,
                                 Qt::Key_Return, true, true, Pressed::Primary},
                      ReturnCase{"ReturnOnAFocusedContentButtonConfirms", Focus::ContentButton,
                                 Qt::Key_Return, true, true, Pressed::Primary},
                      ReturnCase{"SpacePressesTheFocusedDismissButton", Focus::DismissButton, Qt::Key_Space,
                                 true, true, Pressed::Dismiss}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
