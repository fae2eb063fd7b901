/*
 * Checks the settings view on its own and inside its window: the appearance picker, the update row
 * and the notification row. The fixture's constructor builds the update controller over a backend
 * the test can steer, and show() adds a notification controller and the view. Choices are written
 * to in-memory defaults, where the tests read them back, and each one also calls a callback that
 * counts in chosen. The window tests skip show() and take the view from the DesktopScreens
 * factory.
 */
#include "screens/DesktopScreens.h"
#include "screens/SettingsView.h"

#include "NotificationsFixture.h"

#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"
#include "windows/SettingsWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

using Status = LocalNotificationCenter::AuthorizationStatus;

// An update mechanism whose flag the test sets.
class CheckingUpdateBackend final : public UpdateBackend {
public:
    // Drops the settings and callbacks: these tests need only the flag and the number of checks.
    void start(const Settings&, Callbacks) override {}
    void checkInBackground() override {}
    [[nodiscard]] bool canCheckForUpdates() const override { return *canCheck; }
    void checkForUpdates() override { ++*checks; }
    // Shared, so that a test can still set the flag and read the counter after the backend itself
    // has moved into the controller.
    std::shared_ptr<bool> canCheck = std::make_shared<bool>(true);
    std::shared_ptr<int> checks = std::make_shared<int>(0);
};

class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest() {
        auto owned = std::make_unique<CheckingUpdateBackend>();
        // Both pointers are copied before the move below, after which owned is null.
        canCheck = owned->canCheck;
        checks = owned->checks;
        updater = std::make_unique<UpdateController>(std::move(owned));
    }

    // The view was built on the notification controller, so it goes first.
    void TearDown() override {
        view.reset();
        notifications.reset();
    }

    // Stored defaults must be written before this call if the view is to start with them. Before a
    // second call the old view has to be reset, because assigning notifications destroys the
    // controller that view was built on.
    SettingsView& show(Status status = Status::Authorized) {
        notifications = fixture.make(status, clock, defaults);
        view = std::make_unique<SettingsView>(*updater, *notifications, defaults, [this] { ++chosen; });
        view->show();
        return *view;
    }

    // Members are destroyed in reverse order, so the clock, the defaults and the fixture outlive
    // the controllers and the view made from them.
    VirtualClock clock;
    InMemoryUserDefaults defaults;
    NotificationsFixture fixture;
    std::shared_ptr<bool> canCheck;
    std::shared_ptr<int> checks;
    std::unique_ptr<UpdateController> updater;
    std::unique_ptr<NotificationController> notifications;
    std::unique_ptr<SettingsView> view;
    int chosen = 0;
};

TEST_F(SettingsViewTest, PickerStartsAtTheSystemChoiceAndWritesTheChosenTag) {
    show();
    QComboBox* picker = view->appearancePicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Как в системе"));
    EXPECT_FALSE(defaults.string(QStringLiteral("appearance")).has_value()) << "showing writes nothing";

    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the test emits it itself. Index 2 writes "dark", 1 "light" and 0 "system".
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    EXPECT_EQ(defaults.string(QStringLiteral("appearance")), QStringLiteral("dark"));
    EXPECT_EQ(chosen, 1);
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(defaults.string(QStringLiteral("appearance")), QStringLiteral("light"));
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    // Going back to the system choice writes its own tag and does not remove the key, and it
    // counts as a choice too: three picks make 3.
    EXPECT_EQ(defaults.string(QStringLiteral("appearance")), QStringLiteral("system"));
    EXPECT_EQ(chosen, 3);
}

TEST_F(SettingsViewTest, StoredChoiceIsShownAndAnUnknownOneReadsAsTheSystems) {
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("light"));
    show();
    EXPECT_EQ(view->appearancePicker()->currentText(), QStringLiteral("Светлое"));
    view.reset();
    // "sepia" is none of the three tags, so the picker falls back to the system entry.
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("sepia"));
    show();
    EXPECT_EQ(view->appearancePicker()->currentText(), QStringLiteral("Как в системе"));
}

TEST_F(SettingsViewTest, CheckButtonFollowsTheUpdatersFlagAsOfTheLastRedraw) {
    *canCheck = false;
    show();
    EXPECT_FALSE(view->checkUpdatesButton()->isEnabled());
    *canCheck = true;
    EXPECT_FALSE(view->checkUpdatesButton()->isEnabled()) << "not observed between redraws";
    // Hiding and showing makes the view draw again, and that is when it reads the flag.
    view->hide();
    view->show();
    ASSERT_TRUE(view->checkUpdatesButton()->isEnabled());
    view->checkUpdatesButton()->click();
    // The click passes through the update controller to the backend, which counts it.
    EXPECT_EQ(*checks, 1);
}

