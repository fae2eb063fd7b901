/*
 * Drives a real main window with simulated keys and triggered menu actions, then checks which
 * account tab is selected and what the window's actions show. A shared fixture stores a catalog of
 * tabs, builds the tabs, the call window router and the window in that order, and takes them down
 * in reverse. Callbacks handed to the window only record what happened, apart from one that also
 * brings the window forward, and a stub update backend counts the checks asked of it. Key handling
 * is tested both through focused fields and directly on the filter's mapping from key and
 * modifiers to a direction.
 */
#include "windows/MainWindow.h"

#include "windows/AccountTabsView.h"
#include "ui/CallWindowRouter.h"
#include "windows/TabCycleFilter.h"

#include "shell/AccountTabFixture.h"
#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// An update mechanism that may check: the menu's item follows its flag when the menu opens.
class CheckingUpdateBackend final : public UpdateBackend {
public:
    // The callbacks are dropped, so nothing is ever reported back; tests steer the backend through
    // its two public fields alone.
    void start(const Settings&, Callbacks) override {}
    void checkInBackground() override {}
    [[nodiscard]] bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    bool canCheck = true;
    int checks = 0;
};

class MainWindowTest : public AccountTabFixture {
protected:
    void TearDown() override {
        // The window holds on to the router and the tabs, and the router to the tabs, so they go
        // in reverse order of creation, before the base fixture cleans up.
        window.reset();
        callWindows.reset();
        AccountTabFixture::TearDown();
    }

    MainWindow& open(int tabCount, int selected = 0) {
        // The catalog has to be stored before makeTabs(), and the tabs must exist before the
        // router and the window that take references to them.
        storeCatalog(tabCount, selected);
        makeTabs();
        callWindows = std::make_unique<CallWindowRouter>(*tabs);
        window = std::make_unique<MainWindow>(
            *tabs, updater, *callWindows,
            [this](const QUuid& tabID, std::optional<QUuid>) {
                // Runs only after construction: until make_unique returns, the window member is
                // still null and present() would have no object.
                presented.append(tabID);
                window->present();
            },
            [this] { ++settingsOpened; });
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // Position in tab order, counted from 0; -1 if the selected tab is not in the list.
    int selectedIndex() const { return int(tabs->tabs().indexOf(tabs->selected())); }

    // The updater owns this object; the raw pointer is kept so tests can set and read it. It must
    // stay declared above the updater, since members are initialised in declaration order.
    CheckingUpdateBackend* backend = new CheckingUpdateBackend;
    UpdateController updater{std::unique_ptr<UpdateBackend>(backend)};
    std::unique_ptr<CallWindowRouter> callWindows;
    std::unique_ptr<MainWindow> window;
    QList<QUuid> presented;
    int settingsOpened = 0;
};

// A text field placed in the tab content, where the user types.
using FieldFactory = QWidget* (*)(QWidget* parent);

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters and digits. A plain function pointer is enough because the lambdas capture nothing.
struct FieldCase {
    const char* name;
    FieldFactory make;
};

class TabCycleInFieldsTest : public MainWindowTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(TabCycleInFieldsTest, CtrlTabMovesBetweenTabsEvenWhileAFieldHasTheFocus) {
    // Starts on the last of three tabs so that one step forward has to wrap; the selection then
    // runs 2, 0, 2, 1.
    open(3, 2);
    QWidget* field = GetParam().make(window->tabsView());
    field->show();
    field->setFocus();
    // Focus may arrive only after events are processed, and keys sent without it would not test
    // the claim.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(selectedIndex(), 0) << "past the last tab wraps to the first";
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selectedIndex(), 2) << "before the first tab wraps to the last";
    // Shift+Tab can be reported as Key_Backtab or as Key_Tab with Shift held; both forms must step
    // back.
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selectedIndex(), 1);

    // The field kept nothing of the keys.
    if (auto* edit = qobject_cast<QTextEdit*>(field)) {
        // These editors insert a tab character on Tab by default, so leftover text would mean a
        // key got through.
        EXPECT_TRUE(edit->toPlainText().isEmpty());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
        EXPECT_TRUE(edit->toPlainText().isEmpty());
    }
    if (auto* tabWidget = qobject_cast<QTabWidget*>(field)) {
        // QTabWidget switches its own pages on Ctrl+Tab. Had it taken all three keys, its two
        // pages would have gone 0, 1, 0, 1 and ended on the other page.
        EXPECT_EQ(tabWidget->currentIndex(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TabCycleInFieldsTest,
    ::testing::Values(
        FieldCase{"LineEdit", [](QWidget* parent) -> QWidget* { return new QLineEdit(parent); }},
        FieldCase{"TextEdit", [](QWidget* parent) -> QWidget* { return new QTextEdit(parent); }},
        FieldCase{"PlainTextEdit", [](QWidget* parent) -> QWidget* { return new QPlainTextEdit(parent); }},
        FieldCase{"TabWidget",
                  [](QWidget* parent) -> QWidget* {
                      // Two pages are needed, since with one there is nothing to switch to.
                      // addTab() takes ownership of the parentless fields.
                      auto* pages = new QTabWidget(parent);
                      pages->addTab(new QLineEdit, QStringLiteral("a"));
                      pages->addTab(new QLineEdit, QStringLiteral("b"));
                      return pages;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TabCycleFilterTest, OnlyControlTabWithOrWithoutShiftMoves) {
    using Direction = TabCycleFilter::Direction;
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Tab, Qt::ControlModifier), Direction::Next);
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier),
              Direction::Previous);
    // Without Ctrl both Tab and Backtab are left to ordinary focus movement.
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Tab, Qt::NoModifier), Direction::None);
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Backtab, Qt::ShiftModifier), Direction::None);
    // An extra Alt makes it a different key combination, while the keypad flag below is ignored.
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier), Direction::None);
    EXPECT_EQ(TabCycleFilter::direction(Qt::Key_Tab, Qt::ControlModifier | Qt::KeypadModifier),
              Direction::Next);
}

