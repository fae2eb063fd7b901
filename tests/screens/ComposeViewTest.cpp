/*
 * Tests the sheet that writes a new request, from the rule that enables its send button to the
 * request the service stores. The helpers fill in the form through its child widgets, and the
 * tests then send, cancel or close and look at the session, the service and the sheet's lifetime.
 * The sheet deletes itself when closed, so a null pointer to it is how the tests recognise a
 * finished send. The last test reaches the same sheet through the chat workspace's flag instead of
 * opening it directly.
 */
#include "RequestScreensFixture.h"

#include "chat/workspace/ChatWorkspaceState.h"
#include "screens/ChatRequestComposerPresenter.h"
#include "screens/ComposeView.h"
#include "screens/ErrorText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace Qt::StringLiterals;
using testing_support::start;
using testing_support::waitUntil;

class ComposeViewTest : public RequestScreensFixture {
protected:
    // The sheet has no parent and deletes itself on closing. The fixture remembers only the latest
    // one, so a test that opens a second must first get rid of the first.
    ComposeView& openSheet(std::optional<QString> initialPersonID = std::nullopt) {
        sheet = new ComposeView(*session, std::move(initialPersonID));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return *sheet;
    }

    // Removes a sheet that a test left open, before the session it refers to is taken down. If the
    // sheet has already deleted itself the pointer is null and the delete does nothing.
    void TearDown() override {
        delete sheet.data();
        RequestScreensFixture::TearDown();
    }

    QComboBox* picker() const { return child<QComboBox>(sheet.data(), "recipientPicker"); }
    QPushButton* sendButton() const { return child<QPushButton>(sheet.data(), "sendRequestButton"); }

    // Picks an entry by its full visible text. A failed assertion here leaves only this helper, so
    // the test goes on with the earlier choice and the message names the missing text.
    void choose(const QString& text) {
        const int index = picker()->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker()->setCurrentIndex(index);
    }

    void type(const QString& title, const QString& body) {
        child<QLineEdit>(sheet.data(), "requestTitleField")->setText(title);
        child<QPlainTextEdit>(sheet.data(), "requestBodyField")->setPlainText(body);
    }

    // Clears itself when the sheet is destroyed, whether by the test or by closing. The helpers
    // above read it at each call, so they follow a newly opened sheet.
    QPointer<ComposeView> sheet;
};

TEST_F(ComposeViewTest, SendFollowsRecipientTitleBodyAndTheBusySession) {
    bound();
    ComposeView& form = openSheet();
    QStringList entries;
    for (int i = 0; i < picker()->count(); ++i) {
        entries.append(picker()->itemText(i));
    }
    // The first row is a prompt, not a person. The friends follow, each with a short id that tells
    // equal names apart.
    EXPECT_EQ(entries, (QStringList{u"Выберите друга"_s, u"Боря · #"_s + boris.shortID,
                                    u"vera · #"_s + vera.shortID}));
    EXPECT_FALSE(sendButton()->isEnabled());

    // Each step leaves one part of the form unfit while the others are filled in, so a disabled
    // button points to that part.
    type(u" \n "_s, u"Нужно подтвердить"_s);
    choose(u"vera · #"_s + vera.shortID);
    EXPECT_FALSE(sendButton()->isEnabled()) << "a title of white space";
    type(u"Отпуск"_s, u"\n\t \n"_s);
    EXPECT_FALSE(sendButton()->isEnabled()) << "a body of white space";
    type(u"Отпуск"_s, u"С 1 по 5"_s);
    EXPECT_TRUE(sendButton()->isEnabled());
    choose(u"Выберите друга"_s);
    // Going back to the prompt row must clear the recipient; otherwise the form would keep vera
    // and stay ready to send.
    EXPECT_EQ(form.form().personID, QString());
    EXPECT_FALSE(sendButton()->isEnabled());
    choose(u"vera · #"_s + vera.shortID);
    EXPECT_TRUE(sendButton()->isEnabled());

    // Any signed action of the tab disables the send while it runs.
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    // Started on the session itself, not by the sheet, so the button has to follow the session's
    // busy state and not just its own sends.
    auto elsewhere = start(session->action(u"create_invite"_s, QJsonObject()));
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_FALSE(sendButton()->isEnabled());
    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return elsewhere->finished; }));
    EXPECT_TRUE(sendButton()->isEnabled());
}

TEST_F(ComposeViewTest, SuccessfulSendTrimsTheEndsAndClosesTheSheet) {
    bound();
    openSheet();
    choose(u"Боря · #"_s + boris.shortID);
    type(u"  Отпуск\n"_s, u"\n Строка 1\n\nСтрока 2 \n\t"_s);
    // Return in the multi-line body starts a line there and sends nothing.
    QTest::keyClick(child<QPlainTextEdit>(sheet.data(), "requestBodyField"), Qt::Key_Return);
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_TRUE(sheet->isVisible());

    sendButton()->click();
    EXPECT_FALSE(sendButton()->isEnabled()) << "busy while it signs";
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    const auto created = performed(u"create_request"_s);
    ASSERT_EQ(created.size(), 1);
    // Only the ends are trimmed: the empty line between the two body lines is kept, while the line
    // added by Return above is gone along with the other outer white space.
    EXPECT_EQ(created[0].data, (QJsonObject{{u"recipient_id"_s, boris.id},
                                            {u"title"_s, u"Отпуск"_s},
                                            {u"body"_s, u"Строка 1\n\nСтрока 2"_s}}));
    // The reload that ended the action already holds the new request.
    ASSERT_EQ(session->snapshot()->requests.size(), 1u);
    EXPECT_EQ(session->snapshot()->requests[0].title, u"Отпуск"_s);
}

