#pragma once

#include "live/LiveModel.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

// The sections of the signed-in view. The title of an item is also what the tab's interface state
// stores as its section, and the shell writes the same texts: they must never change.
enum class SidebarItem { Requests, Chats, People, Security, Graph, Profile };

[[nodiscard]] constexpr std::array<SidebarItem, 6> sidebarItemAllCases() {
    return {SidebarItem::Requests, SidebarItem::Chats, SidebarItem::People,
            SidebarItem::Security, SidebarItem::Graph, SidebarItem::Profile};
}

// The title shown in the sidebar and stored as the section.
[[nodiscard]] QString rawValue(SidebarItem item);
[[nodiscard]] QLatin1StringView symbol(SidebarItem item);
// Exactly one of the six titles; anything else is none.
[[nodiscard]] std::optional<SidebarItem> sidebarItemFromRaw(QStringView raw);

namespace SidebarRules {

// The rows of the sidebar: the trust graph only for an administrator's loaded account.
[[nodiscard]] std::vector<SidebarItem> items(const std::optional<LiveSnapshot>& snapshot);
// The counter beside a row; 0 shows none.
[[nodiscard]] int badge(SidebarItem item, const std::optional<LiveSnapshot>& snapshot);
// The section a stored text selects: the requests for a text that names no item.
[[nodiscard]] SidebarItem selection(QStringView section);
// What selecting `item` stores; no item stores the requests.
[[nodiscard]] QString section(std::optional<SidebarItem> item);
// Where a navigation route leads: "people" to the friends, any other text to the requests.
[[nodiscard]] SidebarItem navigationTarget(QStringView route);

} // namespace SidebarRules
