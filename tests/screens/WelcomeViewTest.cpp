/*
 * Drives the signed-out welcome screen and its registration sheet by clicking real widgets, with
 * the browser step replaced by a fake authorizer that the test ends by hand. A test makes a
 * session, builds a view on it, clicks, waits until a page is pending, then fails or answers that
 * page and reads the widgets. The session, the authorizer and the accounts come from the base
 * fixture, while the view belongs to this one and must go before the session. Sign-ins and
 * registrations started here are ended before the test returns. The error line's warning symbol is
 * tested apart, in a bare window under light and dark palettes.
 */
#include "core/PlatformWording.h"
#include "screens/AccountWelcomeView.h"
#include "screens/ErrorText.h"
#include "screens/RegistrationView.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include "live/AccountSessionFixture.h"
#include "live/SessionCredentialStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

const QString kBrowserSignIn = QStringLiteral("Войти с passkey или ключом безопасности");

class WelcomeViewTest : public AccountSessionFixture {
protected:
    // The view was built on a reference to the session, so it is destroyed first; the other order
    // would leave it referring to a session that is gone.
    void TearDown() override {
        view.reset();
        session.reset();
    }

    // Builds the view from the state the session has at this moment, so a test brings the session
    // into the wanted state beforehand. A second call replaces the earlier view and ends
    // references to it.
    AccountWelcomeView& show(LiveSession& s) {
        view = std::make_unique<AccountWelcomeView>(s);
        view->show();
        return *view;
    }

    // The browser step waiting for the test.
    [[nodiscard]] bool browserWaits(qsizetype pages = 1) const {
        // `pages` is the total opened since the test began, not the number open now: after one
        // failed attempt the next one waits for 2. The pending check is needed too, as the count
        // alone doesn't show that a page still waits for its answer.
        return waitUntil([&] { return authorizer->opened.size() == pages && authorizer->pending; });
    }

    // Ends the pending page with the given exception and returns once the session is idle, so the
    // caller can read the final widget state straight away. Call it after browserWaits(), when
    // there is a page to fail.
    void failBrowser(std::exception_ptr failure) {
        FakeWebAuthorizer::fail(*authorizer, std::move(failure));
        EXPECT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    }

    std::unique_ptr<AccountWelcomeView> view;
};

TEST_F(WelcomeViewTest, WithoutKeyOrLegacySessionOffersBrowserSignInAndAccountCreation) {
    show(make());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Добро пожаловать"));
    EXPECT_EQ(view->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->primaryButton()->text(), kBrowserSignIn);
    // isVisible() is true only when the parents are shown as well, so these checks depend on
    // show() having run.
    ASSERT_TRUE(view->secondButton()->isVisible());
    EXPECT_EQ(view->secondButton()->text(), QStringLiteral("Создать аккаунт"));
    EXPECT_FALSE(view->busyIndicator()->isVisible());
    EXPECT_FALSE(view->errorText()->isVisible());

    // Creating an account only opens the sheet.
    view->secondButton()->click();
    ASSERT_NE(view->registration(), nullptr);
    EXPECT_TRUE(view->registration()->isVisible());
    EXPECT_FALSE(session->isBusy());
    // No page is open yet: registration reaches the browser only through the sheet's own button.
    EXPECT_TRUE(authorizer->opened.isEmpty());
}

TEST_F(WelcomeViewTest, BoundDeviceKeyOffersTouchIDFirstAndTheBrowserSecond) {
    show(bound());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Добро пожаловать"));
    // Compared through the wording table instead of a literal, so the test holds for whichever
    // text the platform has for this phrase.
    EXPECT_EQ(view->primaryButton()->text(),
              PlatformWording::text(PlatformWording::Phrase::WelcomeDeviceSignIn));
    ASSERT_TRUE(view->secondButton()->isVisible());
    EXPECT_EQ(view->secondButton()->text(), kBrowserSignIn);
}

TEST_F(WelcomeViewTest, PreviousVersionSessionOffersOnlyThePasskeyContinuation) {
    LiveSession& s = make(std::nullopt);
    LegacySessionRecovery recovery;
    recovery.kind = LegacySessionRecovery::Kind::RequiresPasskey;
    // The recovery must be in the store before restore() runs. hasLegacySession() then confirms
    // that the session took it up, so a wrong title below points at the view and not at the
    // set-up.
    store->setLegacyRecovery(recovery);
    ASSERT_TRUE(testing_support::run(s.restore()).ok());
    ASSERT_TRUE(s.hasLegacySession());
    show(s);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Продолжим с того же места"));
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("Продолжить с passkey"));
    EXPECT_FALSE(view->secondButton()->isVisible());

    view->primaryButton()->click();
    EXPECT_TRUE(browserWaits());
    // The browser gives up, so the waiting sign-in ends before the test does.
    failBrowser(std::make_exception_ptr(CancellationError()));
}