// A permission status and the two texts the row must show for it. The texts are UTF-8, hence
// fromUtf8 in the test.
struct SettingsPermissionCase {
    const char* name;
    Status status;
    const char* value;
    const char* button;
};

class SettingsNotificationTest : public SettingsViewTest,
                                 public ::testing::WithParamInterface<SettingsPermissionCase> {};

TEST_P(SettingsNotificationTest, RowFollowsThePermission) {
    show(GetParam().status);
    EXPECT_EQ(view->notificationValue()->text(), QString::fromUtf8(GetParam().value));
    EXPECT_EQ(view->notificationButton()->text(), QString::fromUtf8(GetParam().button));
}

// Four statuses give two looks. NotDetermined and Denied read as off and offer to ask for
// permission; Authorized and Provisional read as on and offer a test notification.
INSTANTIATE_TEST_SUITE_P(
    Permissions, SettingsNotificationTest,
    ::testing::Values(SettingsPermissionCase{"NotDetermined", Status::NotDetermined, "Выключены",
                                             "Разрешить уведомления"},
                      SettingsPermissionCase{"Denied", Status::Denied, "Выключены", "Разрешить уведомления"},
                      SettingsPermissionCase{"Authorized", Status::Authorized, "Включены",
                                             "Отправить тестовое уведомление"},
                      SettingsPermissionCase{"Provisional", Status::Provisional, "Включены",
                                             "Отправить тестовое уведомление"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, PermissionRequestSwitchesTheRowThenTheTestIsSent) {
    show(Status::NotDetermined);
    // The answer the fake notification center will give has to be set before the click that asks
    // for it.
    fixture.center->promptAnswer = Status::Authorized;
    view->notificationButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view->notificationValue()->text() == QStringLiteral("Включены"); }));
    EXPECT_EQ(fixture.center->permissionRequests, 1);
    EXPECT_EQ(view->notificationButton()->text(), QStringLiteral("Отправить тестовое уведомление"));

    // The same button now does something else: with permission granted it sends the test
    // notification and does not ask again.
    view->notificationButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.center->added.size() == 1; }));
    EXPECT_EQ(fixture.center->added.front().body, QStringLiteral("Системные уведомления клиента работают."));
}

TEST_F(SettingsViewTest, WindowHostsTheFactorysViewAtAFixedWidth) {
    notifications = fixture.make(Status::Authorized, clock, defaults);
    DesktopScreens screens([this] { ++chosen; });
    // A local, so the window and the view in it are gone before TearDown resets the notification
    // controller.
    SettingsWindow window;
    QWidget* first = screens.makeSettings(*updater, *notifications, defaults, nullptr);
    ASSERT_NE(qobject_cast<SettingsView*>(first), nullptr);
    window.setContent(first);
    EXPECT_EQ(window.content(), first);
    // The view was made without a parent. The window adopts it as a child and so becomes its
    // owner.
    EXPECT_EQ(first->parentWidget(), &window);
    window.present();
    EXPECT_EQ(window.width(), SettingsView::kWidth);

    auto* settings = qobject_cast<SettingsView*>(first);
    settings->appearancePicker()->setCurrentIndex(2);
    Q_EMIT settings->appearancePicker()->activated(2);
    EXPECT_EQ(chosen, 1) << "the application applies the choice at once";

    // A QPointer turns null when its object is destroyed, so the check below shows that setContent
    // deletes the old view at once and does not leave it for a later pass of the event loop.
    const QPointer<QWidget> replaced(first);
    window.setContent(screens.makeSettings(*updater, *notifications, defaults, nullptr));
    EXPECT_FALSE(replaced);
}

TEST_F(SettingsViewTest, EscapeClosesTheWindow) {
    notifications = fixture.make(Status::Authorized, clock, defaults);
    DesktopScreens screens([this] { ++chosen; });
    SettingsWindow window;
    window.setContent(screens.makeSettings(*updater, *notifications, defaults, nullptr));
    window.present();
    ASSERT_TRUE(window.isVisible());
    // The key goes to the window itself, so closing does not depend on which field has the focus.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SettingsViewTest, UpdateRowSaysUpdatesComeFromThePackageManagerAndNamesNoSchedule) {
    SettingsView& settings = show();
    bool named = false;
    for (const QLabel* label : settings.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("минут"))) << label->text().toStdString();
        // One label with the phrase is enough, while the check above must hold for each label.
        named = named || label->text().contains(QStringLiteral("менеджер пакетов"));
    }
    EXPECT_TRUE(named);
}

} // namespace
