#pragma once

#include "platform/UserDefaults.h"

#include <memory>

class QSettings;

// User defaults in an INI settings file. Every write is flushed to the file at once, so nothing
// depends on an orderly shutdown.
class SettingsUserDefaults final : public UserDefaults {
public:
    // The given file; tests pass a temporary one.
    explicit SettingsUserDefaults(const QString& filePath);
    // The user's own settings of this application (under the user's configuration folder).
    SettingsUserDefaults(const QString& organization, const QString& application);
    ~SettingsUserDefaults() override;

    SettingsUserDefaults(const SettingsUserDefaults&) = delete;
    SettingsUserDefaults& operator=(const SettingsUserDefaults&) = delete;

    [[nodiscard]] QString fileName() const;

protected:
    [[nodiscard]] std::optional<QVariant> storedValue(const QString& key) const override;
    void storeValue(const QString& key, const QVariant& value) override;
    void removeValue(const QString& key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};
