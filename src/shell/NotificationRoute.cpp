/*
 * Turns a notification's untyped user info into a route, reading each key by itself so that one
 * unusable value leaves the others as they are.
 */
#include "shell/NotificationRoute.h"

#include "core/Uuid.h"

namespace {
std::optional<QString> textValue(const QVariantMap& userInfo, const QString& key) {
    const auto found = userInfo.constFind(key);
    // Only a stored string counts: a number 42 under the key is treated as missing, not converted
    // to "42".
    if (found == userInfo.constEnd() || found->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return found->toString();
}

std::optional<QUuid> uuidValue(const QVariantMap& userInfo, const QString& key) {
    const auto value = textValue(userInfo, key);
    return value ? parseUuid(*value, UuidCase::AnyCase) : std::nullopt;
}
} // namespace

NotificationRoute NotificationRoute::fromUserInfo(const QVariantMap& userInfo) {
    NotificationRoute route;
    // "requests" replaces only a missing or non-string value; an empty string that is present is
    // kept.
    route.route = textValue(userInfo, QStringLiteral("route")).value_or(QStringLiteral("requests"));
    route.profileID = uuidValue(userInfo, QStringLiteral("profile_id"));
    route.accountID = textValue(userInfo, QStringLiteral("account_id"));
    route.callID = uuidValue(userInfo, QStringLiteral("call_id"));
    return route;
}
