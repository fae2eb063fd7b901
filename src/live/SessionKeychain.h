#pragma once

#include "live/SessionCredentialStore.h"
#include "live/SessionStorageIdentity.h"

#include <memory>

class Keychain;

// The session token of one storage as one generic-password item of the system keychain:
// service "velarinwire.macos.mobile-session.v2", account identity.keychainAccount(), the token's
// UTF-8 bytes as data. The earlier single-account version's item is only ever read, never changed.
class SessionKeychain final : public SessionCredentialStore {
public:
    SessionKeychain(SessionStorageIdentity identity, std::shared_ptr<Keychain> keychain);
    ~SessionKeychain() override;

    [[nodiscard]] const SessionStorageIdentity& identity() const { return m_identity; }

    [[nodiscard]] std::optional<QString> read() override;
    [[nodiscard]] LegacySessionRecovery recoverLegacyWithoutUI() override;
    void save(const QString& token) override;
    void remove() override;

private:
    const SessionStorageIdentity m_identity;
    const std::shared_ptr<Keychain> m_keychain;
};
