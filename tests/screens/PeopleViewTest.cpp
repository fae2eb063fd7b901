/*
 * Drives the people screen through its widgets and checks both what it shows and which signed
 * actions reach the fake service. Contacts and friend requests are seeded before the session is
 * bound, so the first load already contains them. After a click the tests wait for the action, and
 * where needed for the reload behind it, before they read the rows again. Holding the final
 * request of an action keeps the session busy for as long as a test needs, and a replaced action
 * handler makes the service refuse.
 */
#include "PeopleTestFixture.h"

#include "screens/AddFriendView.h"
#include "screens/AliasEditorView.h"
#include "screens/InviteView.h"
#include "screens/ErrorText.h"
#include "screens/PeopleRows.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using testing_support::waitUntil;

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class PeopleViewTest : public PeopleTestFixture {
protected:
    // Anna's friends, in this order: Борис under the alias "Боря", Kabir without one.
    LiveSession& withFriends() {
        // The order of these two calls is the order in which the service lists the friends.
        accounts.addContact(anna.id, boris.id, u("Боря"));
        accounts.addContact(anna.id, kabir.id);
        return bound();
    }

    // Hidden rows are still found as children of the view, so a row counts only while it is
    // visible. The result is null when the person has no visible row, for example when a search
    // filters them out.
    FriendRow* rowOf(const QString& personID) const {
        for (FriendRow* row : view->findChildren<FriendRow*>()) {
            if (row->person().id == personID && row->isVisibleTo(view.get())) {
                return row;
            }
        }
        return nullptr;
    }

    // Goes through the row's own button, as a user would. A missing row records a failure and
    // returns null, so callers assert on the result before they use it.
    AliasEditorView* editAlias(const QString& personID) {
        FriendRow* row = rowOf(personID);
        EXPECT_NE(row, nullptr);
        if (!row) {
            return nullptr;
        }
        // The click runs its handlers before it returns, so the editor can be read from the view
        // right away.
        row->aliasButton()->click();
        return view->aliasEditor();
    }

    static QPushButton* saveButton(AliasEditorView* editor) {
        return editor->findChild<QPushButton*>(QStringLiteral("aliasSaveButton"));
    }

    QGroupBox* requestBox() const { return child<QGroupBox>(view.get(), "friendRequests"); }
};

TEST_F(PeopleViewTest, WithoutAccountDataOnlyTheHeaderAndAnEmptyListShow) {
    PeopleView& v = open(make());
    EXPECT_FALSE(requestBox()->isVisibleTo(&v));
    EXPECT_TRUE(texts("friendName").isEmpty());
    EXPECT_EQ(child<QPushButton>(&v, "inviteButton")->text(), u("Пригласить ссылкой"));
    EXPECT_EQ(child<QPushButton>(&v, "addFriendButton")->text(), u("Добавить друга"));
    EXPECT_EQ(child<QLineEdit>(&v, "peopleSearch")->placeholderText(), u("Имя или ID"));
}

TEST_F(PeopleViewTest, FriendsShowInTheServicesOrderUnderTheirDisplayNames) {
    open(withFriends());
    // Sorting by character code would put the Latin name before the Cyrillic one, so this result
    // shows that the service's order is kept.
    EXPECT_EQ(texts("friendName"), (QStringList{u("Боря"), QStringLiteral("Kabir")}));
    // Only the friend with an alias shows the account's nickname.
    EXPECT_EQ(texts("friendAccount"), QStringList{u("Аккаунт: Борис")});
    EXPECT_EQ(texts("friendShortID"),
              (QStringList{QLatin1Char('#') + boris.shortID, QLatin1Char('#') + kabir.shortID}));
    EXPECT_EQ(rowOf(kabir.id)->aliasButton()->toolTip(), u("Личный псевдоним"));
    EXPECT_FALSE(requestBox()->isVisibleTo(view.get()));
}

TEST_F(PeopleViewTest, SearchListsMatchingFriendsAndAnEmptyQueryListsAllAgain) {
    accounts.addContact(anna.id, boris.id);
    accounts.addContact(anna.id, kabir.id);
    PeopleView& v = open(bound());
    auto* search = child<QLineEdit>(&v, "peopleSearch");

    // The query matches inside a name and ignores case: "AB" finds "Kabir" through its second and
    // third letters.
    search->setText(QStringLiteral("AB"));
    EXPECT_EQ(v.query(), QStringLiteral("AB"));
    EXPECT_EQ(texts("friendName"), QStringList{QStringLiteral("Kabir")});
    // Short ids match exactly: Борис's own short id finds him.
    search->setText(boris.shortID);
    EXPECT_EQ(texts("friendName"), QStringList{u("Борис")});
    search->setText(QStringLiteral("nobody at all"));
    EXPECT_TRUE(texts("friendName").isEmpty());
    search->clear();
    EXPECT_EQ(texts("friendName"), (QStringList{u("Борис"), QStringLiteral("Kabir")}));
}

