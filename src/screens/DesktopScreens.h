#pragma once

#include "screens/AccountScreens.h"

#include <functional>

// The real screens of the application: the welcome and signed-in views of an account tab and the
// settings view.
class DesktopScreens final : public AccountScreens {
public:
    // `appearanceChosen` runs after the settings stored a new colour-scheme choice, so the
    // application applies it at once (AppearanceController::apply); none leaves it for the next apply.
    explicit DesktopScreens(std::function<void()> appearanceChosen = {});

    [[nodiscard]] QWidget* makeWelcome(AccountTab& tab, QWidget* parent) override;
    [[nodiscard]] QWidget* makeSignedIn(AccountTab& tab, QWidget* parent) override;
    [[nodiscard]] QWidget* makeSettings(UpdateController& updater, NotificationController& notifications,
                                        UserDefaults& defaults, QWidget* parent) override;

private:
    const std::function<void()> m_appearanceChosen;
};
