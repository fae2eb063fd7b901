#include "platform/SettingsUserDefaults.h"

#include <QSettings>

namespace {
// QSettings reads '/' and '\' in a key as group separators, so "a/b" and "a//b" would name the
// same value. Keys carry outside text (account ids), so they are escaped to stay one-to-one.
QString settingsKey(const QString& key) {
    QString escaped = key;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return escaped;
}
} // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& organization, const QString& application)
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organization,
                                             application)) {}

SettingsUserDefaults::~SettingsUserDefaults() = default;

QString SettingsUserDefaults::fileName() const {
    return m_settings->fileName();
}

std::optional<QVariant> SettingsUserDefaults::storedValue(const QString& key) const {
    const QString name = settingsKey(key);
    if (!m_settings->contains(name)) {
        return std::nullopt;
    }
    return m_settings->value(name);
}

void SettingsUserDefaults::storeValue(const QString& key, const QVariant& value) {
    m_settings->setValue(settingsKey(key), value);
    m_settings->sync();
}

void SettingsUserDefaults::removeValue(const QString& key) {
    m_settings->remove(settingsKey(key));
    m_settings->sync();
}