TEST_F(MainWindowTest, PlainTabKeyStillMovesTheFocusInsideTheWindow) {
    open(2);
    auto* first = new QLineEdit(window->tabsView());
    auto* second = new QLineEdit(window->tabsView());
    first->show();
    second->show();
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(selectedIndex(), 0);
    // Only the loss of focus is checked; the second field guarantees there is somewhere else for
    // it to go.
    EXPECT_FALSE(first->hasFocus());
}

TEST_F(MainWindowTest, NumberedShortcutsSelectTheTabAtThatPositionOnly) {
    open(2);
    // Fatal, because at(1) below needs two entries.
    ASSERT_EQ(window->tabActions().size(), 2);
    EXPECT_EQ(window->tabActions().at(1)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_2));
    QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(selectedIndex(), 1);
    // There is no third item.
    QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(selectedIndex(), 1);
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(selectedIndex(), 0);
}

TEST_F(MainWindowTest, NewTabAddsSelectsAndBringsTheWindowForwardUntilEightTabs) {
    // One below the limit, so a single Ctrl+T reaches it: the new tab lands at index 7 and gets
    // Ctrl+8.
    open(7);
    EXPECT_TRUE(window->newTabAction()->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(tabs->tabs().size(), 8);
    EXPECT_EQ(selectedIndex(), 7);
    EXPECT_EQ(presented, QList<QUuid>{tabs->selectedID()});
    EXPECT_FALSE(window->newTabAction()->isEnabled());
    EXPECT_EQ(window->tabActions().size(), 8);
    EXPECT_EQ(window->tabActions().at(7)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_8));

    // A disabled action ignores its shortcut, so neither the tab count nor the list of presented
    // tabs grows.
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(tabs->tabs().size(), 8);
    EXPECT_EQ(presented.size(), 1);
}

