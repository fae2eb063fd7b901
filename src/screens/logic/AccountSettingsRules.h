#pragma once

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>

// The notification rows of the profile screen and of the settings window, and the colour-scheme
// choices of the settings window.
namespace AccountSettingsRules {

enum class NotificationAction {
    SendTest,             // the permission is there: post the test notification
    RequestAuthorization, // ask for the permission
};

struct ProfileNotificationRow {
    QLatin1StringView symbol;
    bool accentSymbol = false; // else the secondary colour
    QString status;
    QString buttonTitle;
    NotificationAction action = NotificationAction::RequestAuthorization;
};
[[nodiscard]] ProfileNotificationRow profileNotificationRow(bool isAuthorized);
[[nodiscard]] QString profileNotificationNote();

struct SettingsNotificationRow {
    QString value;
    QString buttonTitle;
    NotificationAction action = NotificationAction::RequestAuthorization;
};
[[nodiscard]] SettingsNotificationRow settingsNotificationRow(bool isAuthorized);

// The stored tag and the picker's title of one colour-scheme choice.
struct AppearanceChoice {
    QLatin1StringView tag;
    QString title;
};
[[nodiscard]] std::array<AppearanceChoice, 3> appearanceChoices();
// The position of the stored tag among the choices; a missing or unknown tag is the system's.
[[nodiscard]] int appearanceIndex(const std::optional<QString>& stored);

} // namespace AccountSettingsRules
