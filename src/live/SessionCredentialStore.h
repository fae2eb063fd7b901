#pragma once

#include "core/Errors.h"

#include <QString>

#include <optional>

// What the one-time recovery of the earlier single-account version's token found.
struct LegacySessionRecovery {
    enum class Kind {
        // The earlier token, read without any prompt.
        Token,
        // Nothing to recover: no earlier item, or the storage is not the legacy storage.
        None,
        // An earlier item exists, but the keychain releases it only after the user unlocks it; the
        // user signs in once more with a passkey instead.
        RequiresPasskey,
    };

    Kind kind = Kind::None;
    // Set only with Kind::Token.
    QString token;

    [[nodiscard]] static LegacySessionRecovery withToken(QString token) {
        return {Kind::Token, std::move(token)};
    }
    [[nodiscard]] static LegacySessionRecovery none() { return {Kind::None, {}}; }
    [[nodiscard]] static LegacySessionRecovery requiresPasskey() { return {Kind::RequiresPasskey, {}}; }

    friend bool operator==(const LegacySessionRecovery&, const LegacySessionRecovery&) = default;
};

// Where a session keeps its bearer token. Calls are synchronous and made on the main thread.
// Every failure is a LiveError carrying the operation's fixed text (sessionCredentialFailure()).
class SessionCredentialStore {
public:
    enum class Operation { Read, RecoverLegacy, Save, Remove };

    virtual ~SessionCredentialStore() = default;

    // The stored token, unchanged; absent when none is stored.
    [[nodiscard]] virtual std::optional<QString> read() = 0;
    // Never shows a prompt.
    [[nodiscard]] virtual LegacySessionRecovery recoverLegacyWithoutUI() = 0;
    // Replaces any stored token.
    virtual void save(const QString& token) = 0;
    // Succeeds when nothing is stored.
    virtual void remove() = 0;
};

// The failure of an operation; the keychain's own status is deliberately not kept.
[[nodiscard]] LiveError sessionCredentialFailure(SessionCredentialStore::Operation operation);
