#pragma once

class AccountTab;
class NotificationController;
class QWidget;
class UpdateController;
class UserDefaults;

// Makes the screens the windows host: the welcome and signed-in pages of an account tab and the
// content of the settings window. The application passes the real screens in; without one the
// windows show stand-ins (tests of the windows alone).
class AccountScreens {
public:
    virtual ~AccountScreens() = default;

    // Shown while the tab has no session.
    [[nodiscard]] virtual QWidget* makeWelcome(AccountTab& tab, QWidget* parent) = 0;
    // Shown once the tab's account is signed in and accepted.
    [[nodiscard]] virtual QWidget* makeSignedIn(AccountTab& tab, QWidget* parent) = 0;
    // The settings window's content.
    [[nodiscard]] virtual QWidget* makeSettings(UpdateController& updater,
                                                NotificationController& notifications, UserDefaults& defaults,
                                                QWidget* parent) = 0;
};
