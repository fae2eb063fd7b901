/*
 * Exercises the confirmation pages that answer a session's browser step, for signing in,
 * registering and signing an action, with one session taken straight from a factory instead of a
 * whole application. A test usually starts an operation without waiting for it, picks up the page
 * it opens, answers, closes or abandons that page, and only then waits for the operation to finish
 * and checks its result. The page and the pending operation depend on each other, so the page has
 * to be handled before the wait. The session, its browser step and the environment's list of open
 * pages are the shared state that shows whether anything was left behind.
 */
#include "LauncherFixture.h"

#include "dev/service/DevelopmentService.h"
#include "live/BrowserWebAuthorizer.h"
#include "live/LiveSession.h"
#include "screens/SheetDialog.h"
#include "shell/SessionFactory.h"

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

using namespace Qt::StringLiterals;
using devlauncher::ConfirmationPage;
using testing_support::start;
using testing_support::waitUntil;

// One session made as the application makes a tab's, with its browser step known to the pages.
class ConfirmationLauncherTest : public LauncherFixture {
protected:
    // The cast leaves step null if the session's enrollment is of another type. The callback reads
    // step whenever the pages ask for it, so it captures the fixture and not a copy of the
    // pointer.
    ConfirmationLauncherTest() {
        session = factory.makeSession(QUuid::createUuid());
        step = dynamic_cast<BrowserWebAuthorizer*>(&session->enrollment());
        environment->confirmations().setBrowserSteps([this] { return QList<BrowserWebAuthorizer*>{step}; });
    }

    // The session goes first, so that events posted while it is destroyed are delivered here,
    // while the inherited environment still exists.
    void TearDown() override {
        session.reset();
        drainPostedEvents();
    }

    // Collects labels at any depth of the page. Callers look texts up with contains, which matches
    // a label's whole text, so a longer label that merely includes the words does not count.
    [[nodiscard]] QStringList pageTexts(ConfirmationPage* page) const {
        QStringList texts;
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        return texts;
    }

    // Signs the session in as `account` through the page.
    void signIn(const Account& account) {
        // An assertion that fails in this helper only returns from the helper, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        auto signingIn = start(session->authenticate());
        ConfirmationPage* page = waitForPage();
        ASSERT_NE(page, nullptr);
        // Accounts are found by the id kept as item data, not by label or position. An id that is
        // not offered gives -1, which clears the choice.
        page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(account.id));
        click(page, "confirmationConfirm");
        ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
        ASSERT_TRUE(session->hasSession());
    }

    // Return where the keyboard is, which must be the page's focused confirming button.
    static void pressReturnOnTheConfirmButton() {
        // Takes the widget that really holds the keyboard instead of looking the button up by
        // name, so a page that opened without focus fails here rather than being confirmed anyway.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), u"confirmationConfirm"_s);
        QTest::keyClick(focus, Qt::Key_Return);
    }

    // Declared before the session, so it is destroyed after the session it made.
    SessionFactory factory{environment->services()};
    std::unique_ptr<LiveSession> session;
    // Borrowed from the session's enrollment; the fixture never deletes it.
    BrowserWebAuthorizer* step = nullptr;
};

TEST_F(ConfirmationLauncherTest, SignInOffersEveryAccountAndSignsInTheChosenOne) {
    auto signingIn = start(session->authenticate());
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mode(), ConfirmationPage::Mode::SignIn);
    ASSERT_EQ(page->accountPicker()->count(), 2);
    EXPECT_EQ(page->accountPicker()->itemText(0), u"Анна · #"_s + anna.shortID);
    // The picker's item data is the account id: index 1 is Борис, the account chosen below.
    EXPECT_EQ(page->accountPicker()->itemData(1).toString(), boris.id);

    page->accountPicker()->setCurrentIndex(1);
    click(page, "confirmationConfirm");
    ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
    ASSERT_TRUE(session->hasSession());
    // The snapshot is dereferenced next, so the reload has to succeed first.
    ASSERT_TRUE(testing_support::run(session->reload()).ok());
    EXPECT_EQ(session->snapshot()->account.id, boris.id);
    EXPECT_TRUE(environment->confirmations().openPages().isEmpty());
}

TEST_F(ConfirmationLauncherTest, CancelEndsTheSignInAsCancelledWithNothingShown) {
    auto signingIn = start(session->authenticate());
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    click(page, "confirmationCancel");

    ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
    EXPECT_FALSE(session->hasSession());
    EXPECT_FALSE(session->isBusy());
    // A cancelled sign-in ends without leaving an error on the session, and the browser step no
    // longer waits for an answer.
    EXPECT_EQ(session->error(), std::nullopt);
    EXPECT_FALSE(step->isWaiting());
    EXPECT_TRUE(environment->confirmations().openPages().isEmpty());
}

