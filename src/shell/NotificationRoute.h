#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

// Where a click on a notification leads, read from the notification's user info. Lenient: a key
// that is missing or of another type falls back (route "requests", ids none) instead of failing.
struct NotificationRoute {
    std::optional<QUuid> profileID;
    std::optional<QString> accountID;
    QString route;
    std::optional<QUuid> callID;

    [[nodiscard]] static NotificationRoute fromUserInfo(const QVariantMap& userInfo);

    friend bool operator==(const NotificationRoute&, const NotificationRoute&) = default;
};
