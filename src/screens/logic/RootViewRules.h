#pragma once

#include "screens/logic/SidebarItem.h"

#include <QString>

// What the signed-in view does to the tab's chat lock and account data when its section changes or
// the window becomes active again.
namespace RootViewRules {

// Steps of a section change, in order: lock the chats, then start an unlock.
struct SectionChange {
    bool lock = false;
    bool unlock = false;

    friend bool operator==(const SectionChange&, const SectionChange&) = default;
};
// Leaving the chats locks them; entering them locks first and then asks for a fresh unlock; a
// change between two other sections leaves the lock alone.
[[nodiscard]] SectionChange sectionChange(SidebarItem from, SidebarItem to);

// Tasks to start when the window becomes active again; neither waits for the other.
struct Activation {
    bool unlock = false;
    bool refresh = false;

    friend bool operator==(const Activation&, const Activation&) = default;
};
[[nodiscard]] Activation activation(SidebarItem selection, bool chatsUnlocked, bool chatsAuthenticating,
                                    bool sessionBusy);

// The application's version as the headers show it: the version text, or an em dash without one.
[[nodiscard]] QString appVersion(const QString& applicationVersion);
// "v" and the running application's version.
[[nodiscard]] QString versionLabel();

} // namespace RootViewRules
