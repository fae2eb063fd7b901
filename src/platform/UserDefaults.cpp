/*
 * Gives typed access to settings on top of three storage hooks that a subclass supplies. Getters
 * fetch a QVariant through storedValue() and check its stored type instead of converting it, while
 * setters wrap the value and hand it to storeValue(). Nothing is cached here, so a read shows what
 * the store holds at that moment.
 */
#include "platform/UserDefaults.h"

namespace {
// Matched exactly, case included: the texts "1" and "True" read as absent, not as Booleans.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
} // namespace

bool UserDefaults::boolValue(const QString& key) const {
    return optionalBool(key).value_or(false);
}

std::optional<bool> UserDefaults::optionalBool(const QString& key) const {
    const std::optional<QVariant> value = storedValue(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->typeId() == QMetaType::Bool) {
        return value->toBool();
    }
    // A settings file keeps no types: a Boolean written by an earlier run reads back as its text.
    if (value->typeId() == QMetaType::QString) {
        const QString text = value->toString();
        if (text == kTrue) {
            return true;
        }
        if (text == kFalse) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const std::optional<QVariant> value = storedValue(key);
    if (!value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const std::optional<QVariant> value = storedValue(key);
    if (!value || value->typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value->toByteArray();
}

// Tests presence, not type: a key holding the string "abc" is contained, yet optionalBool() gives
// nothing for it and boolValue() gives false.
bool UserDefaults::contains(const QString& key) const {
    return storedValue(key).has_value();
}

void UserDefaults::setBool(const QString& key, bool value) {
    storeValue(key, QVariant(value));
}

void UserDefaults::setString(const QString& key, const QString& value) {
    storeValue(key, QVariant(value));
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
    storeValue(key, QVariant(value));
}

void UserDefaults::remove(const QString& key) {
    removeValue(key);
}
