/*
 * Drives the add-friend sheet through its widgets against the fake service, and checks both what
 * the sheet shows and what the service received. A test opens the sheet on the people screen,
 * enters a UUID, and sends it with the button or with Return. Sending goes on after the click has
 * returned, so results are read after a wait, and a held request keeps the session busy for as
 * long as a test needs. The parameterised cases look only at how the typed text sets the warning
 * and the button, and send nothing.
 */
#include "PeopleTestFixture.h"

#include "screens/AddFriendView.h"
#include "screens/ErrorText.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using testing_support::waitUntil;

namespace {

QString friendText(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class AddFriendViewTest : public PeopleTestFixture {
protected:
    // Opens the screen on the first call and reuses it afterwards, so a second call after a sheet
    // has closed gives a new sheet on the same session. The pointer is the one the view holds now
    // and must not be used once that sheet is deleted.
    AddFriendView* sheet() {
        if (!view) {
            open(bound());
        }
        view->openAddFriend();
        return view->addFriendSheet();
    }

    static QPushButton* sendButton(AddFriendView* s) {
        return s->findChild<QPushButton*>(QStringLiteral("sendContactButton"));
    }
};

TEST_F(AddFriendViewTest, OpensEmptyWithoutWarningAndWithSendingDisabled) {
    AddFriendView* s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->titleLabel()->text(), friendText("Добавить друга"));
    EXPECT_EQ(s->field()->placeholderText(), QStringLiteral("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"));
    EXPECT_FALSE(s->uuidWarning()->isVisibleTo(s));
    EXPECT_FALSE(sendButton(s)->isEnabled());
    EXPECT_FALSE(s->errorText()->isVisibleTo(s));
}

// The events are processed once before measuring, so that the first layout has settled, and once
// after the text changes, so that the warning has taken its place. Without the first pass the
// comparison could be made against a geometry that was not final.
TEST_F(AddFriendViewTest, WarningAppearsWithoutMovingOrSquashingTheField) {
    AddFriendView* s = sheet();
    QCoreApplication::processEvents();
    const QRect field = s->field()->geometry();
    const QSize sheetSize = s->size();
    s->field()->setText(QStringLiteral("not a uuid"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(s->uuidWarning()->isVisibleTo(s));
    EXPECT_EQ(s->field()->geometry(), field);
    EXPECT_EQ(s->size(), sheetSize);
    EXPECT_GE(s->field()->height(), s->field()->minimumSizeHint().height());
}

// One row of the input table. The two flags are separate because a row can expect no warning and
// still say on its own whether sending is possible.
struct FieldCase {
    const char* name;
    const char* typed;
    bool warning;
    bool sendable;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure,
// instead of the raw bytes of the struct.
void PrintTo(const FieldCase& row, std::ostream* out) {
    *out << row.name;
}

class AddFriendFieldTest : public AddFriendViewTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(AddFriendFieldTest, WarningAndButtonFollowWhatIsTyped) {
    AddFriendView* s = sheet();
    // Types key by key, as a user would, so the warning and the button are judged after a series
    // of edits and not after one assignment.
    QTest::keyClicks(s->field(), QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(s->uuidWarning()->isVisibleTo(s), GetParam().warning);
    EXPECT_EQ(sendButton(s)->isEnabled(), GetParam().sendable);
}

// Spaces around a UUID and capital letters are accepted; a missing hyphen or added braces are not,
// although the hex digits are the same. The last argument names each test after its row, so a name
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFriendFieldTest,
    ::testing::Values(FieldCase{"OnlySpaces", "   ", true, false},
                      FieldCase{"CapitalsWithSpaces", " 123E4567-E89B-12D3-A456-426614174ABC ", false, true},
                      FieldCase{"WithoutHyphens", "123e4567e89b12d3a456426614174abc", true, false},
                      FieldCase{"InBraces", "{123e4567-e89b-12d3-a456-426614174abc}", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddFriendViewTest, SendingCarriesTheNormalisedUUIDAndClosesTheSheet) {
    AddFriendView* s = sheet();
    // Adds blanks, a line end and capitals around a known UUID. The action's data below must hold
    // the account's own spelling, which shows that the sheet cleans the text before it sends.
    s->field()->setText(QStringLiteral("  ") + boris.contactUUID.toUpper() + QStringLiteral("\n"));
    sendButton(s)->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    const PerformedAction& done = accounts.performedActions()[0];
    EXPECT_EQ(done.kind, QStringLiteral("send_contact"));
    EXPECT_EQ(done.data, (QJsonObject{{QStringLiteral("contact_uuid"), boris.contactUUID}}));
    EXPECT_EQ(presence->reasons, QStringList{friendText("Отправить запрос в друзья в Velarin")});
    ASSERT_EQ(accounts.friendRequests().size(), 1);
    EXPECT_EQ(accounts.friendRequests()[0].from, anna.id);
    EXPECT_EQ(accounts.friendRequests()[0].to, boris.id);
    ASSERT_TRUE(waitUntil([&] { return !view->addFriendSheet(); }));

    // Opened again, it starts empty.
    AddFriendView* again = sheet();
    EXPECT_TRUE(again->field()->text().isEmpty());
}

TEST_F(AddFriendViewTest, ReturnSendsOnlyAValidUUIDWhileTheSessionIsIdle) {
    AddFriendView* s = sheet();
    s->field()->setText(QStringLiteral("not a uuid"));
    QTest::keyClick(s->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_FALSE(session->isBusy());

    // The text is valid from here on, so the busy session alone can be what disables the button
    // and makes Return do nothing.
    s->field()->setText(kabir.contactUUID);
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    auto other = otherAction(*session);
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_FALSE(sendButton(s)->isEnabled());
    QTest::keyClick(s->field(), Qt::Key_Return);
    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return other->finished; }));
    // The held invitation never reached the service, and Return started nothing to be refused.
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_FALSE(s->errorText()->text().has_value());
    EXPECT_TRUE(sendButton(s)->isEnabled());

    // The same key with the same text now sends, because the other action has ended.
    QTest::keyClick(s->field(), Qt::Key_Return);
    ASSERT_TRUE(actionsDone(*session, 1));
    EXPECT_EQ(accounts.performedActions()[0].kind, QStringLiteral("send_contact"));
    ASSERT_TRUE(waitUntil([&] { return !view->addFriendSheet(); }));
}

TEST_F(AddFriendViewTest, FailureStaysWithTheTypedTextAndACancelShowsNothing) {
    AddFriendView* s = sheet();
    const QString nobody = QStringLiteral("0f0e0d0c-0b0a-4909-8807-060504030201");
    s->field()->setText(nobody);
    sendButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return s->errorText()->text().has_value(); }));
    EXPECT_EQ(s->errorText()->text(), friendText("Пользователь с таким UUID не найден."));
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->field()->text(), nobody);

