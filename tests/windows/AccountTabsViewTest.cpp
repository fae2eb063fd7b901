/*
 * Drives the tabs view over real account tabs and checks it through both its widgets and the tabs
 * object underneath. A test first stores a catalogue and, where needed, sign-in tokens, then
 * creates the tabs, and only then calls show(), which builds the call-window router and the view
 * on top of them. Clicks on the bar, message boxes and panels must change the tabs, and changes
 * made directly on the tabs must reach the widgets. Restoring, sign-in, calls and token revocation
 * finish on later event-loop turns, so their results are awaited with waitUntil. A separate table
 * checks how the page of a tab is chosen.
 */
#include "windows/AccountTabsView.h"

#include "windows/AccountTabBar.h"
#include "windows/AccountTabButton.h"
#include "windows/AccountTabContent.h"
#include "ui/ActivitySpinner.h"
#include "windows/BrowserWaitPanel.h"
#include "calls/ui/CallWindow.h"
#include "calls/ui/CallWindowRouter.h"
#include "ui/VelarinTheme.h"

#include "shell/AccountTabFixture.h"
#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

const QUuid kCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000c"));

// The main window's content over real tabs; the window callback only records what it was asked.
class AccountTabsViewTest : public AccountTabFixture {
protected:
    // The view was built over the router, and both over the tabs, so they go in reverse order
    // before the base fixture takes down its own state. This also ends the view before the
    // presented list, which is declared after it and would otherwise be destroyed first while the
    // callback still refers to it.
    void TearDown() override {
        view.reset();
        callWindows.reset();
        AccountTabFixture::TearDown();
    }

    // The tabs must exist by now, since they are dereferenced here. To show a second time, reset
    // the view and then the router first: assigning the new router would otherwise destroy the old
    // one under a view that still uses it.
    AccountTabsView& show() {
        callWindows = std::make_unique<CallWindowRouter>(*tabs);
        view = std::make_unique<AccountTabsView>(*tabs, updater, *callWindows,
                                                 [this](const QUuid& tabID, std::optional<QUuid> callID) {
                                                     presented.append({tabID, callID});
                                                 });
        view->show();
        return *view;
    }

    // The index is a position in the current list, looked up at each call. After a tab closes or
    // is added, the same index can mean another tab, so a test that follows one tab keeps the
    // pointer instead.
    AccountTabButton* buttonOf(int index) const { return view->bar()->button(tabs->tabs().at(index)->id()); }

    // Compares the whole caption and gives nullptr when no button of the box has it.
    static QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == text) {
                return qobject_cast<QPushButton*>(candidate);
            }
        }
        return nullptr;
    }

    // Declared before the router and the view, so it outlives them. The null backend stands behind
    // the controller the view requires.
    UpdateController updater{std::make_unique<NullUpdateBackend>()};
    std::unique_ptr<CallWindowRouter> callWindows;
    std::unique_ptr<AccountTabsView> view;
    // One entry per callback: the tab to present and, if there is one, the call.
    QList<QPair<QUuid, std::optional<QUuid>>> presented;
};

// Walks the limit from both sides: 8 tabs disable adding, closing one leaves 7 and enables it, and
// adding brings back 8 and disables it again. The add button is fetched once, so it has to be the
// same widget that changes state.
TEST_F(AccountTabsViewTest, AddIsDisabledAtEightTabsAndEnabledAgainAfterOneCloses) {
    storeCatalog(8);
    makeTabs();
    show();
    QToolButton* add = view->bar()->addButton();
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), QStringLiteral("Можно открыть до 8 аккаунтов"));
    EXPECT_EQ(view->bar()->buttons().size(), 8);

    // A tab without a session closes at once, without a question.
    QTest::mouseClick(buttonOf(3)->closeButton(), Qt::LeftButton);
    EXPECT_EQ(view->closingConfirmation(), nullptr);
    EXPECT_EQ(tabs->tabs().size(), 7);
    EXPECT_EQ(view->bar()->buttons().size(), 7);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), QStringLiteral("Новый аккаунт · Ctrl+T"));

    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(tabs->tabs().size(), 8);
    // A new tab goes to the end of the list and becomes the selected one.
    EXPECT_EQ(tabs->selected(), tabs->tabs().last());
    EXPECT_FALSE(add->isEnabled());
}

