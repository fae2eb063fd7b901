/*
 * Decides what a section change or an activation should trigger, returning flags instead of acting
 * on them, and words the version label.
 */
#include "screens/logic/RootViewRules.h"

#include <QCoreApplication>

namespace RootViewRules {

SectionChange sectionChange(SidebarItem from, SidebarItem to) {
    SectionChange steps;
    // Entering Chats sets both flags and leaving it sets only lock.
    steps.lock = from == SidebarItem::Chats || to == SidebarItem::Chats;
    steps.unlock = to == SidebarItem::Chats;
    return steps;
}

Activation activation(SidebarItem selection, bool chatsUnlocked, bool chatsAuthenticating, bool sessionBusy) {
    Activation tasks;
    // An authentication already under way keeps a second one from being requested.
    tasks.unlock = selection == SidebarItem::Chats && !chatsUnlocked && !chatsAuthenticating;
    tasks.refresh = !sessionBusy;
    return tasks;
}

QString appVersion(const QString& applicationVersion) {
    return applicationVersion.isEmpty() ? QStringLiteral("—") : applicationVersion;
}

// Read every time it is shown: never cached.
QString versionLabel() {
    return QStringLiteral("v") + appVersion(QCoreApplication::applicationVersion());
}

} // namespace RootViewRules