    // Editing does not clear the error; a cancelled owner check leaves everything as it was.
    s->field()->setText(boris.contactUUID);
    // The owner check is refused before anything is sent, so the count below stays at 1: the first
    // attempt, which the service received and rejected.
    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    sendButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(s->errorText()->text(), friendText("Пользователь с таким UUID не найден."));
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(accounts.performedActions().size(), 1);
}

TEST_F(AddFriendViewTest, SheetClosedWhileSendingIsLeftAloneWhenTheSendEnds) {
    AddFriendView* s = sheet();
    // Becomes null when the sheet is destroyed, which a plain pointer could not show.
    QPointer<AddFriendView> closed(s);
    s->field()->setText(kabir.contactUUID);
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    sendButton(s)->click();
    ASSERT_TRUE(held.waitForArrival());
    child<QPushButton>(s, "addFriendCancelButton")->click();
    EXPECT_EQ(view->addFriendSheet(), nullptr);
    // Closing only schedules the deletion; this carries it out while the request is still held, so
    // the answer arrives when its sheet no longer exists.
    flushDeletes();
    EXPECT_TRUE(closed.isNull());

    // A second sheet is open before the failure arrives. If the late answer went to whichever
    // sheet the view holds, its error text would turn up here.
    AddFriendView* next = sheet();
    held.release(Response::json(400, R"({"error":"Пользователь не найден."})"));
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->addFriendSheet(), next);
    EXPECT_FALSE(next->errorText()->text().has_value());
    EXPECT_TRUE(next->field()->text().isEmpty());
}

} // namespace
