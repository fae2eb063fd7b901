#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// A small store of typed settings that survive a restart (flags, choices, small JSON documents).
// Reads never fail: a missing key, or a value of another type, reads as absent.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // false when absent or not a Boolean.
    [[nodiscard]] bool boolValue(const QString& key) const;
    // Absent when nothing is stored or the value is not a Boolean.
    [[nodiscard]] std::optional<bool> optionalBool(const QString& key) const;
    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString& key) const;
    [[nodiscard]] bool contains(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

protected:
    [[nodiscard]] virtual std::optional<QVariant> storedValue(const QString& key) const = 0;
    // Written values must be readable at once and persist before the call returns.
    virtual void storeValue(const QString& key, const QVariant& value) = 0;
    virtual void removeValue(const QString& key) = 0;
};
