/*
 * Filters the snapshot's friends by the search text and words the lines of a row. visibleContacts
 * asks matches about each friend in turn, and matches tries the display name, the nickname and the
 * short id until one contains the query.
 */
#include "screens/logic/FriendList.h"

#include <QLocale>

namespace FriendList {
namespace {

bool containsIgnoringCase(const QString& text, const QString& query) {
    // The locale's lower case first (it knows, say, the Turkish dotted i), then Unicode case folding
    // for what lower-casing alone leaves apart.
    const QLocale locale;
    return locale.toLower(text).contains(locale.toLower(query), Qt::CaseInsensitive);
}

} // namespace

// The query is trimmed here but not in matches: spaces alone are still searched for, yet an empty
// result then reads as having no friends.
QString emptyText(const QString& query) {
    return query.trimmed().isEmpty() ? QStringLiteral("Друзей пока нет")
                                     : QStringLiteral("Ничего не найдено");
}

bool matches(const LivePerson& person, const QString& query) {
    if (query.isEmpty()) {
        return true;
    }
    return containsIgnoringCase(person.displayName(), query) ||
           containsIgnoringCase(person.nickname, query) || person.shortID.contains(query, Qt::CaseSensitive);
}

std::vector<LivePerson> visibleContacts(const std::optional<LiveSnapshot>& snapshot, const QString& query) {
    std::vector<LivePerson> visible;
    if (!snapshot) {
        return visible;
    }
    for (const LivePerson& person : snapshot->contacts) {
        if (matches(person, query)) {
            // The list holds copies, so it stays usable after the snapshot is gone.
            visible.push_back(person);
        }
    }
    return visible;
}

std::optional<QString> accountLine(const LivePerson& person) {
    if (!person.alias || person.alias->isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8("Аккаунт: ") + person.nickname;
}

QString shortIDLine(const LivePerson& person) {
    return QLatin1Char('#') + person.shortID;
}

} // namespace FriendList