// The bar's height is fixed when its tabs are laid out: an id line that appears later (once the
// stored sign-in is accepted) must already have its room, or it is cut and the bar grows later.
TEST_F(AccountTabsViewTest, SignedInLoneTabShowsItsWholeIdAndTheBarKeepsItsHeight) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    makeTabs();
    show();
    AccountTabButton* lone = buttonOf(0);
    // The ID line is hidden until the stored sign-in is accepted, so the measurements below mean
    // nothing before this wait ends.
    ASSERT_TRUE(waitUntil([&] { return lone->shortIDLabel()->isVisible(); }));
    // Lets the layout requests posted by the newly visible line run before its geometry is read.
    QCoreApplication::processEvents();
    const QLabel* id = lone->shortIDLabel();
    // The visible region is clipped by the parents, so it is shorter than the label exactly when
    // part of the line is cut off.
    EXPECT_EQ(id->visibleRegion().boundingRect().height(), id->height()) << "the id line is cut";
    // A label squeezed to a few pixels would be wholly visible and pass the check above, so its
    // own height must also hold a line of text.
    EXPECT_GE(id->height(), id->fontMetrics().height());
    const int height = view->bar()->height();

    QTest::mouseClick(view->bar()->addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(tabs->tabs().size(), 2);
    EXPECT_EQ(view->bar()->height(), height);
}

