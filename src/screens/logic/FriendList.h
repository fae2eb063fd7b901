#pragma once

#include "live/LiveModel.h"

#include <QString>

#include <optional>
#include <vector>

// What the friends list shows: which friends a search lists, and the lines of a friend's row.
namespace FriendList {

// An empty query (not trimmed) lists everyone. Otherwise the display name or the nickname must
// contain the query ignoring case under the current locale's rules, or the short id must contain
// it exactly (short ids are case-sensitive).
[[nodiscard]] bool matches(const LivePerson& person, const QString& query);
// The one line shown instead of an empty list of friends: none yet, or none found by the search.
[[nodiscard]] QString emptyText(const QString& query);
// The snapshot's friends that match, in the service's order; nothing without a snapshot.
[[nodiscard]] std::vector<LivePerson> visibleContacts(const std::optional<LiveSnapshot>& snapshot,
                                                      const QString& query);

// "Аккаунт: " and the nickname, only when the friend's alias is set and not empty.
[[nodiscard]] std::optional<QString> accountLine(const LivePerson& person);
// "#" and the short id.
[[nodiscard]] QString shortIDLine(const LivePerson& person);

} // namespace FriendList
