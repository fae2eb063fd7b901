#pragma once

#include "platform/UserDefaults.h"

#include <QHash>

// User defaults in memory: values keep the type they were written with.
class InMemoryUserDefaults final : public UserDefaults {
public:
    // Stores a value of any type as it is, e.g. to plant a value of the wrong type.
    void setRawValue(const QString& key, const QVariant& value) { m_values.insert(key, value); }
    [[nodiscard]] const QHash<QString, QVariant>& values() const { return m_values; }
    // How many times a value was stored: the settings file is rewritten on every store, even of an
    // equal value.
    [[nodiscard]] int stores() const { return m_stores; }

protected:
    [[nodiscard]] std::optional<QVariant> storedValue(const QString& key) const override;
    void storeValue(const QString& key, const QVariant& value) override;
    void removeValue(const QString& key) override;

private:
    QHash<QString, QVariant> m_values;
    int m_stores = 0;
};