TEST_F(PeopleViewTest, SearchWithoutResultsSaysItInOneLine) {
    accounts.addContact(anna.id, boris.id);
    PeopleView& v = open(bound());
    auto* empty = child<QLabel>(&v, "friendsEmpty");
    EXPECT_FALSE(empty->isVisible());
    // Sets the query on the view directly instead of typing it, which must refresh the list just
    // the same.
    v.setQuery(QStringLiteral("nobody at all"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u("Ничего не найдено"));
    EXPECT_FALSE(empty->wordWrap());
    v.setQuery(QString());
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(PeopleViewTest, AccountWithoutFriendsSaysItInOneLine) {
    // Nothing is seeded here: a loaded account with no friends has its own text, different from
    // that of a search without hits.
    PeopleView& v = open(bound());
    auto* empty = child<QLabel>(&v, "friendsEmpty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u("Друзей пока нет"));
}

TEST_F(PeopleViewTest, AcceptingARequestSendsTheDecisionAndTheReloadMovesTheSenderToFriends) {
    const QString first = accounts.addFriendRequest(boris.id, anna.id).id;
    const QString second = accounts.addFriendRequest(kabir.id, anna.id).id;
    PeopleView& v = open(bound());
    ASSERT_TRUE(requestBox()->isVisibleTo(&v));
    EXPECT_EQ(requestBox()->title(), u("Хотят добавить вас"));
    EXPECT_EQ(texts("friendRequestName"), (QStringList{u("Борис"), QStringLiteral("Kabir")}));

    auto rows = v.findChildren<FriendRequestRow*>();
    // Asserted rather than expected, because the rows are indexed below.
    ASSERT_EQ(rows.size(), 2);
    // The rows stand in the order of the names checked above, so this one belongs to the first
    // request.
    rows[0]->acceptButton()->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    EXPECT_EQ(accounts.performedActions()[0].kind, QStringLiteral("decide_contact"));
    EXPECT_EQ(accounts.performedActions()[0].data,
              (QJsonObject{{QStringLiteral("id"), first}, {QStringLiteral("accept"), true}}));
    // The reload after the action may still be on its way when the session is no longer busy.
    EXPECT_TRUE(
        waitUntil([&] { return texts("friendRequestName") == QStringList{QStringLiteral("Kabir")}; }));
    // Needs no wait of its own: both lists are filled from the same reload, so the sender is among
    // the friends once the request row has gone.
    EXPECT_EQ(texts("friendName"), QStringList{u("Борис")});

    // Declining the last one sends false, and the group box goes with the emptied list.
    QList<FriendRequestRow*> left;
    // Rows replaced by the reload can still be children of the view until they are deleted, so the
    // visible ones are picked out.
    for (FriendRequestRow* row : v.findChildren<FriendRequestRow*>()) {
        if (row->isVisibleTo(&v)) {
            left.append(row);
        }
    }
    ASSERT_EQ(left.size(), 1);
    left[0]->declineButton()->click();
    ASSERT_TRUE(actionsDone(*session, 2));
    // The list of performed actions keeps growing through the test, which puts the second decision
    // at index 1.
    EXPECT_EQ(accounts.performedActions()[1].data,
              (QJsonObject{{QStringLiteral("id"), second}, {QStringLiteral("accept"), false}}));
    EXPECT_TRUE(waitUntil([&] { return !requestBox()->isVisibleTo(&v); }));
    EXPECT_EQ(texts("friendName"), QStringList{u("Борис")});
}

// Takes one request through three ways of not being decided: the service answers with an error,
// the owner check is cancelled, and the session is busy with another action. None of them may show
// a text or remove the row.
TEST_F(PeopleViewTest, FailedCancelledOrRefusedDecisionsShowNothingAndTheRequestStays) {
    accounts.addFriendRequest(boris.id, anna.id);
    PeopleView& v = open(bound());
    accounts.setActionHandler(QStringLiteral("decide_contact"), [](const PerformedAction&) {
        return Response::json(400, R"({"error":"Запрос уже обработан."})");
    });
    auto* row = v.findChild<FriendRequestRow*>();
    row->acceptButton()->click();
    // An action that the handler refuses is still recorded, so the count reaches 1 here and has to
    // stay there until the end.
    ASSERT_TRUE(actionsDone(*session, 1));

    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    row->declineButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    // The refusal lasts until it is lifted, and the other action started below has to pass the
    // owner check.
    presence->allow();

    // While another signed action runs, the buttons stay enabled and a click is refused silently.
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    auto other = otherAction(*session);
    // Before the request arrives the session might not be busy yet, and the click below could
    // start an action of its own.
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_TRUE(row->acceptButton()->isEnabled());
    EXPECT_TRUE(row->declineButton()->isEnabled());
    row->acceptButton()->click();
    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return other->finished; }));

    // Only the failed decision reached the service: the held invitation was never carried out.
    EXPECT_EQ(accounts.performedActions().size(), 1);
    // The other action's reload rebuilds the rows, which appear on the next pass of the event loop.
    EXPECT_TRUE(waitUntil([&] { return texts("friendRequestName") == QStringList{u("Борис")}; }));
    for (ErrorText* error : v.findChildren<ErrorText*>()) {
        EXPECT_FALSE(error->isVisibleTo(&v));
    }
    // The failures must not surface as an error of the whole session either.
    EXPECT_FALSE(session->error().has_value());
}

