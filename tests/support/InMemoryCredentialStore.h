#pragma once

#include "live/SessionCredentialStore.h"

#include <QStringList>

#include <optional>

// A session token store in memory with scripted failures. Each failure switch makes its operation
// throw the same LiveError the real store throws, without changing anything.
class InMemoryCredentialStore final : public SessionCredentialStore {
public:
    InMemoryCredentialStore() = default;
    explicit InMemoryCredentialStore(std::optional<QString> token)
        : m_token(std::move(token)) {}

    [[nodiscard]] std::optional<QString> read() override;
    [[nodiscard]] LegacySessionRecovery recoverLegacyWithoutUI() override;
    void save(const QString& token) override;
    void remove() override;

    // The token as stored now.
    [[nodiscard]] const std::optional<QString>& token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    // What recoverLegacyWithoutUI() answers; none unless set.
    void setLegacyRecovery(LegacySessionRecovery recovery) { m_legacy = std::move(recovery); }

    bool failRead = false;
    bool failRecoverLegacy = false;
    bool failSave = false;
    bool failRemove = false;

    // Calls made, failed ones included.
    int readCount = 0;
    int recoverLegacyCount = 0;
    int removeCount = 0;
    // Every token save() was given, failed saves included, in order.
    QStringList savedTokens;

private:
    std::optional<QString> m_token;
    LegacySessionRecovery m_legacy;
};