// A screen's error line draws its warning symbol when it first has a text: drawn then, it is the
// symbol in the appearance's negative colour, and follows a later change of appearance.
struct ErrorSymbolRow {
    // Becomes the end of the test's name, so it has to be unique in the suite and made of letters,
    // digits or underscores, as gtest demands.
    const char* name;
    // The appearance in force when the first text is set; the test later switches to the opposite
    // one.
    bool darkAtFirstText;
};

class ErrorTextSymbolTest : public ::testing::TestWithParam<ErrorSymbolRow> {};

TEST_P(ErrorTextSymbolTest, SymbolIsDrawnWithTheFirstTextAndFollowsTheAppearance) {
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow. The checks in between are EXPECT, not ASSERT, because an early return would
    // skip that.
    const QPalette saved = QApplication::palette();
    // Draws the reference picture on its own, at the 14 by 14 size of the line's symbol, so that a
    // wrong colour shows up as an image difference.
    const auto expected = [](bool dark) {
        return Symbols::icon(Symbols::exclamationmarkTriangleFill,
                             VelarinTheme::color(VelarinTheme::Role::Negative, dark))
            .pixmap(14, 14)
            .toImage();
    };
    const bool dark = GetParam().darkAtFirstText;
    // The line is created and shown under the light palette, before the row's appearance is set.
    // In the Dark row a symbol drawn too early would carry the light colour and fail the first
    // comparison.
    QApplication::setPalette(VelarinTheme::lightPalette());
    QWidget window;
    auto* error = new ErrorText(&window);
    window.show();
    QApplication::setPalette(dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette());

    error->setText(QStringLiteral("Сервис недоступен."));
    // Lets queued palette and layout events arrive before the widgets are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->symbol()->isVisible());
    EXPECT_EQ(error->symbol()->pixmap().toImage(), expected(dark));
    EXPECT_GE(error->symbol()->width(), 14);

    error->clear();
    error->setText(QStringLiteral("Снова."));
    // Now the change comes while a text is showing. The Light row goes to dark here and expects
    // the dark picture, the Dark row the reverse, so a symbol drawn once and kept would fail in
    // both.
    QApplication::setPalette(dark ? VelarinTheme::lightPalette() : VelarinTheme::darkPalette());
    QCoreApplication::processEvents();
    EXPECT_EQ(error->symbol()->pixmap().toImage(), expected(!dark));
    QApplication::setPalette(saved);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ErrorTextSymbolTest,
                         ::testing::Values(ErrorSymbolRow{"Light", false}, ErrorSymbolRow{"Dark", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WelcomeViewTest, BusySignInKeepsButtonsEnabledAndShowsTheSessionsErrorButNoCancellation) {
    show(make());
    view->primaryButton()->click();
    ASSERT_TRUE(browserWaits());
    EXPECT_TRUE(view->busyIndicator()->isVisible());
    // The buttons stay pressable during a sign-in, so a further click does arrive and has to be
    // ignored further on, as the next step checks.
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    EXPECT_TRUE(view->secondButton()->isEnabled());

    // A second press while busy starts nothing new.
    view->primaryButton()->click();
    // Gives a wrongly started second sign-in the chance to open its page; without this the count
    // could be read too early and pass by accident.
    QCoreApplication::processEvents();
    EXPECT_EQ(authorizer->opened.size(), 1);

    // The markup in the message is deliberate: the line must hold the service's text unchanged,
    // tags included.
    failBrowser(std::make_exception_ptr(LiveError(QStringLiteral("Сервис <b>отказал</b>."))));
    EXPECT_FALSE(view->busyIndicator()->isVisible());
    ASSERT_TRUE(view->errorText()->isVisible());
    EXPECT_EQ(view->errorText()->text(), QStringLiteral("Сервис <b>отказал</b>."));

    // The next attempt clears it; a cancelled one leaves nothing.
    view->primaryButton()->click();
    // Two pages in total, the failed one and this one. The error must already be gone while the
    // new attempt is still waiting.
    ASSERT_TRUE(browserWaits(2));
    EXPECT_FALSE(view->errorText()->isVisible());
    failBrowser(std::make_exception_ptr(CancellationError()));
    EXPECT_FALSE(view->errorText()->isVisible());
}

TEST_F(WelcomeViewTest, VersionReadsAnEmDashWithoutAVersionAndIsReadAgainWhenShown) {
    // The version is application-wide state, so it is emptied here to get a known start and again
    // at the end.
    QCoreApplication::setApplicationVersion(QString());
    show(make());
    EXPECT_EQ(view->versionLabel()->text(), QStringLiteral("v—"));
    // Changed while the view is hidden, the version can only appear if the view reads it on
    // showing; one read at construction would still give the dash.
    view->hide();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.0"));
    view->show();
    EXPECT_EQ(view->versionLabel()->text(), QStringLiteral("v3.1.0"));
    QCoreApplication::setApplicationVersion(QString());
}

// --- The registration sheet ----------------------------------------------------------------------

class RegistrationViewTest : public WelcomeViewTest {
protected:
    // Relies on make() giving a session without a device key, where the second button is the one
    // that creates an account. The sheet may be deleted when it closes, so tests that close it
    // hold a QPointer as well.
    RegistrationView& openSheet() {
        show(make());
        view->secondButton()->click();
        return *view->registration();
    }
};

TEST_F(RegistrationViewTest, CreateNeedsANameAndBothButtonsWaitWhileBusy) {
    RegistrationView& sheet = openSheet();
    // The name is prefilled, which is why the create button is enabled before anything is typed.
    EXPECT_EQ(sheet.labelField()->text(), PlatformWording::defaultDeviceName());
    EXPECT_EQ(sheet.labelField()->placeholderText(),
              PlatformWording::text(PlatformWording::Phrase::RegistrationPlaceholder));
    EXPECT_TRUE(sheet.primaryButton()->isEnabled());
    EXPECT_FALSE(sheet.busyIndicator()->isVisible());

    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n ")}) {
        sheet.labelField()->setText(blank);
        EXPECT_FALSE(sheet.primaryButton()->isEnabled()) << blank.toStdString();
    }
    // The blanks around a real name don't block the button, and the field keeps them: the same
    // text is expected again after the cancelled attempt.
    sheet.labelField()->setText(QStringLiteral("  Рабочий  "));
    EXPECT_TRUE(sheet.primaryButton()->isEnabled());

    sheet.primaryButton()->click();
    ASSERT_TRUE(browserWaits());
    EXPECT_FALSE(sheet.primaryButton()->isEnabled());
    EXPECT_FALSE(sheet.dismissButton()->isEnabled());
    EXPECT_TRUE(sheet.busyIndicator()->isVisible());
    // QDialog runs reject() on Escape, so disabling the dismiss button isn't enough; the sheet has
    // to refuse this as well while it is busy.
    sheet.reject(); // Escape
    EXPECT_TRUE(sheet.isVisible()) << "a running registration keeps its sheet";

    // A cancelled browser window: the sheet stays with its label and no error.
    failBrowser(std::make_exception_ptr(CancellationError()));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.labelField()->text(), QStringLiteral("  Рабочий  "));
    EXPECT_FALSE(sheet.errorText()->isVisible());
    EXPECT_TRUE(sheet.primaryButton()->isEnabled());
    EXPECT_TRUE(sheet.dismissButton()->isEnabled());
}