TEST_F(PeopleViewTest, AliasEditorOpensWithTheAliasAndSavesTheTrimmedText) {
    open(withFriends());
    AliasEditorView* editor = editAlias(boris.id);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->field()->text(), u("Боря"));
    EXPECT_EQ(editor->field()->placeholderText(), u("Оставьте пустым, чтобы сбросить"));
    EXPECT_EQ(child<QLabel>(editor, "aliasExplanation")->text(),
              u("Только вы будете видеть это имя для Борис."));

    // Blanks at both ends and the line break are dropped while the inner space stays, so the
    // service receives "Брат Боря".
    editor->field()->setText(u("  Брат Боря \n"));
    saveButton(editor)->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    const PerformedAction& done = accounts.performedActions()[0];
    EXPECT_EQ(done.kind, QStringLiteral("set_contact_alias"));
    EXPECT_EQ(done.data, (QJsonObject{{QStringLiteral("contact_id"), boris.id},
                                      {QStringLiteral("alias"), u("Брат Боря")}}));
    // Exactly one entry: the owner is asked once for one save.
    EXPECT_EQ(presence->reasons, QStringList{u("Изменить личный псевдоним в Velarin")});
    // The editor closes by itself after a successful save, and by then the list must already show
    // the new alias.
    ASSERT_TRUE(waitUntil([&] { return !view->aliasEditor(); }));
    EXPECT_EQ(texts("friendName"), (QStringList{u("Брат Боря"), QStringLiteral("Kabir")}));
}

TEST_F(PeopleViewTest, ReturnInTheAliasFieldSavesLikeTheButton) {
    open(withFriends());
    AliasEditorView* editor = editAlias(boris.id);
    ASSERT_NE(editor, nullptr);
    editor->field()->setText(u("Брат"));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    ASSERT_TRUE(actionsDone(*session, 1));
    EXPECT_EQ(accounts.performedActions()[0].data.value(QLatin1String("alias")), u("Брат"));
    ASSERT_TRUE(waitUntil([&] { return !view->aliasEditor(); }));
}

TEST_F(PeopleViewTest, SpacesOnlySendAnEmptyAliasWhichShowsTheNicknameAgain) {
    open(withFriends());
    AliasEditorView* editor = editAlias(boris.id);
    ASSERT_NE(editor, nullptr);
    editor->field()->setText(QStringLiteral("   "));
    saveButton(editor)->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    // A missing key would give an undefined value, which does not equal an empty string. The check
    // therefore proves that the alias is sent, and sent empty, which is how it is reset.
    EXPECT_EQ(accounts.performedActions()[0].data.value(QLatin1String("alias")), QString());
    EXPECT_EQ(texts("friendName"), (QStringList{u("Борис"), QStringLiteral("Kabir")}));
    EXPECT_TRUE(texts("friendAccount").isEmpty());

    // An alias present but empty: no account line, and the editor opens empty.
    editor = editAlias(boris.id);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field()->text(), QString());
}

