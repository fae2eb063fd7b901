/*
 * Each operation records its call first, then throws if its switch is set, and touches the stored
 * token only after that.
 */
#include "support/InMemoryCredentialStore.h"

std::optional<QString> InMemoryCredentialStore::read() {
    ++readCount;
    if (failRead) {
        throw sessionCredentialFailure(Operation::Read);
    }
    return m_token;
}

// Recovery has its own answer: it neither reads nor fills the token that read() returns.
LegacySessionRecovery InMemoryCredentialStore::recoverLegacyWithoutUI() {
    ++recoverLegacyCount;
    if (failRecoverLegacy) {
        throw sessionCredentialFailure(Operation::RecoverLegacy);
    }
    return m_legacy;
}

void InMemoryCredentialStore::save(const QString& token) {
    savedTokens.append(token);
    if (failSave) {
        throw sessionCredentialFailure(Operation::Save);
    }
    m_token = token;
}

void InMemoryCredentialStore::remove() {
    ++removeCount;
    if (failRemove) {
        throw sessionCredentialFailure(Operation::Remove);
    }
    m_token.reset();
}
