/*
 * Derives a tab's storage names by appending the canonical profile id to a fixed or given name, or
 * leaving that name bare without a profile. Stored items are found again by these exact strings,
 * so changing one loses sight of what was saved under it.
 */
#include "live/SessionStorageIdentity.h"

#include "core/Uuid.h"

namespace {
const QString kLegacyStorageAccount = QStringLiteral("current");
const QString kProfileAccountPrefix = QStringLiteral("profile.");
const QString kDeviceKeyFilename = QStringLiteral("secure-enclave-key-v2");
const QString kProfileDefaultsInfix = QStringLiteral(".profile.");
} // namespace

QString SessionStorageIdentity::keychainAccount() const {
    return m_profileID ? kProfileAccountPrefix + canonicalUuid(*m_profileID) : kLegacyStorageAccount;
}

QString SessionStorageIdentity::deviceKeyFilename() const {
    return m_profileID ? kDeviceKeyFilename + QLatin1Char('-') + canonicalUuid(*m_profileID)
                       : kDeviceKeyFilename;
}

QString SessionStorageIdentity::defaultsKey(const QString& baseKey) const {
    return m_profileID ? baseKey + kProfileDefaultsInfix + canonicalUuid(*m_profileID) : baseKey;
}