TEST_F(AccountTabsViewTest, SelectingAnotherTabBuildsItsContentAnew) {
    storeCatalog(2);
    makeTabs();
    show();
    // A QPointer becomes null when its object is deleted, which tells content that was destroyed
    // from content that was only hidden.
    const QPointer<AccountTabContent> first = view->content();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tab(), tabs->tabs().at(0));
    EXPECT_TRUE(buttonOf(0)->presentation().selected);

    QTest::mouseClick(buttonOf(1)->selectButton(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(tabs->selected(), tabs->tabs().at(1));
    ASSERT_TRUE(view->content());
    EXPECT_EQ(view->content()->tab(), tabs->tabs().at(1));
    EXPECT_FALSE(first) << "the previous tab's screens end";
    EXPECT_FALSE(buttonOf(0)->presentation().selected);
    EXPECT_TRUE(buttonOf(1)->presentation().selected);

    // Coming back rebuilds the first tab's content too.
    const QPointer<AccountTabContent> second = view->content();
    // Selects through the tabs object instead of a click. Nothing is awaited afterwards: the old
    // content must be gone and the new one in place when select() returns.
    tabs->select(tabs->tabs().at(0)->id());
    EXPECT_FALSE(second);
    EXPECT_EQ(view->content()->tab(), tabs->tabs().at(0));
}

TEST_F(AccountTabsViewTest, SignedInTabAsksBeforeClosingAndClosesOnlyWhenConfirmed) {
    const auto records = storeCatalog(2);
    const QString token = storeToken(records[0], anna);
    startedTabs({{0, anna.id}});
    show();
    AccountTab* signedIn = tabs->tabs().at(0);
    // The nickname reaches the button some time after the start. The question quotes it, so the
    // test waits for it before closing.
    ASSERT_TRUE(waitUntil([&] { return buttonOf(0)->presentation().title == anna.nickname; }));
    EXPECT_EQ(buttonOf(0)->presentation().shortIDText(), QStringLiteral("#") + anna.shortID);

    QTest::mouseClick(buttonOf(0)->closeButton(), Qt::LeftButton);
    QMessageBox* question = view->closingConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    // The nickname becomes part of this text, so plain format keeps any markup in it from being
    // interpreted.
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_EQ(question->text(), QStringLiteral("Закрыть вкладку «") + anna.nickname + QStringLiteral("»?"));
    EXPECT_EQ(question->informativeText(),
              QStringLiteral("Вход будет завершён только в этой вкладке. Другие аккаунты останутся открыты. "
                             "Ключи защищённых чатов не удаляются."));
    EXPECT_EQ(view->closingTab(), signedIn);

    // Cancelling must clear closingTab() and leave both tabs in place; the next click then has to
    // ask again.
    button(question, QStringLiteral("Отмена"))->click();
    EXPECT_EQ(view->closingTab(), nullptr);
    EXPECT_EQ(tabs->tabs().size(), 2);

    QTest::mouseClick(buttonOf(0)->closeButton(), Qt::LeftButton);
    // The box is fetched anew, because the one from the first question may no longer exist.
    button(view->closingConfirmation(), QStringLiteral("Выйти и закрыть вкладку"))->click();
    EXPECT_EQ(view->closingTab(), nullptr);
    ASSERT_EQ(tabs->tabs().size(), 1);
    // Only the address is compared. The closed tab may already be deleted, so signedIn must not be
    // dereferenced from here on.
    EXPECT_NE(tabs->tabs().at(0), signedIn);
    // The token is revoked in the background after the tab has left the list, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return revokedTokens().contains(token); }));
}

TEST_F(AccountTabsViewTest, CallInAnyTabOpensItsCallWindowAndLocksItsCloseButton) {
    // The second argument selects the tab at index 1, so the call below arrives in tab 0 while
    // another tab is in front.
    const auto records = storeCatalog(2, 1);
    storeToken(records[0], anna);
    startedTabs({{0, anna.id}});
    show();
    AccountTab* calling = tabs->tabs().at(0);
    ASSERT_NE(tabs->selected(), calling) << "the call rings in a tab that is not selected";

    // Starts the coroutine and keeps its outcome. The invitation counts as handled once finished
    // is set, and only then is the call state read.
    const auto ringing = testing_support::start(calling->calls().receiveInvitation(IncomingCallInvite{
        .callID = kCall, .peerName = QStringLiteral("Борис"), .media = CallState::Media::Audio}));
    ASSERT_TRUE(waitUntil([&] { return ringing->finished; }));
    ASSERT_TRUE(calling->calls().state().isActive());

    // Call windows are looked up by the ID of the tab, not by that of the call.
    CallWindow* window = callWindows->window(calling->id());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velarin — ") + anna.nickname);
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Входящий аудиозвонок"));
    EXPECT_EQ(window->statusLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(VelarinTheme::isDark(window->palette()));

    AccountTabButton* tabButton = buttonOf(0);
    EXPECT_TRUE(tabButton->callSymbol()->isVisible());
    EXPECT_FALSE(tabButton->closeButton()->isEnabled());
    EXPECT_EQ(tabButton->closeButton()->toolTip(), QStringLiteral("Сначала завершите звонок"));

    // The call's id goes when listening stops: the window closes with it.
    const QPointer<CallWindow> watched = window;
    calling->calls().stopListeningForLogout();
    EXPECT_TRUE(waitUntil([&] { return !watched; }));
    EXPECT_EQ(callWindows->window(calling->id()), nullptr);
    EXPECT_FALSE(tabButton->callSymbol()->isVisible());
    EXPECT_TRUE(tabButton->closeButton()->isEnabled());
}

TEST_F(AccountTabsViewTest, CallWindowOfATabThatIsGoneStaysEmptyAndDarkInALightApplication) {
    storeCatalog(1);
    makeTabs();
    // The palette belongs to the whole application, so it is saved here and put back at the end,
    // or later tests would inherit it. The checks between are EXPECT, which lets the restore run
    // even when one of them fails.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(VelarinTheme::lightPalette());
    // A random ID matches no tab, so the window has nobody to name: the title falls back to a
    // general one and the name stays empty.
    CallWindow window(QUuid::createUuid(), *tabs);
    EXPECT_EQ(window.tab(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velarin — звонок"));
    EXPECT_TRUE(window.nameLabel()->text().isEmpty());
    EXPECT_TRUE(VelarinTheme::isDark(window.palette()));
    // The application is already light, so it goes to dark and back to produce real palette
    // changes. A window that merely followed the application would end up light here.
    QApplication::setPalette(VelarinTheme::darkPalette());
    QApplication::setPalette(VelarinTheme::lightPalette());
    EXPECT_TRUE(VelarinTheme::isDark(window.palette()));
    QApplication::setPalette(saved);
}

TEST_F(AccountTabsViewTest, UnreadableCatalogueShowsTheStorageErrorUntilARetrySucceeds) {
    // Text that cannot be parsed as JSON makes reading the catalogue fail. That differs from
    // having no stored value, which the retry below accepts.
    defaults.setData(AccountTabCatalog::defaultsKey(), QByteArray("{not json"));
    makeTabs();
    show();
    EXPECT_EQ(view->content(), nullptr);
    EXPECT_TRUE(view->storageErrorView()->isVisible());
    const auto texts = view->storageErrorView()->findChildren<QLabel*>();
    const bool showsError = std::any_of(texts.begin(), texts.end(), [](const QLabel* label) {
        return label->text() ==
               QStringLiteral("Не удалось прочитать вкладки аккаунтов. Сессии и ключи не удалены.");
    });
    EXPECT_TRUE(showsError);
    EXPECT_FALSE(view->bar()->addButton()->isEnabled());

    // With the value removed there is nothing left to fail on, so the retry ends with a selected
    // tab, its content shown and adding enabled.
    defaults.remove(AccountTabCatalog::defaultsKey());
    QTest::mouseClick(view->storageRetryButton(), Qt::LeftButton);
    EXPECT_FALSE(view->storageErrorView()->isVisible());
    ASSERT_NE(view->content(), nullptr);
    EXPECT_EQ(view->content()->tab(), tabs->selected());
    EXPECT_TRUE(view->bar()->addButton()->isEnabled());
}

// The storage-error view is made only when no tab can be shown; made then, it has everything.
TEST_F(AccountTabsViewTest, StorageErrorViewIsMadeWhenFirstNeededWithItsSymbolTitleAndRetry) {
    storeCatalog(1);
    makeTabs();
    show();
    EXPECT_EQ(view->storageErrorView(), nullptr);
    // The second half needs a fresh start on a broken catalogue. The view goes first, then the
    // router, then the tabs, so nothing is left standing on a destroyed object.
    view.reset();
    callWindows.reset();
    tabs.reset();

    defaults.setData(AccountTabCatalog::defaultsKey(), QByteArray("{not json"));
    makeTabs();
    show();
    QCoreApplication::processEvents();
    QWidget* error = view->storageErrorView();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    const auto labels = error->findChildren<QLabel*>();
    // The symbol is recognised as a visible label with a pixmap, so a label that failed to load
    // its image does not count.
    const bool hasSymbol = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->isVisible() && !label->pixmap().isNull();
    });
    EXPECT_TRUE(hasSymbol) << "the warning symbol is drawn";
    const bool hasTitle = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->isVisible() && label->text() == QStringLiteral("Не удалось открыть вкладки");
    });
    EXPECT_TRUE(hasTitle);
    ASSERT_NE(view->storageRetryButton(), nullptr);
    EXPECT_TRUE(view->storageRetryButton()->isVisible());
    EXPECT_EQ(view->storageRetryButton()->text(), QStringLiteral("Повторить"));
}

