#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

// The welcome screen's texts and actions, chosen from two flags of the session, and the
// registration sheet's enabling rules.
namespace WelcomeRules {

enum class Action {
    BrowserSignIn, // the browser sign-in with a passkey or a security key
    DeviceSignIn,  // the bound device key behind the owner check
    Register,      // opens the registration sheet; starts nothing by itself
};

struct Button {
    QString title;
    std::optional<QLatin1StringView> symbol;
    Action action = Action::BrowserSignIn;
};

struct State {
    QString title;
    QString explanation;
    Button primary;
    std::optional<Button> second;
};

// A session of the previous version wins over a bound device key.
[[nodiscard]] State state(bool hasLegacySession, bool hasDeviceKey);

// The label under which this machine registers: anything but white space and line breaks.
[[nodiscard]] bool registrationValid(const QString& label);
[[nodiscard]] bool canCreate(const QString& label, bool busy);
[[nodiscard]] bool canCancelRegistration(bool busy);

} // namespace WelcomeRules
