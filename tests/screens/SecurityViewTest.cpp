/*
 * Runs the security screen on a signed-in session with a fake server behind it: the credential and
 * device lists, renaming and revoking, and the hand-off to a web page. Rename and revoke are
 * signed actions that stop at a browser step; a test lets autoConfirm answer it, answers it by
 * hand or cancels it. A failed hand-off leaves its text in view->error() and a successful one
 * clears it, while a cancelled action must not touch it. Server answers and account data have to
 * be in place before the view is shown, since showing it starts the load.
 */
#include "core/PlatformWording.h"
#include "screens/CredentialRenameSheet.h"
#include "screens/SecurityView.h"
#include "screens/UnavailableContent.h"

#include "live/AccountSessionFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using testing_support::Response;
using testing_support::waitUntil;

namespace {

class SecurityViewTest : public AccountSessionFixture {
protected:
    // The view was built on the session, so it goes before the base class takes its own state
    // down.
    void TearDown() override {
        view.reset();
        AccountSessionFixture::TearDown();
    }

    // Shows a view and returns once the session has its security data. Links the view opens are
    // collected in opened and reach no browser. The wait is for the data and not for widgets, so a
    // test that needs a credential row waits for it separately.
    SecurityView& shownView() {
        view = std::make_unique<SecurityView>(signedIn());
        view->setUrlOpener([this](const QUrl& url) { opened.append(url); });
        view->show();
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a
        // function with a result cannot do.
        EXPECT_TRUE(waitUntil([&] { return session->security().has_value(); }));
        return *view;
    }

    // Searches all descendants by object name on each call, so rows added since the last call are
    // found. Buttons are the default type.
    template <class T = QPushButton>
    QList<T*> named(const QString& name) const {
        return view->findChildren<T*>(name);
    }

    // Titles of the placeholders that have not been hidden themselves. isVisible() would be false
    // for all children of a view not shown yet, and the first test reads the titles at just that
    // moment.
    QStringList unavailableTitles() const {
        QStringList titles;
        for (const UnavailableContent* content : view->findChildren<UnavailableContent*>()) {
            if (!content->isHidden()) {
                titles.append(content->title());
            }
        }
        return titles;
    }

    // Takes a JSON array and wraps it in the object the endpoint returns. Call it before
    // shownView, whose load uses up the queued answer.
    void keysAnswer(const QByteArray& keysJson) {
        fake.enqueue("GET", "/mobile/device/keys", Response::json(200, "{\"device_keys\":" + keysJson + "}"));
    }