TEST_F(AccountTabsViewTest, NoticeIsAnAlertInPlainTextThatClearsTheNoticeWhenDismissed) {
    storeCatalog(1);
    makeTabs();
    show();
    // The notice is set on the tabs, and the alert must already be there when setNotice returns.
    tabs->setNotice(QStringLiteral("<b>Этот</b> аккаунт"));
    QMessageBox* alert = view->noticeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Аккаунты"));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->text(), QStringLiteral("<b>Этот</b> аккаунт"));
    const QPointer<QMessageBox> watched = alert;
    button(alert, QStringLiteral("Понятно"))->click();
    // Dismissing clears the notice within the click, while the box itself is deleted later. Both
    // are checked, so that neither an old notice nor a closed box stays behind.
    EXPECT_FALSE(tabs->notice().has_value());
    EXPECT_TRUE(waitUntil([&] { return !watched; }));
}

TEST_F(AccountTabsViewTest, ShowingStartsTheTabsAndInstallsTheWindowCallback) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    makeTabs();
    EXPECT_FALSE(tabs->isStarted());
    show();
    // Nothing but show() asks the tabs to start in this test, so a start seen here comes from the
    // view.
    EXPECT_TRUE(waitUntil([&] { return tabs->isStarted(); }));
    ASSERT_TRUE(waitAccepted(tabs->tabs().at(0), anna.id));
    EXPECT_EQ(view->content()->page(), AccountTabContent::Page::SignedIn);

    // A notification click for the ready tab goes through the installed callback.
    notifications->onNavigate()(tabs->tabs().at(0)->id(), anna.id, QStringLiteral("people"), std::nullopt);
    // The click named no call, so the callback receives the tab's ID with an empty call ID.
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.at(0).first, tabs->tabs().at(0)->id());
    EXPECT_FALSE(presented.at(0).second.has_value());
}

