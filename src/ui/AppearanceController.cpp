/*
 * Resolves a light or dark scheme in two stages, the stored choice first and then the desktop's
 * preference, and sets the matching palette on the application. Construction only subscribes to
 * desktop changes, so until one arrives nothing is applied unless apply() is called.
 */
#include "ui/AppearanceController.h"

#include "platform/UserDefaults.h"
#include "ui/SystemColorScheme.h"
#include "ui/VelarinTheme.h"

#include <QApplication>

QString AppearanceController::defaultsKey() {
    return QStringLiteral("appearance");
}

AppearanceController::Choice AppearanceController::choice(const std::optional<QString>& stored) {
    if (stored == QStringLiteral("dark")) {
        return Choice::Dark;
    }
    if (stored == QStringLiteral("light")) {
        return Choice::Light;
    }
    // A missing value and unknown text, including other letter case, both end here.
    return Choice::System;
}

AppearanceController::AppearanceController(UserDefaults& defaults, SystemColorScheme& system,
                                           QPalette systemDefault, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_system(system)
    , m_systemDefault(std::move(systemDefault)) {
    connect(&m_system, &SystemColorScheme::preferenceChanged, this, &AppearanceController::apply);
}

QPalette AppearanceController::palette() const {
    return m_dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette();
}

void AppearanceController::apply() {
    bool dark = false;
    switch (choice(m_defaults.string(defaultsKey()))) {
    case Choice::Dark:
        dark = true;
        break;
    case Choice::Light:
        dark = false;
        break;
    case Choice::System:
        switch (m_system.preference()) {
        case SystemColorScheme::Preference::Dark:
            dark = true;
            break;
        case SystemColorScheme::Preference::Light:
            dark = false;
            break;
        case SystemColorScheme::Preference::None:
            // The current application palette would not do here, since after the first pass it is
            // one of ours.
            dark = VelarinTheme::isDark(m_systemDefault);
            break;
        }
        break;
    }
    // m_dark starts false, so without m_applied a first light result would look unchanged and its
    // palette would not be set. That first light pass emits no darkChanged.
    if (m_applied && dark == m_dark) {
        return;
    }
    m_applied = true;
    const bool changed = dark != m_dark;
    m_dark = dark;
    QApplication::setPalette(palette());
    if (changed) {
        emit darkChanged();
    }
}
