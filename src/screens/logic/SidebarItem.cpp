/*
 * Maps sidebar sections to their titles and symbols, finds a section back from its title, and
 * derives the rows and counters from the account snapshot. rawValue() is the one source of the
 * titles: parsing compares against it, and SidebarRules::selection() and section() convert through
 * it in opposite directions. Without a snapshot the sidebar still has its basic rows, with every
 * counter at 0.
 */
#include "screens/logic/SidebarItem.h"

#include <algorithm>

QString rawValue(SidebarItem item) {
    switch (item) {
    case SidebarItem::Requests:
        return QStringLiteral("Заявки");
    case SidebarItem::Chats:
        return QStringLiteral("Чаты");
    case SidebarItem::People:
        return QStringLiteral("Друзья");
    case SidebarItem::Security:
        return QStringLiteral("Ключи и вход");
    case SidebarItem::Graph:
        return QStringLiteral("Граф");
    case SidebarItem::Profile:
        return QStringLiteral("Профиль");
    }
    // Reached just by a value outside the enumerators; each named section returns above.
    return {};
}

QLatin1StringView symbol(SidebarItem item) {
    switch (item) {
    case SidebarItem::Requests:
        return QLatin1StringView("square.stack.3d.up");
    case SidebarItem::Chats:
        return QLatin1StringView("bubble.left.and.bubble.right");
    case SidebarItem::People:
        return QLatin1StringView("person.2");
    case SidebarItem::Security:
        return QLatin1StringView("key.horizontal");
    case SidebarItem::Graph:
        return QLatin1StringView("point.3.connected.trianglepath.dotted");
    case SidebarItem::Profile:
        return QLatin1StringView("person.crop.circle");
    }
    return {};
}

// Searches the six titles for an exact, case-sensitive match, so "Чаты" gives Chats while "чаты"
// or an empty text gives none. A new section must also be in sidebarItemAllCases(), or its stored
// title will not be found again.
std::optional<SidebarItem> sidebarItemFromRaw(QStringView raw) {
    for (const SidebarItem item : sidebarItemAllCases()) {
        if (raw == rawValue(item)) {
            return item;
        }
    }
    return std::nullopt;
}

namespace SidebarRules {

// Five rows without a snapshot or for an ordinary account, six for an administrator. The graph is
// added before the profile, which keeps the profile last in both cases.
std::vector<SidebarItem> items(const std::optional<LiveSnapshot>& snapshot) {
    std::vector<SidebarItem> listed{SidebarItem::Requests, SidebarItem::Chats, SidebarItem::People,
                                    SidebarItem::Security};
    if (snapshot && snapshot->account.isAdmin()) {
        listed.push_back(SidebarItem::Graph);
    }
    listed.push_back(SidebarItem::Profile);
    return listed;
}

int badge(SidebarItem item, const std::optional<LiveSnapshot>& snapshot) {
    if (!snapshot) {
        return 0;
    }
    switch (item) {
    case SidebarItem::Requests:
        // Outgoing and already decided requests do not count: two incoming pending, one outgoing
        // pending and one incoming decided request give 2. AccountTab::activityCount() applies the
        // same condition, so the tab's number equals this badge plus the one for People.
        return static_cast<int>(std::count_if(snapshot->requests.begin(), snapshot->requests.end(),
                                              [](const LiveRequest& request) {
                                                  return request.direction == ApprovalDirection::Incoming &&
                                                         request.status == ApprovalStatus::Pending;
                                              }));
    case SidebarItem::People:
        return static_cast<int>(snapshot->contactRequests.size());
    default:
        return 0;
    }
}

SidebarItem selection(QStringView section) {
    return sidebarItemFromRaw(section).value_or(SidebarItem::Requests);
}

QString section(std::optional<SidebarItem> item) {
    return rawValue(item.value_or(SidebarItem::Requests));
}

SidebarItem navigationTarget(QStringView route) {
    // The route is a fixed word and not a stored title: "Друзья" would lead to the requests here,
    // although selection() maps it to People.
    return route == QLatin1StringView("people") ? SidebarItem::People : SidebarItem::Requests;
}

} // namespace SidebarRules
