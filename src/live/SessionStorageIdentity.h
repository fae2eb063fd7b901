#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The storage names of one account tab: its token item, its device-key file and its sign-in flags.
// A tab without a profile is the one tab that keeps the names of the time before tabs existed, so
// an upgraded installation finds its token, key and flags where they were.
class SessionStorageIdentity final {
public:
    SessionStorageIdentity() = default;
    explicit SessionStorageIdentity(std::optional<QUuid> profileID)
        : m_profileID(std::move(profileID)) {}

    [[nodiscard]] const std::optional<QUuid>& profileID() const { return m_profileID; }
    [[nodiscard]] bool isLegacy() const { return !m_profileID.has_value(); }

    // Keychain account of the session token: "current", or "profile.<uuid>".
    [[nodiscard]] QString keychainAccount() const;
    // "secure-enclave-key-v2", or "secure-enclave-key-v2-<uuid>".
    [[nodiscard]] QString deviceKeyFilename() const;
    // The base key itself, or "<base>.profile.<uuid>".
    [[nodiscard]] QString defaultsKey(const QString& baseKey) const;

    friend bool operator==(const SessionStorageIdentity&, const SessionStorageIdentity&) = default;

private:
    std::optional<QUuid> m_profileID;
};