TEST_F(MainWindowTest, RefreshNeedsAReadySelectedTab) {
    const auto records = storeCatalog(2);
    // Built by hand instead of through open(), because the token has to be stored between the
    // catalog and the tabs. Only the first tab gets one, which leaves the second signed out.
    storeToken(records[0], anna);
    makeTabs();
    callWindows = std::make_unique<CallWindowRouter>(*tabs);
    window = std::make_unique<MainWindow>(*tabs, updater, *callWindows, AccountTabs::PresentProfile(), [] {});
    EXPECT_FALSE(window->refreshAction()->isEnabled()) << "not started, not ready";
    window->show();
    ASSERT_TRUE(waitAccepted(tabs->tabs().at(0), anna.id));
    EXPECT_TRUE(window->refreshAction()->isEnabled());
    // The accepted tab's notification poll makes a load of its own; only once its pass is over and
    // it sleeps on the virtual clock is every further load the menu's.
    ASSERT_TRUE(waitUntil([&] { return notifications->lastCheckedAt().has_value(); }));

    accounts.addContact(anna.id, boris.id);
    // Counted after the poll has settled, so exactly one more request can be put down to the menu.
    // The contact added above makes the refreshed data differ from the first load.
    const qsizetype loadsBefore = fake.requestsTo("GET", "/mobile/data").size();
    window->refreshAction()->trigger();
    const LiveSession& session = tabs->tabs().at(0)->session();
    ASSERT_TRUE(waitUntil([&] { return session.snapshot() && session.snapshot()->contacts.size() == 1; }))
        << "the refreshed data are shown";
    EXPECT_EQ(fake.requestsTo("GET", "/mobile/data").size(), loadsBefore + 1);

    tabs->select(tabs->tabs().at(1)->id());
    EXPECT_FALSE(window->refreshAction()->isEnabled()) << "the selected tab is signed out";
}

TEST_F(MainWindowTest, MenuNamesTheTabsAsPlainTextAndChecksUpdatesThroughTheUpdater) {
    open(2);
    for (QAction* action : window->tabActions()) {
        EXPECT_EQ(action->text(), QStringLiteral("Новый аккаунт"));
    }
    EXPECT_EQ(window->nextTabAction()->text(), QStringLiteral("Следующая вкладка\tCtrl+Tab"));
    EXPECT_EQ(window->previousTabAction()->text(), QStringLiteral("Предыдущая вкладка\tCtrl+Shift+Tab"));

    backend->canCheck = false;
    // The action's parent is the menu it belongs to, which gives access to the menu without a
    // getter.
    QMenu* help = qobject_cast<QMenu*>(window->checkForUpdatesAction()->parent());
    ASSERT_NE(help, nullptr);
    // Emitting the signal stands in for opening the menu, without a popup on screen. The item is
    // brought up to date at that moment, so the signal is repeated after each change of the flag.
    emit help->aboutToShow();
    EXPECT_FALSE(window->checkForUpdatesAction()->isEnabled());
    backend->canCheck = true;
    emit help->aboutToShow();
    // Fatal, since trigger() does nothing on a disabled action and the count below would then
    // mislead.
    ASSERT_TRUE(window->checkForUpdatesAction()->isEnabled());
    window->checkForUpdatesAction()->trigger();
    EXPECT_EQ(backend->checks, 1);

    window->preferencesAction()->trigger();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(MainWindowTest, StandardKeysQuitAndOpenSettingsAndEveryMenuHasItsOwnMnemonic) {
    open(1);
    EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(window->quitAction()->shortcutContext(), Qt::ApplicationShortcut)
        << "Ctrl+Q also works from the settings window";
    EXPECT_EQ(window->preferencesAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));

    QSet<QChar> letters;
    for (QAction* menu : window->menuBar()->actions()) {
        const QString title = menu->text();
        const qsizetype amp = title.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << title.toStdString();
        // Guards the read of the letter after the ampersand, which would run past the end if the
        // ampersand came last.
        ASSERT_LT(amp + 1, title.size());
        // Lower-cased because Alt+letter ignores case: "&Ab" and "&aC" would clash.
        const QChar letter = title.at(amp + 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << "two menus share Alt+" << QString(letter).toStdString();
        letters.insert(letter);
    }
    // The set holds distinct letters, so this also fails when the menu bar is empty and the loop
    // never ran.
    EXPECT_GE(letters.size(), 4);
}

} // namespace