TEST_F(AccountTabsViewTest, WaitingBrowserStepShowsItsCancelPanelInTheTabContent) {
    storeCatalog(1);
    makeTabs();
    show();
    AccountTabContent* content = view->content();
    ASSERT_NE(content, nullptr);
    // Opening until the restore finds no stored sign-in.
    EXPECT_TRUE(waitUntil([&] { return content->page() == AccountTabContent::Page::Welcome; }));
    BrowserWaitPanel* panel = content->browserWaitPanel();
    EXPECT_FALSE(panel->isVisible());

    // The title's top left corner in the content's coordinates, taken before the panel appears. If
    // the panel took up room in the layout instead of lying over the page, this point would shift.
    const QPoint before = content->titleLabel()->mapTo(content, QPoint());
    // The sign-in stays suspended in its browser step until the panel's button cancels it, so the
    // outcome is kept and awaited below.
    const auto signingIn = testing_support::start(tabs->tabs().at(0)->session().authenticate());
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(content->titleLabel()->mapTo(content, QPoint()), before) << "the page does not move";
    EXPECT_EQ(panel->width(), content->width());
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return signingIn->finished; }));
    EXPECT_FALSE(panel->isVisible());
    // A cancelled sign-in is no error: nothing is shown for it.
    EXPECT_FALSE(tabs->tabs().at(0)->session().error().has_value());
}

struct PageCase {
    const char* name;
    bool restoring;
    bool hasSession;
    bool ready;
    AccountTabContent::Page page;
};

class AccountTabContentPageTest : public ::testing::TestWithParam<PageCase> {};

// Restoring comes first and hides even a ready session. After it, a session that is not ready yet
// still counts as opening, a ready one shows the signed-in page, and no session at all leads to
// the welcome page.
TEST_P(AccountTabContentPageTest, FirstApplicablePageIsShown) {
    EXPECT_EQ(AccountTabContent::pageFor(GetParam().restoring, GetParam().hasSession, GetParam().ready),
              GetParam().page);
}

using Page = AccountTabContent::Page;

INSTANTIATE_TEST_SUITE_P(Pages, AccountTabContentPageTest,
                         ::testing::Values(PageCase{"Restoring", true, false, false, Page::Opening},
                                           PageCase{"RestoringWhileReady", true, true, true, Page::Opening},
                                           PageCase{"SessionNotYetAccepted", false, true, false,
                                                    Page::Opening},
                                           PageCase{"Ready", false, true, true, Page::SignedIn},
                                           PageCase{"SignedOut", false, false, false, Page::Welcome}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