TEST_F(PeopleViewTest, SaveIsDisabledBeyondFortyCharactersAndWhileTheSessionIsBusy) {
    open(withFriends());
    AliasEditorView* editor = editAlias(kabir.id);
    ASSERT_NE(editor, nullptr);
    QPushButton* save = saveButton(editor);
    // The limit applies to the trimmed text: the field holds 42 characters here, 40 of them
    // without the outer spaces, so saving is allowed. The 41 letters set next are one too many.
    editor->field()->setText(QStringLiteral(" ") + QString(40, QLatin1Char('k')) + QStringLiteral(" "));
    EXPECT_TRUE(save->isEnabled());
    editor->field()->setText(QString(41, QLatin1Char('k')));
    EXPECT_FALSE(save->isEnabled());
    // Return presses save only as a click would: not while it is disabled.
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    // Back to a valid text, so that only the busy session can be what disables the button below.
    editor->field()->setText(QStringLiteral("Kab"));

    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    auto other = otherAction(*session);
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_FALSE(save->isEnabled());
    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return other->finished; }));
    // Nothing was typed in between: the button follows the end of the busy state by itself.
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(PeopleViewTest, FailedSaveKeepsTheEditorWithTheTextUntilItOpensAgain) {
    open(withFriends());
    AliasEditorView* editor = editAlias(kabir.id);
    ASSERT_NE(editor, nullptr);
    accounts.setActionHandler(QStringLiteral("set_contact_alias"), [](const PerformedAction&) {
        return Response::json(400, R"({"error":"Псевдоним занят."})");
    });
    editor->field()->setText(QStringLiteral("Kab"));
    saveButton(editor)->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    // The session can stop being busy before the editor has received the result, so the text gets
    // a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return editor->errorText()->text().has_value(); }));
    EXPECT_EQ(editor->errorText()->text(), u("Псевдоним занят."));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->field()->text(), QStringLiteral("Kab"));

    // A cancelled owner check adds nothing and leaves it open.
    editor->errorText()->clear();
    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    saveButton(editor)->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    // Lets queued work run first. Without it the checks that nothing was shown could pass merely
    // because they came too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->errorText()->text().has_value());
    EXPECT_TRUE(editor->isVisible());
    presence->allow();

    // Cancel closes it; opened again it has no error text.
    editor->errorText()->setText(QStringLiteral("old"));
    // The text planted above makes the last check meaningful: if the old text were kept, the
    // reopened editor would show it.
    child<QPushButton>(editor, "aliasCancelButton")->click();
    EXPECT_EQ(view->aliasEditor(), nullptr);
    AliasEditorView* again = editAlias(kabir.id);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->errorText()->text().has_value());
}

// A save that ends after its editor closed reaches nothing, not even the editor of another friend
// opened meanwhile.
TEST_F(PeopleViewTest, SaveEndingAfterItsEditorClosedLeavesTheNextEditorAlone) {
    open(withFriends());
    AliasEditorView* editor = editAlias(kabir.id);
    ASSERT_NE(editor, nullptr);
    editor->field()->setText(QStringLiteral("Kab"));
    // Set up before the click, so that the save is sure to stop at this request.
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    saveButton(editor)->click();
    ASSERT_TRUE(held.waitForArrival());
    // Turns null when the editor is destroyed, which a plain pointer could not tell.
    QPointer<AliasEditorView> closed(editor);
    child<QPushButton>(editor, "aliasCancelButton")->click();
    EXPECT_EQ(view->aliasEditor(), nullptr);
    // A closed sheet is deleted later by the event loop. Forcing that now makes the save end after
    // its editor is destroyed, not merely hidden.
    flushDeletes();
    EXPECT_TRUE(closed.isNull());

    AliasEditorView* other = editAlias(boris.id);
    ASSERT_NE(other, nullptr);
    // An error is the useful answer here, since it would leave a visible text if it reached the
    // wrong editor.
    held.release(Response::json(400, R"({"error":"Псевдоним занят."})"));
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->aliasEditor(), other);
    EXPECT_TRUE(other->isVisible());
    EXPECT_FALSE(other->errorText()->text().has_value());
}

TEST_F(PeopleViewTest, HeaderButtonsOpenEachSheetOnce) {
    PeopleView& v = open(bound());
    child<QPushButton>(&v, "addFriendButton")->click();
    ASSERT_NE(v.addFriendSheet(), nullptr);
    EXPECT_TRUE(v.addFriendSheet()->isVisible());
    auto* first = v.addFriendSheet();
    // Opening while the sheet is already there must keep it, along with whatever was entered in
    // it.
    v.openAddFriend();
    EXPECT_EQ(v.addFriendSheet(), first);
    first->reject();
    EXPECT_EQ(v.addFriendSheet(), nullptr);
    v.openAddFriend();
    ASSERT_NE(v.addFriendSheet(), nullptr);
    // The first sheet is still waiting for its deferred deletion, as no events were processed
    // since it closed. Its address cannot have been reused, so different pointers do mean a new
    // sheet.
    EXPECT_NE(v.addFriendSheet(), first);
    v.addFriendSheet()->reject();

    child<QPushButton>(&v, "inviteButton")->click();
    ASSERT_NE(v.inviteSheet(), nullptr);
    EXPECT_TRUE(v.inviteSheet()->isVisible());
}

} // namespace
