/*
 * Checks the profile screen: the account's identity, signing out behind a question, and the row
 * for system notifications. Each test builds the view over a session and a notification controller
 * whose centre is scripted, then clicks the view's own buttons. Effects are read from the place
 * they reach, such as the clipboard, the session or the centre's records. The permission tests run
 * without account data, since the notification row does not depend on it.
 */
#include "screens/ProfileView.h"

#include "NotificationsFixture.h"

#include "live/AccountSessionFixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

using Status = LocalNotificationCenter::AuthorizationStatus;

class ProfileViewTest : public AccountSessionFixture {
protected:
    // The view is built on the controller and the session, so it has to go before either of them.
    void TearDown() override {
        view.reset();
        notifications.reset();
        session.reset();
    }

    // Meant to be called once in a test: a second call would replace the controller while the
    // earlier view still refers to it.
    ProfileView& show(LiveSession& s, Status status = Status::Authorized) {
        notifications = notificationsFixture.make(status, clock, defaults);
        view = std::make_unique<ProfileView>(s, *notifications);
        view->show();
        return *view;
    }

    // Finds a button by its exact caption and returns null when none matches, so a changed wording
    // breaks the tests that click it.
    static QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == text) {
                return qobject_cast<QPushButton*>(candidate);
            }
        }
        return nullptr;
    }

    NotificationsFixture notificationsFixture;
    std::unique_ptr<NotificationController> notifications;
    std::unique_ptr<ProfileView> view;
};

TEST_F(ProfileViewTest, WithoutAccountDataOnlyTheBoxesShowAndStayUsable) {
    show(make());
    EXPECT_FALSE(view->accountRow()->isVisible());
    EXPECT_FALSE(view->contactBox()->isVisible());
    EXPECT_TRUE(view->webButton()->isVisible());
    EXPECT_TRUE(view->webButton()->isEnabled());
    EXPECT_EQ(view->webButton()->text(), QStringLiteral("Веб-версия и способы входа"));
    EXPECT_TRUE(view->logoutButton()->isEnabled());
}

TEST_F(ProfileViewTest, ShowsTheAccountsOwnNameShortIDAndBareUUID) {
    show(signedIn());
    ASSERT_TRUE(view->accountRow()->isVisible());
    EXPECT_EQ(view->nicknameLabel()->text(), anna.nickname);
    // Plain text keeps a nickname that contains markup exactly as it was typed.
    EXPECT_EQ(view->nicknameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->shortIDLabel()->text(), QStringLiteral("#") + anna.shortID);
    EXPECT_EQ(view->contactBox()->title(), QStringLiteral("UUID для добавления в друзья"));
    EXPECT_EQ(view->contactUUIDLabel()->text(), anna.contactUUID);
    EXPECT_TRUE(view->contactUUIDLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    view->copyButton()->click();
    // The copied value is the UUID alone, without the "#" that the short id carries or any
    // caption.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), anna.contactUUID);
}

TEST_F(ProfileViewTest, SignOutOnlyAfterConfirmation) {
    show(signedIn());
    view->logoutButton()->click();
    QMessageBox* question = view->logoutConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->text(), QStringLiteral("Выйти из аккаунта?"));
    EXPECT_TRUE(session->hasSession()) << "the button alone never signs out";

    button(question, QStringLiteral("Отмена"))->click();
    // Waiting for the question to go ensures that the next click opens a new one instead of
    // meeting the cancelled one.
    EXPECT_TRUE(waitUntil([&] { return view->logoutConfirmation() == nullptr; }));
    EXPECT_TRUE(session->hasSession());

    view->logoutButton()->click();
    button(view->logoutConfirmation(), QStringLiteral("Выйти"))->click();
    // Checked without a wait: the session is dropped within the click itself.
    EXPECT_FALSE(session->hasSession());
    EXPECT_FALSE(view->accountRow()->isVisible());
    EXPECT_FALSE(view->contactBox()->isVisible());
}

// One permission status with the status text and button caption expected for it. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct PermissionCase {
    const char* name;
    Status status;
    const char* text;
    const char* button;
};

class ProfileNotificationTest : public ProfileViewTest,
                                public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(ProfileNotificationTest, RowFollowsThePermission) {
    show(make(), GetParam().status);
    EXPECT_EQ(view->notificationStatus()->text(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(view->notificationButton()->text(), QString::fromUtf8(GetParam().button));
}

// The four statuses fall into two groups: a provisional permission counts as on, and one not asked
// for yet looks the same as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Permissions, ProfileNotificationTest,
    ::testing::Values(
        PermissionCase{"NotDetermined", Status::NotDetermined, "Системные уведомления выключены", "Включить"},
        PermissionCase{"Denied", Status::Denied, "Системные уведомления выключены", "Включить"},
        PermissionCase{"Authorized", Status::Authorized, "Системные уведомления включены", "Проверить"},
        PermissionCase{"Provisional", Status::Provisional, "Системные уведомления включены", "Проверить"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileViewTest, EnableAsksEachTimeAndTheRowSwitchesWhenPermissionArrives) {
    show(make(), Status::NotDetermined);
    RecordingNotificationCenter* center = notificationsFixture.center;
    center->promptAnswer = Status::Denied;
    view->notificationButton()->click();
    // One status read belongs to building the controller, so a second one shows that the status
    // was read again after the prompt was answered.
    ASSERT_TRUE(waitUntil([&] { return center->permissionRequests == 1 && center->statusReads >= 2; }));
    EXPECT_EQ(view->notificationButton()->text(), QStringLiteral("Включить"));

    // Asked again after a refusal; this time the system grants it.
    center->status = Status::NotDetermined;
    center->promptAnswer = Status::Authorized;
    view->notificationButton()->click();
    // The caption changes without reopening the view, so the row follows the controller while it
    // is on screen.
    ASSERT_TRUE(waitUntil([&] { return view->notificationButton()->text() == QStringLiteral("Проверить"); }));
    EXPECT_EQ(center->permissionRequests, 2);
    EXPECT_EQ(view->notificationStatus()->text(), QStringLiteral("Системные уведомления включены"));

    // With permission granted the same button no longer asks: it posts a single test notification.
    view->notificationButton()->click();
    ASSERT_TRUE(waitUntil([&] { return center->added.size() == 1; }));
    EXPECT_EQ(center->added.front().title, QStringLiteral("Velarin на связи"));
}

} // namespace
