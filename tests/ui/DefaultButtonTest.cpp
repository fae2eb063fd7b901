/*
 * Checks which button a key presses in a confirmation box, and when the focus ring shows. The key
 * tests build a message box, optionally move the focus, send one key and count the clicks on both
 * buttons. The ring tests install the focus style and compare either the pixels of a button or the
 * geometry of a ring. They need an active window, because Qt gives no widget the focus before
 * that.
 */
#include "ui/DefaultButton.h"
#include "ui/FocusRing.h"
#include "ui/FocusStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

using namespace Qt::StringLiterals;

// Opening leaves the focus where the box itself put it; the other two move it before the key is
// sent.
enum class Focus { Opening, Action, Cancel };
enum class Pressed { Nothing, Action, Cancel };

struct KeyCase {
    const char* name;
    bool destructive; // the action cannot be taken back
    Focus focus;
    Qt::Key key;
    Pressed pressed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

// A confirmation as the screens build one: a message box with the action and a cancel.
class DefaultButtonKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    DefaultButtonKeyTest() {
        box.setText(u"Подтвердить действие?"_s);
        action =
            box.addButton(GetParam().destructive ? u"Отклонить"_s : u"Подтвердить"_s,
                          GetParam().destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        cancel = box.addButton(u"Отмена"_s, QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        // The second argument is the button Return presses, the third the one focused on opening.
        // A destructive action passes no default and focuses the cancel button.
        DefaultButton::set(&box, GetParam().destructive ? nullptr : action,
                           GetParam().destructive ? cancel : action);
    }

    QMessageBox box;
    // The box owns both buttons; these pointers only refer to them.
    QPushButton* action = nullptr;
    QPushButton* cancel = nullptr;
};

TEST_P(DefaultButtonKeyTest, ReturnPressesOnlyTheDefaultAndTheFocusOpensOnASafeButton) {
    const KeyCase& c = GetParam();
    // Shows the box without blocking, unlike exec(), so the test can go on to send keys.
    box.open();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_EQ(QApplication::focusWidget(), c.destructive ? cancel : action);
    EXPECT_EQ(DefaultButton::target(&box), c.destructive ? nullptr : action);
    if (c.focus != Focus::Opening) {
        (c.focus == Focus::Action ? action : cancel)->setFocus(Qt::TabFocusReason);
    }
    // Created after the focus has moved, so that they count only what the key does.
    QSignalSpy actionClicks(action, &QPushButton::clicked);
    QSignalSpy cancelClicks(cancel, &QPushButton::clicked);
    // Sent to the focused widget, as a real key press would be; this is what lets a focused button
    // compete with the default.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    EXPECT_EQ(actionClicks.count(), c.pressed == Pressed::Action ? 1 : 0);
    EXPECT_EQ(cancelClicks.count(), c.pressed == Pressed::Cancel ? 1 : 0);
}

// In a Qt dialog a focused push button normally takes Return for itself, so the rows with Cancel
// focused show that the default wins. Space still presses the focused button, even a destructive
// one.
INSTANTIATE_TEST_SUITE_P(
    Confirmations, DefaultButtonKeyTest,
    ::testing::Values(
        KeyCase{"ReturnConfirmsAsItOpens", false, Focus::Opening, Qt::Key_Return, Pressed::Action},
        KeyCase{"ReturnOnTheFocusedCancelStillConfirms", false, Focus::Cancel, Qt::Key_Return,
                Pressed::Action},
        KeyCase{"EnterConfirmsToo", false, Focus::Cancel, Qt::Key_Enter, Pressed::Action},
        KeyCase{"ReturnTakesNoIrreversibleActionAsItOpens", true, Focus::Opening, Qt::Key_Return,
                Pressed::Nothing},
        KeyCase{"NorWithTheActionFocused", true, Focus::Action, Qt::Key_Return, Pressed::Nothing},
        KeyCase{"NorWithTheCancelFocused", true, Focus::Cancel, Qt::Key_Return, Pressed::Nothing},
        KeyCase{"SpacePressesTheFocusedButton", true, Focus::Action, Qt::Key_Space, Pressed::Action}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- rings

class FocusRingTest : public ::testing::Test {
protected:
    // The application takes ownership of the style and keeps it after the test.
    FocusRingTest() { QApplication::setStyle(new FocusStyle); }
};

TEST_F(FocusRingTest, FocusedButtonShowsItsRingWhateverMovedTheFocusThere) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* first = new QPushButton(u"Отмена"_s, &window);
    auto* second = new QPushButton(u"Подтвердить"_s, &window);
    row->addWidget(first);
    row->addWidget(second);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Qt sets this attribute when the keyboard moves the focus. Clearing it, and giving a neutral
    // reason below, makes sure the ring does not depend on the keyboard.
    window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    second->setFocus(Qt::OtherFocusReason);
    const QImage focused = second->grab().toImage();
    first->setFocus(Qt::OtherFocusReason);
    // The same button is grabbed twice, so the difference comes from the focus and not from its
    // text.
    EXPECT_NE(second->grab().toImage(), focused);
}

// A ring around a control that fills its row to the edge of its text stays outside it.
TEST_F(FocusRingTest, RingStandsOutsideTheControlAndGoesWithIt) {
    QWidget window;
    auto* column = new QHBoxLayout(&window);
    column->setContentsMargins(12, 12, 12, 12);
    auto* control = new QLabel(u"Заголовок заявки"_s, &window);
    control->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(control);
    FocusRing* ring = FocusRing::attach(control);
    window.resize(240, 60);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Activating the window may already have focused its only focusable control.
    control->clearFocus();
    EXPECT_FALSE(ring->isVisible());

    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ring->isVisible());
    // The ring grows by the gap plus its own width on each side, so it is wider and higher than
    // the control by twice this.
    const int outset = FocusRing::kGap + FocusRing::kWidth;
    EXPECT_EQ(ring->geometry(), control->geometry().adjusted(-outset, -outset, outset, outset));
    window.resize(300, 80);
    // The layout moves the control while events run, and the ring has to follow.
    QApplication::processEvents();
    EXPECT_EQ(ring->geometry(), control->geometry().adjusted(-outset, -outset, outset, outset));

    control->clearFocus();
    EXPECT_FALSE(control->hasFocus());
    EXPECT_FALSE(ring->isVisible());
    const QPointer<FocusRing> watched(ring);
    delete control;
    // Runs deletions put off with deleteLater(), so the check holds whether the ring goes at once
    // or later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

} // namespace