TEST_F(RegistrationViewTest, FailureStaysInTheSheetAndSuccessClosesIt) {
    RegistrationView* sheet = &openSheet();
    // Turns null if the sheet is deleted, so the test can tell a closed sheet from an open one
    // without touching a dead pointer.
    const QPointer<RegistrationView> guard(sheet);
    sheet->primaryButton()->click();
    ASSERT_TRUE(browserWaits());
    failBrowser(std::make_exception_ptr(LiveError(QStringLiteral("Имя занято."))));
    ASSERT_TRUE(guard && sheet->isVisible());
    EXPECT_EQ(sheet->errorText()->text(), QStringLiteral("Имя занято."));

    sheet->primaryButton()->click();
    ASSERT_TRUE(browserWaits(2));
    // Answers the last page opened, the second one; the first already ended with the failure
    // above.
    FakeWebAuthorizer::answer(*authorizer,
                              accounts.registerInBrowser(authorizer->opened.last(), QStringLiteral("Новый")));
    ASSERT_TRUE(waitUntil([&] { return session->hasSession() && !session->isBusy(); }));
    // Hidden or deleted both count as closed. This is a wait of its own because the sheet may
    // close slightly after the session turns idle.
    EXPECT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
}

TEST_F(RegistrationViewTest, CancelDismissesAnIdleSheet) {
    const QPointer<RegistrationView> sheet(&openSheet());
    sheet->dismissButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_FALSE(session->isBusy());
}

} // namespace