TEST_F(ConfirmationLauncherTest, ClosingThePageWindowCancelsLikeCancel) {
    auto signingIn = start(session->authenticate());
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    // Closes the window without touching the cancel button. If closing gave no answer, the sign-in
    // would stay pending and the wait below would fail.
    page->close();

    ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
    EXPECT_FALSE(session->hasSession());
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(ConfirmationLauncherTest, PageClosesWhenTheTabCancelsItsOwnStep) {
    auto signingIn = start(session->authenticate());
    ASSERT_NE(waitForPage(), nullptr);
    // Here the cancel comes from the session's side and has to reach the page. The page may close
    // a little after the sign-in finishes, hence the separate wait for the list to empty.
    session->enrollment().cancel();

    ASSERT_TRUE(waitUntil([&] { return signingIn->finished; }));
    EXPECT_TRUE(waitUntil([&] { return environment->confirmations().openPages().isEmpty(); }));
    EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(ConfirmationLauncherTest, RegistrationMakesTheNamedAccountWithAPasskey) {
    auto registering = start(session->authenticate(true));
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mode(), ConfirmationPage::Mode::Register);
    // A nickname of spaces alone counts as empty and keeps the confirming button disabled.
    page->nicknameField()->setText(u"   "_s);
    EXPECT_FALSE(page->findChild<QPushButton*>(u"confirmationConfirm"_s)->isEnabled());
    // The surrounding spaces are dropped on the way: "  Глеб " is entered and the account is named
    // "Глеб".
    page->nicknameField()->setText(u"  Глеб "_s);
    click(page, "confirmationConfirm");

    ASSERT_TRUE(waitUntil([&] { return registering->finished; }));
    ASSERT_TRUE(testing_support::run(session->reload()).ok());
    EXPECT_EQ(session->snapshot()->account.nickname, u"Глеб"_s);
    ASSERT_TRUE(testing_support::run(session->loadSecurity()).ok());
    ASSERT_EQ(session->security()->credentials.size(), 1);
    EXPECT_EQ(session->security()->credentials.front().name, u"Passkey"_s);
}

TEST_F(ConfirmationLauncherTest, ActionPageShowsWhoSignsWhatAndConfirmCarriesItOut) {
    ASSERT_NO_FATAL_FAILURE(signIn(anna));
    // The hours value travels in the action's body and comes back on the page as "24 ч.", so the
    // texts checked below come from this very request.
    auto inviting = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 24}}));
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mode(), ConfirmationPage::Mode::Action);
    const QStringList texts = pageTexts(page);
    EXPECT_TRUE(texts.contains(u"Анна · #"_s + anna.shortID)) << texts.join(u" | "_s).toStdString();
    EXPECT_TRUE(texts.contains(u"Создать приглашение"_s));
    EXPECT_TRUE(texts.contains(u"24 ч."_s));
    click(page, "confirmationConfirm");

    ASSERT_TRUE(waitUntil([&] { return inviting->finished; }));
    ASSERT_TRUE(inviting->ok());
    ASSERT_TRUE(inviting->value->inviteURL.has_value());
    EXPECT_TRUE(inviting->value->inviteURL->toString().startsWith(LiveSession::origin().toString()));
}

// The page opens with the focus on its confirming button, whose ring shows it: Return confirms.
TEST_F(ConfirmationLauncherTest, ReturnOnTheActionPageAsItOpensCarriesTheActionOut) {
    ASSERT_NO_FATAL_FAILURE(signIn(anna));
    auto inviting = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 24}}));
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    page->activateWindow();
    // A widget has application focus only once its window is active, so the key press has to wait
    // for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    ASSERT_NO_FATAL_FAILURE(pressReturnOnTheConfirmButton());

    ASSERT_TRUE(waitUntil([&] { return inviting->finished; }));
    EXPECT_TRUE(inviting->ok());
}