    // A hand-off to a host other than the service's fails; returns the error it leaves.
    std::optional<QString> failedHandoff() {
        fake.enqueue("POST", "/mobile/credentials/browser-handoff",
                     Response::json(200, R"({"url":"https://elsewhere.example/keys"})"));
        named("addCard-keys").value(0)->click();
        // isOpeningBrowser turns true within the click, so this wait cannot end before the
        // hand-off has begun.
        EXPECT_TRUE(waitUntil([&] { return !view->isOpeningBrowser(); }));
        return view->error();
    }

    // The user cancels the pending browser authorization. The action clears busy right before it
    // throws, and the screen's operation handles the throw in the same step, so once the session is
    // no longer busy the screen has reacted.
    void cancelAuthorization() {
        // The error goes in as an exception pointer and is thrown again inside the waiting action.
        // Its code marks a login cancelled by the user, and its text must not turn up in
        // view->error().
        FakeWebAuthorizer::fail(
            *authorizer, std::make_exception_ptr(WebAuthenticationError(
                             WebAuthenticationError::kCanceledLogin, QStringLiteral("Вход отменён."))));
        EXPECT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    }

    std::unique_ptr<SecurityView> view;
    QList<QUrl> opened;
};

TEST_F(SecurityViewTest, ShowsPlaceholdersUntilTheFirstLoadThenOneRowPerCredentialWithDividersBetween) {
    for (const char* name : {"Passkey", "YubiKey 5C", "Резервный"}) {
        accounts.addCredential(anna.id, QString::fromUtf8(name));
    }
    // Built by hand and not through shownView, so that the state before show() can be examined:
    // both placeholders are there and no row is.
    view = std::make_unique<SecurityView>(signedIn());
    EXPECT_EQ(unavailableTitles(),
              QStringList({QStringLiteral("Ключи не найдены"),
                           PlatformWording::text(PlatformWording::Phrase::SecurityNoDevices)}));
    EXPECT_TRUE(named("renameButton").isEmpty());

    view->show();
    // Widgets added to a shown list appear on the next pass of the event loop.
    ASSERT_TRUE(waitUntil([&] {
        return named<QWidget>("credentialRow").size() == 3 &&
               unavailableTitles() ==
                   QStringList({PlatformWording::text(PlatformWording::Phrase::SecurityNoDevices)});
    }));
    // Three rows give two dividers: they stand between rows, with none after the last.
    EXPECT_EQ(named<QWidget>("rowDivider").size(), 2);
    EXPECT_FALSE(view->error().has_value());
}

TEST_F(SecurityViewTest, WithoutTheRightToRevokeOnlyRenameWorks) {
    accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    // Set before the view loads, so the right is already missing from the first data it gets.
    accounts.setCanRevokeCredentials(anna.id, false);
    shownView();
    ASSERT_TRUE(waitUntil([&] { return named("renameButton").size() == 1; }));
    EXPECT_TRUE(named("renameButton")[0]->isEnabled());
    EXPECT_FALSE(named("revokeCredentialButton")[0]->isEnabled());
}

TEST_F(SecurityViewTest, ListsActiveDevicesMarkingThisOneAndOffersDisableForTheOthers) {
    // Three keys must give two rows, since the revoked k3 is left out. k1 is the current device
    // and gets the label in place of a button; k2 gets the one revoke button. k1 has no
    // device_info at all and k2 an empty one, and neither may cost the key its row.
    keysAnswer(R"([
        {"id":"k1","label":"Этот","status":"active","current":true,"created_at":"2026-01-01"},
        {"id":"k2","label":"Рабочий","status":"active","current":false,"created_at":"2026-01-02","device_info":""},
        {"id":"k3","label":"Старый","status":"revoked","current":false,"created_at":"2026-01-03"}])");
    shownView();
    ASSERT_EQ(named<QWidget>("deviceRow").size(), 2);
    EXPECT_EQ(named<QLabel>("currentDeviceLabel").size(), 1);
    EXPECT_EQ(named("revokeDeviceButton").size(), 1);
    // The number of rows does not tell which key was dropped, so the whole view is searched for
    // the revoked key's label.
    const auto labels = view->findChildren<QLabel*>();
    EXPECT_TRUE(std::none_of(labels.begin(), labels.end(),
                             [](const QLabel* label) { return label->text() == QStringLiteral("Старый"); }));
}

TEST_F(SecurityViewTest, RenameSendsTheTrimmedLabelAndClosesTheSheetOnSuccess) {
    const auto credential = accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    shownView();
    autoConfirm(anna.id);
    ASSERT_TRUE(waitUntil([&] { return !named("renameButton").isEmpty(); }));
    named("renameButton")[0]->click();
    CredentialRenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Passkey"));

    // After trimming a single letter is left, which is too short to save. " ab " trims to two
    // letters and is accepted, so the length is judged on the trimmed text.
    sheet->field()->setText(QStringLiteral("  я \n"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->field()->setText(QStringLiteral(" ab "));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    sheet->saveButton()->click();

    // The sheet closes once the action has succeeded. The sheet pointer is not used after this.
    ASSERT_TRUE(waitUntil([&] { return view->renameSheet() == nullptr; }));
    // last() needs a list that is not empty, so the test stops here if no action arrived.
    ASSERT_FALSE(accounts.performedActions().isEmpty());
    const auto& performed = accounts.performedActions().last();
    EXPECT_EQ(performed.kind, QStringLiteral("rename_credential"));
    EXPECT_EQ(performed.data.value("credential_id").toString(), credential.id);
    EXPECT_EQ(performed.data.value("label").toString(), QStringLiteral("ab"));
    EXPECT_FALSE(view->error().has_value());
}

TEST_F(SecurityViewTest, ReturnInTheRenameFieldSavesOnlyALabelTheButtonWouldSave) {
    accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    shownView();
    autoConfirm(anna.id);
    ASSERT_TRUE(waitUntil([&] { return !named("renameButton").isEmpty(); }));
    named("renameButton")[0]->click();
    CredentialRenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(QStringLiteral(" я "));
    // The button would refuse a single letter after trimming, and Return must not get around that:
    // the same sheet stays open and nothing is sent.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(view->renameSheet(), sheet);
    EXPECT_TRUE(accounts.performedActions().isEmpty());

    sheet->field()->setText(QStringLiteral("Рабочий"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view->renameSheet() == nullptr; }));
    // Exactly one action: the refused attempt left none, and Return did not save twice, once for
    // the field and once for the button.
    ASSERT_EQ(accounts.performedActions().size(), 1);
    EXPECT_EQ(accounts.performedActions()[0].data.value("label").toString(), QStringLiteral("Рабочий"));
}

TEST_F(SecurityViewTest, AScreenClosedDuringItsSignedActionIsNotTouchedWhenTheActionEnds) {
    accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    shownView();
    ASSERT_TRUE(waitUntil([&] { return !named("renameButton").isEmpty(); }));
    named("renameButton")[0]->click();
    view->renameSheet()->field()->setText(QStringLiteral("Новое имя"));
    view->renameSheet()->saveButton()->click();
    // The action is now held at its browser step, which is the moment the view has to be closed
    // for this test.
    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    EXPECT_FALSE(view->renameSheet()->saveButton()->isEnabled()); // the session is busy

    // Destroys the view together with its sheet while the action waits. The session lives on, so
    // the action can still end, and whatever resumes then must not reach for the view.
    view.reset();
    FakeWebAuthorizer::answer(*authorizer, accounts.confirmInBrowser(authorizer->opened.last(), anna.id));
    EXPECT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    // Closing the screen does not call the action off: the service still performs the rename.
    EXPECT_EQ(accounts.performedActions().last().kind, QStringLiteral("rename_credential"));
}

TEST_F(SecurityViewTest, ACancelledRevokeShowsNothingAndKeepsTheLastFailure) {
    accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    accounts.addCredential(anna.id, QStringLiteral("YubiKey"));
    shownView();
    // Leaves a failure in place first. Without it the test could not tell an error that was kept
    // from one that was never there.
    const std::optional<QString> earlier = failedHandoff();
    ASSERT_TRUE(earlier.has_value());
    ASSERT_TRUE(waitUntil([&] { return !named("revokeCredentialButton").isEmpty(); }));
    ASSERT_TRUE(named("revokeCredentialButton")[0]->isEnabled());
    named("revokeCredentialButton")[0]->click();
    QMessageBox* box = view->confirmation();
    ASSERT_NE(box, nullptr);
    QPushButton* destructive = nullptr;
    // The button is found by its role, because its text contains the credential's name and is
    // checked separately.
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            destructive = qobject_cast<QPushButton*>(button);
        }
    }
    ASSERT_NE(destructive, nullptr);
    EXPECT_EQ(destructive->text(), QStringLiteral("Отключить Passkey"));
    destructive->click();
    // The confirmation is gone as soon as the button is clicked, before the action has even
    // reached the browser step.
    EXPECT_EQ(view->confirmation(), nullptr);

    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    // Listens only from here, after the failed hand-off, so it counts what the cancellation
    // causes. An error cleared and then set again would pass the comparison below but not the
    // count.
    QSignalSpy errors(view.get(), &SecurityView::errorChanged);
    cancelAuthorization();
    EXPECT_EQ(view->error(), earlier);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(SecurityViewTest, ACancelledRenameShowsNothingAndKeepsTheSheetOpen) {
    accounts.addCredential(anna.id, QStringLiteral("Passkey"));
    shownView();
    ASSERT_TRUE(waitUntil([&] { return !named("renameButton").isEmpty(); }));
    named("renameButton")[0]->click();
    CredentialRenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(QStringLiteral("Новое имя"));
    sheet->saveButton()->click();

    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    QSignalSpy errors(view.get(), &SecurityView::errorChanged);
    cancelAuthorization();
    EXPECT_FALSE(view->error().has_value());
    EXPECT_EQ(errors.count(), 0);
    // The sheet from before the cancellation is still open; it was not closed and replaced by a
    // new one.
    EXPECT_EQ(view->renameSheet(), sheet);
}

TEST_F(SecurityViewTest, DismissingAConfirmationClearsItSoTheSameRowOpensItAgain) {
    keysAnswer(
        R"([{"id":"k2","label":"R&D Mac","status":"active","current":false,"created_at":"2026-01-02"}])");
    shownView();
    ASSERT_EQ(named("revokeDeviceButton").size(), 1);
    named("revokeDeviceButton")[0]->click();
    ASSERT_NE(view->confirmation(), nullptr);
    view->confirmation()->reject();
    // Cleared within reject() itself, without a pass of the event loop, so the second click on the
    // same row starts from a clean state.
    EXPECT_EQ(view->confirmation(), nullptr);
    named("revokeDeviceButton")[0]->click();
    ASSERT_NE(view->confirmation(), nullptr);
    // The label is the device's own text, "&" included.
    const auto buttons = view->confirmation()->buttons();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
        // In a Qt button a single "&" marks the shortcut letter and is not drawn. The view doubles
        // it, so "R&D Mac" is set as "R&&D Mac" and appears with one "&".
        return b->text() == QStringLiteral("Отключить R&&D Mac");
    }));
}

TEST_F(SecurityViewTest, AHandoffToAnotherHostOpensNothingAndASuccessfulOneClearsTheFailure) {
    shownView();
    fake.enqueue("POST", "/mobile/credentials/browser-handoff",
                 Response::json(200, R"({"url":"https://elsewhere.example/keys"})"));
    QPushButton* keysCard = named("addCard-keys").value(0);
    ASSERT_NE(keysCard, nullptr);
    keysCard->click();
    EXPECT_TRUE(view->isOpeningBrowser());
    // While one hand-off runs the other card is disabled too, so two cannot overlap.
    EXPECT_FALSE(named("addCard-device-enrollment")[0]->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !view->isOpeningBrowser(); }));
    EXPECT_EQ(view->error(), QStringLiteral("Сервер вернул некорректную ссылку."));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(keysCard->isEnabled());

    // No answer is queued this time, so the fake service replies itself with a link on its own
    // host. That link is opened, and the error of the first attempt disappears.
    named("addCard-device-enrollment")[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !view->isOpeningBrowser(); }));
    EXPECT_FALSE(view->error().has_value());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].host(), LiveSession::origin().host());
}

} // namespace
