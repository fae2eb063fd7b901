#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class SystemColorScheme;
class UserDefaults;

// Applies the user's colour-scheme choice ("appearance" in user defaults) to the application: "dark"
// and "light" force that palette, anything else follows the desktop. The choice is read afresh at
// every apply(), so a change written by the settings applies at the next one.
class AppearanceController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
public:
    enum class Choice { System, Light, Dark };

    [[nodiscard]] static QString defaultsKey();
    [[nodiscard]] static Choice choice(const std::optional<QString>& stored);

    // `systemDefault` is the palette the desktop gave the program before any of ours was set: its
    // lightness decides when the desktop states no preference. `defaults` and `system` must outlive
    // the controller.
    AppearanceController(UserDefaults& defaults, SystemColorScheme& system, QPalette systemDefault,
                         QObject* parent = nullptr);

    [[nodiscard]] bool isDark() const { return m_dark; }
    [[nodiscard]] QPalette palette() const;

    // Reads the choice, decides the scheme and gives the application its palette.
    void apply();

signals:
    void darkChanged();

private:
    UserDefaults& m_defaults;
    SystemColorScheme& m_system;
    const QPalette m_systemDefault;
    bool m_dark = false;
    bool m_applied = false;
};
