#pragma once

#include "platform/UserDefaults.h"

#include <memory>

class QSettings;

// User defaults in an INI settings file. Every write is flushed to the file at once, so nothing
// depends on an orderly shutdown. The file holds account ids and the tab list, so it is kept private:
// its folder 0700 and the file 0600, whatever the umask, and looser modes left by an earlier run are
// tightened on opening.
class SettingsUserDefaults final : public UserDefaults {
public:
    // The given file; tests pass a temporary one. Its folder is made owner-only as well, so the file
    // belongs in a folder of its own.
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
    void sync();

    std::unique_ptr<QSettings> m_settings;
};
