/*
 * Builds the texts, symbols and actions for the notification rows, and the fixed list of
 * colour-scheme choices. Each row is built whole from one permission flag, so its status, its
 * button title and the action behind the button change together. Nothing is kept between calls.
 */
#include "screens/logic/AccountSettingsRules.h"

namespace AccountSettingsRules {

ProfileNotificationRow profileNotificationRow(bool isAuthorized) {
    if (isAuthorized) {
        return {QLatin1StringView("bell.badge.fill"), true, QStringLiteral("Системные уведомления включены"),
                QStringLiteral("Проверить"), NotificationAction::SendTest};
    }
    return {QLatin1StringView("bell.slash.fill"), false, QStringLiteral("Системные уведомления выключены"),
            QStringLiteral("Включить"), NotificationAction::RequestAuthorization};
}

QString profileNotificationNote() {
    return QStringLiteral("Velarin проверяет новые заявки каждые 30 секунд, пока приложение запущено.");
}

SettingsNotificationRow settingsNotificationRow(bool isAuthorized) {
    if (isAuthorized) {
        return {QStringLiteral("Включены"), QStringLiteral("Отправить тестовое уведомление"),
                NotificationAction::SendTest};
    }
    return {QStringLiteral("Выключены"), QStringLiteral("Разрешить уведомления"),
            NotificationAction::RequestAuthorization};
}

// The order matters: appearanceIndex returns positions in this array, and its fallback of 0 relies
// on "system" standing first.
std::array<AppearanceChoice, 3> appearanceChoices() {
    return {AppearanceChoice{QLatin1StringView("system"), QStringLiteral("Как в системе")},
            AppearanceChoice{QLatin1StringView("light"), QStringLiteral("Светлое")},
            AppearanceChoice{QLatin1StringView("dark"), QStringLiteral("Тёмное")}};
}

int appearanceIndex(const std::optional<QString>& stored) {
    const auto choices = appearanceChoices();
    for (int index = 0; index < static_cast<int>(choices.size()); ++index) {
        // An empty optional equals no tag, so a missing value falls through to the fallback;
        // "dark" gives 2, while "Dark" gives 0.
        if (stored == choices[index].tag) {
            return index;
        }
    }
    return 0;
}

} // namespace AccountSettingsRules