TEST_F(ComposeViewTest, ReturnInTheTitleSendsOnlyACompleteForm) {
    bound();
    openSheet();
    auto* title = child<QLineEdit>(sheet.data(), "requestTitleField");
    // The text is complete, so the missing recipient is the one thing that can stop Return here.
    // Once a friend is chosen, the same key sends.
    type(u"Отпуск"_s, u"Строка"_s);
    // No recipient yet: send is disabled and Return does nothing either.
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_TRUE(sheet->isVisible());

    choose(u"Боря · #"_s + boris.shortID);
    QTest::keyClick(title, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(performed(u"create_request"_s).size(), 1);
}

TEST_F(ComposeViewTest, RecipientGivenFromOutsideIsSentAsGivenEvenWhenItNamesNoFriend) {
    bound();
    ComposeView& form = openSheet(boris.id);
    EXPECT_EQ(picker()->currentText(), u"Боря · #"_s + boris.shortID);
    form.close();
    // Closing only schedules the deletion, so the first sheet is destroyed here, before the
    // fixture's pointer moves to the next one. The reference to it must not be used after this.
    delete sheet.data();

    // Another letter case names nobody, but is still a chosen recipient.
    const QString unknown = boris.id.toUpper();
    openSheet(unknown);
    // The picker has no row to show for this id, yet the form keeps it. The recipient is therefore
    // held apart from the picker's selection, and the send uses the held value.
    EXPECT_EQ(picker()->currentIndex(), -1);
    type(u"Отпуск"_s, u"С 1 по 5"_s);
    ASSERT_TRUE(sendButton()->isEnabled());
    sendButton()->click();
    // Waits for the service to have seen the action as well as for the session to be idle, so the
    // check cannot pass before the send has run.
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy() && !performed(u"create_request"_s).isEmpty(); }));
    EXPECT_EQ(performed(u"create_request"_s)[0].data.value(u"recipient_id"_s).toString(), unknown);
    // The service refused it: the sheet stays with its text and everything typed.
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    EXPECT_EQ(sheet->error(), u"Получатель не найден."_s);
    EXPECT_TRUE(child<ErrorText>(sheet.data(), "composeError")->isVisible());
    EXPECT_EQ(sheet->form().personID, unknown);
    EXPECT_EQ(sheet->form().title, u"Отпуск"_s);
    EXPECT_TRUE(sendButton()->isEnabled());
}

TEST_F(ComposeViewTest, CancelledPromptKeepsTheFormAsItWasAndALaterSendCloses) {
    bound();
    openSheet();
    choose(u"vera · #"_s + vera.shortID);
    type(u"Отпуск"_s, u"С 1 по 5"_s);
    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    sendButton()->click();
    // A recorded reason proves that the prompt was reached. An idle session alone would also be
    // true if the click had done nothing.
    ASSERT_TRUE(waitUntil([&] { return !presence->reasons.isEmpty() && !session->isBusy(); }));
    EXPECT_EQ(presence->reasons, QStringList{u"Создать заявку в Velarin"_s});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->error(), std::nullopt);
    EXPECT_EQ(sheet->form().title, u"Отпуск"_s);
    EXPECT_TRUE(performed(u"create_request"_s).isEmpty());

    // The form is not filled in again, so this send succeeds only if the cancelled one left
    // everything in place.
    presence->allow();
    sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(performed(u"create_request"_s).size(), 1);
}

TEST_F(ComposeViewTest, CancelClosesAtOnceWhileASendRunsAndTheSendStillEnds) {
    bound();
    openSheet();
    choose(u"vera · #"_s + vera.shortID);
    type(u"Отпуск"_s, u"С 1 по 5"_s);
    // Done on the service; the session's reload is still on its way.
    auto reloading = fake.hold("GET", "/mobile/data");
    sendButton()->click();
    ASSERT_TRUE(reloading.waitForArrival());
    EXPECT_EQ(performed(u"create_request"_s).size(), 1);
    child<QPushButton>(sheet.data(), "composeCancelButton")->click();
    // Runs the deletion that closing scheduled, without waiting for the event loop, so the sheet
    // is gone while the reload is still held.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(sheet.isNull());

    // The answer is built now, after the service has recorded the request, so the snapshot below
    // holds that one request although its sheet no longer exists.
    reloading.release(Response::json(200, data()));
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    ASSERT_EQ(session->snapshot()->requests.size(), 1u);
    EXPECT_EQ(session->snapshot()->requests[0].title, u"Отпуск"_s);
}

TEST_F(ComposeViewTest, TheChatsNewRequestSheetFollowsItsFlagAndIsAddressedToTheOpenConversation) {
    bound();
    QWidget window;
    ChatWorkspaceState state;
    const QUuid peer = QUuid::fromString(boris.id);
    ASSERT_FALSE(peer.isNull());
    // Declared after the state and the window, so it is destroyed before both. The function gives
    // it the open conversation's peer, which becomes the sheet's recipient.
    ChatRequestComposerPresenter presenter(
        state, *session, [peer] { return std::optional(peer); }, &window);

    state.setShowingRequestComposer(true);
    // Handing the presenter's sheet to the fixture lets picker() and the other helpers work on it.
    sheet = presenter.sheet();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(picker()->currentText(), u"Боря · #"_s + boris.shortID);
    // Closed by the user: the flag goes back.
    child<QPushButton>(sheet.data(), "composeCancelButton")->click();
    // The flag is already back before the deletion runs, so it follows the closing of the sheet
    // and not its destruction.
    EXPECT_FALSE(state.showingRequestComposer());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    // Cleared from outside: the sheet closes.
    state.setShowingRequestComposer(true);
    // The first sheet is gone, so raising the flag again has to produce a new one.
    sheet = presenter.sheet();
    ASSERT_FALSE(sheet.isNull());
    state.setShowingRequestComposer(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
}

} // namespace
