/*
 * Chooses the welcome screen's texts and buttons from two session flags and decides when the
 * registration sheet's buttons work. state() tests the flags in order of precedence and returns a
 * complete description, so the caller needs no further choice. Nothing is started here; a button
 * just carries the action it stands for.
 */
#include "screens/logic/WelcomeRules.h"
#include "core/PlatformWording.h"

namespace WelcomeRules {

namespace {

QString browserSignInTitle() {
    return QStringLiteral("Войти с passkey или ключом безопасности");
}

} // namespace

State state(bool hasLegacySession, bool hasDeviceKey) {
    const QLatin1StringView passkeySymbol("person.badge.key");
    // Tested first, so state(true, true) gives the same result as state(true, false): one browser
    // sign-in button and no second one.
    if (hasLegacySession) {
        return {QStringLiteral("Продолжим с того же места"),
                PlatformWording::text(PlatformWording::Phrase::WelcomeLegacyMigration),
                {QStringLiteral("Продолжить с passkey"), passkeySymbol, Action::BrowserSignIn},
                std::nullopt};
    }
    // Device sign-in becomes the primary button and the browser remains as the second way in;
    // registration is offered just when both flags are false.
    if (hasDeviceKey) {
        return {QStringLiteral("Добро пожаловать"),
                PlatformWording::text(PlatformWording::Phrase::WelcomeDeviceLinked),
                {PlatformWording::text(PlatformWording::Phrase::WelcomeDeviceSignIn),
                 QLatin1StringView("touchid"), Action::DeviceSignIn},
                Button{browserSignInTitle(), std::nullopt, Action::BrowserSignIn}};
    }
    return {QStringLiteral("Добро пожаловать"),
            PlatformWording::text(PlatformWording::Phrase::WelcomeFirstSignIn),
            {browserSignInTitle(), passkeySymbol, Action::BrowserSignIn},
            Button{QStringLiteral("Создать аккаунт"), std::nullopt, Action::Register}};
}

bool registrationValid(const QString& label) {
    // QString::trimmed() takes every Unicode space and line break off both ends.
    return !label.trimmed().isEmpty();
}

bool canCreate(const QString& label, bool busy) {
    // Uses the same label test as registrationValid(), so a label of spaces keeps creation
    // disabled even when idle.
    return registrationValid(label) && !busy;
}

bool canCancelRegistration(bool busy) {
    return !busy;
}

} // namespace WelcomeRules
