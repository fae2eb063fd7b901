#include "screens/AccountScreens.h"
#include "windows/AccountTabContent.h"
#include "windows/AccountTabsView.h"
#include "ui/CallWindowRouter.h"

#include "shell/AccountTabFixture.h"
#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// Pages that only say which they are, and a count of what was asked for.
class StandInScreens final : public AccountScreens {
public:
    QWidget* makeWelcome(AccountTab&, QWidget* parent) override {
        ++welcomes;
        return page(QStringLiteral("welcome"), parent);
    }
    QWidget* makeSignedIn(AccountTab&, QWidget* parent) override {
        ++signedIns;
        return page(QStringLiteral("signedIn"), parent);
    }
    QWidget* makeSettings(UpdateController&, NotificationController&, UserDefaults&,
                          QWidget* parent) override {
        return page(QStringLiteral("settings"), parent);
    }

    int welcomes = 0;
    int signedIns = 0;

private:
    // The object name is what shownPage() reports, and the parent owns the label.
    static QWidget* page(const QString& name, QWidget* parent) {
        auto* made = new QLabel(name, parent);
        made->setObjectName(name);
        return made;
    }
};

class RootTabContentTest : public AccountTabFixture {
protected:
    // Torn down in reverse order of creation: the view was given the router, and both were given
    // the tabs.
    void TearDown() override {
        view.reset();
        callWindows.reset();
        AccountTabFixture::TearDown();
    }

    AccountTabsView& show() {
        callWindows = std::make_unique<CallWindowRouter>(*tabs);
        view = std::make_unique<AccountTabsView>(*tabs, updater, *callWindows, AccountTabs::PresentProfile{},
                                                 nullptr, &screens);
        view->show();
        return *view;
    }

    // Gives an empty string while there is no content, no page or only a hidden one, so it can be
    // polled at any stage of a change.
    [[nodiscard]] QString shownPage() const {
        QWidget* page = view->content() ? view->content()->screen() : nullptr;
        return page && page->isVisible() ? page->objectName() : QString();
    }

    // Runs pending deleteLater() calls at once, so that a QPointer to a replaced page can be
    // checked for null right away.
    static void deleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    StandInScreens screens;
    UpdateController updater{std::make_unique<NullUpdateBackend>()};
    std::unique_ptr<CallWindowRouter> callWindows;
    std::unique_ptr<AccountTabsView> view;
};

TEST_F(RootTabContentTest, WelcomeUntilSignedInThenTheSignedInPageAndBackAfterSignOut) {
    storeCatalog(1);
    makeTabs();
    show();
    AccountTab* tab = tabs->tabs().at(0);
    ASSERT_TRUE(waitUntil([&] { return !tab->session().isRestoring(); }));
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("welcome"); }));
    EXPECT_EQ(view->content()->page(), AccountTabContent::Page::Welcome);
    const QPointer<QWidget> welcome = view->content()->screen();

    // The browser sign-in: the opening view while the account is being accepted, then signed in.
    auto signingIn = testing_support::start(tab->session().authenticate());
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("signedIn"); }));
    deleteLaterNow();
    EXPECT_FALSE(welcome) << "the welcome page goes with everything it runs";
    EXPECT_EQ(screens.welcomes, 1);
    EXPECT_EQ(screens.signedIns, 1);
    const QPointer<QWidget> signedIn = view->content()->screen();

    // A redraw of the same page builds nothing new.
    ASSERT_TRUE(testing_support::run(tab->session().refresh()).ok());
    EXPECT_EQ(view->content()->screen(), signedIn.data());
    EXPECT_EQ(screens.signedIns, 1);

    // The first welcome page is already destroyed, so signing out has to build another one, which
    // takes the count to 2.
    ASSERT_TRUE(testing_support::run(tab->session().logout()).ok());
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("welcome"); }));
    deleteLaterNow();
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(screens.welcomes, 2);
}

TEST_F(RootTabContentTest, RestoringTabShowsTheOpeningViewFirst) {
    const auto records = storeCatalog(1);
    // The token is stored before the tabs are made, so the tab has a session to restore from the
    // start.
    storeToken(records[0], anna);
    makeTabs();
    show();
    // Checked straight after show(), with no waiting in between, to catch the state before the
    // restore completes. The opening view is not a page from the factory, so screen() is null and
    // no welcome page has been counted.
    EXPECT_EQ(view->content()->page(), AccountTabContent::Page::Opening);
    EXPECT_EQ(view->content()->screen(), nullptr);
    EXPECT_EQ(screens.welcomes, 0);
    ASSERT_TRUE(waitAccepted(tabs->tabs().at(0), anna.id));
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("signedIn"); }));
    EXPECT_EQ(screens.welcomes, 0) << "a restoring tab never flashes the welcome page";
}

} // namespace
