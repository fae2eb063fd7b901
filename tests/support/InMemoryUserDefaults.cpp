/*
 * Keeps values in a hash; a missing key reads as nullopt, apart from a stored null value, and
 * removal leaves the store count unchanged.
 */
#include "support/InMemoryUserDefaults.h"

std::optional<QVariant> InMemoryUserDefaults::storedValue(const QString& key) const {
    const auto found = m_values.constFind(key);
    if (found == m_values.cend()) {
        return std::nullopt;
    }
    return *found;
}

void InMemoryUserDefaults::storeValue(const QString& key, const QVariant& value) {
    m_values.insert(key, value);
    ++m_stores;
}

void InMemoryUserDefaults::removeValue(const QString& key) {
    m_values.remove(key);
}
