#pragma once

#include "ui/AccountScreens.h"

// The real screens of the application: the welcome and signed-in views of an account tab and the
// settings view.
class DesktopScreens final : public AccountScreens {
public:
    [[nodiscard]] QWidget* makeWelcome(AccountTab& tab, QWidget* parent) override;
    [[nodiscard]] QWidget* makeSignedIn(AccountTab& tab, QWidget* parent) override;
    [[nodiscard]] QWidget* makeSettings(UpdateController& updater, NotificationController& notifications,
                                        UserDefaults& defaults, QWidget* parent) override;
};
