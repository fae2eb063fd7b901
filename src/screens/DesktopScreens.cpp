/*
 * Makes the concrete views behind the AccountScreens interface; each call builds a new widget for
 * the given parent, and no reference to it is kept here.
 */
#include "screens/DesktopScreens.h"

#include "screens/AccountWelcomeView.h"
#include "screens/DesktopRootView.h"
#include "screens/SettingsView.h"
#include "shell/AccountTab.h"

DesktopScreens::DesktopScreens(std::function<void()> appearanceChosen)
    : m_appearanceChosen(std::move(appearanceChosen)) {}

QWidget* DesktopScreens::makeWelcome(AccountTab& tab, QWidget* parent) {
    return new AccountWelcomeView(tab.session(), parent);
}

QWidget* DesktopScreens::makeSignedIn(AccountTab& tab, QWidget* parent) {
    // The root view accepts a null notifications pointer, unlike the settings view, which takes a
    // reference.
    return new DesktopRootView(tab, tab.notifications(), parent);
}

QWidget* DesktopScreens::makeSettings(UpdateController& updater, NotificationController& notifications,
                                      UserDefaults& defaults, QWidget* parent) {
    return new SettingsView(updater, notifications, defaults, m_appearanceChosen, parent);
}