// A window manager gives a new window the keyboard when it opens over the focused window: a page
// asked for from a sheet opens over that sheet (a page asked for from the window, over the window)
// and takes the keyboard; Return then confirms there, not on the sheet.
TEST_F(ConfirmationLauncherTest, PageOpensOverTheSheetThatHasTheKeyboardAndTakesIt) {
    ASSERT_NO_FATAL_FAILURE(signIn(anna));
    QWidget window;
    environment->confirmations().setWindow(&window);
    window.show();
    auto* sheet = new SheetDialog(u"Пригласить друга"_s, 400, &window);
    int sheetPresses = 0;
    // Counts presses of the sheet's own button; it must still be 0 after Return, proving that the
    // key went to the page.
    QObject::connect(sheet->setPrimaryButton(u"Создать ссылку"_s), &QPushButton::clicked,
                     [&] { ++sheetPresses; });
    sheet->open();
    sheet->activateWindow();
    ASSERT_EQ(waitForActivation(sheet), sheet);

    auto inviting = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 24}}));
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), sheet);
    EXPECT_EQ(QGuiApplication::focusWindow(), page->windowHandle());
    ASSERT_NO_FATAL_FAILURE(pressReturnOnTheConfirmButton());
    ASSERT_TRUE(waitUntil([&] { return inviting->finished; }));
    EXPECT_TRUE(inviting->ok());
    EXPECT_EQ(sheetPresses, 0);

    // Asked for from the window itself, the page opens over the window.
    window.activateWindow();
    // The sheet is still open, so the window must be the active one before the next action is
    // started; the page's parent follows from that.
    ASSERT_EQ(waitForActivation(&window), &window);
    auto again = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 1}}));
    page = waitForPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), &window);
    EXPECT_EQ(QGuiApplication::focusWindow(), page->windowHandle());

    // A page that goes unanswered with the sheet it opened over ends its action as cancelled.
    click(page, "confirmationCancel");
    ASSERT_TRUE(waitUntil([&] { return again->finished; }));
    sheet->activateWindow();
    ASSERT_EQ(waitForActivation(sheet), sheet);
    auto lost = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 1}}));
    ASSERT_NE(waitForPage(), nullptr);
    // The page is a child of the sheet, as checked above, so it is destroyed along with it,
    // without a click on either button. The action must still finish, as a cancellation, instead
    // of waiting forever.
    delete sheet;
    ASSERT_TRUE(waitUntil([&] { return lost->finished; }));
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(lost->error));
    EXPECT_FALSE(step->isWaiting());
}

TEST_F(ConfirmationLauncherTest, CancelledActionFailsAsACancellation) {
    ASSERT_NO_FATAL_FAILURE(signIn(anna));
    auto inviting = start(session->action(u"create_invite"_s, QJsonObject{{u"hours"_s, 1}}));
    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    click(page, "confirmationCancel");

    ASSERT_TRUE(waitUntil([&] { return inviting->finished; }));
    // Unlike a cancelled sign-in, which leaves the session's error empty, a cancelled action
    // returns an error that callers recognise with this check.
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(inviting->error));
    EXPECT_FALSE(session->isBusy());
}

TEST_F(ConfirmationLauncherTest, SignedInSessionLeavesItsTokenInNoFileOfTheDataFolder) {
    QByteArray authorization;
    // Connected before signing in so that no request is missed. Each recorded request with the
    // header overwrites the last value, so the token in use at the end is the one searched for.
    QObject::connect(&environment->service(), &devservice::DevelopmentService::requestRecorded, [&] {
        const auto requests = environment->service().requests();
        if (const auto header = requests.back().header("Authorization")) {
            authorization = *header;
        }
    });
    ASSERT_NO_FATAL_FAILURE(signIn(anna));
    ASSERT_TRUE(testing_support::run(session->reload()).ok());
    ASSERT_TRUE(authorization.startsWith("Bearer "));
    // "Bearer " is 7 characters long, so what remains is the bare token.
    const QByteArray token = authorization.mid(7);
    drainPostedEvents();
    // The state is written out before the search, otherwise the files might not yet hold what the
    // service knows.
    ASSERT_TRUE(environment->saveState());

    // The names are kept to show that the walk really met the state file; an empty folder would
    // pass the token check without proving anything.
    QStringList files;
    // Hidden files and subfolders are included, since the token must not be in those either.
    QDirIterator walk(environment->dataFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        files.append(QFileInfo(file).fileName());
        EXPECT_FALSE(file.readAll().contains(token)) << file.fileName().toStdString();
    }
    // The service state is there, with the token's digest at most.
    EXPECT_TRUE(files.contains(u"service.json"_s)) << files.join(u", "_s).toStdString();
}

TEST_F(ConfirmationLauncherTest, PagesTheServiceNeverStartedAreRefused) {
    // No session starts a step here. The first address has the form of an authorization page but
    // an id the service never issued, the second is another path on the same origin; both are
    // turned down and no page opens.
    const QString origin = LiveSession::origin().toString();
    EXPECT_FALSE(
        environment->confirmations().open(QUrl(origin + u"/mobile/authorize/authorization-999"_s), true));
    EXPECT_FALSE(environment->confirmations().open(QUrl(origin + u"/people"_s), true));
    EXPECT_TRUE(environment->confirmations().openPages().isEmpty());
}

} // namespace
