/*
 * Turns a failed store operation into its fixed user-facing text; it returns the error and leaves
 * the throwing to the caller.
 */
#include "live/SessionCredentialStore.h"

LiveError sessionCredentialFailure(SessionCredentialStore::Operation operation) {
    switch (operation) {
    case SessionCredentialStore::Operation::Read:
        return LiveError(QStringLiteral("Не удалось прочитать сессию из Связки ключей."));
    case SessionCredentialStore::Operation::Save:
        return LiveError(QStringLiteral("Не удалось сохранить сессию в Связке ключей."));
    case SessionCredentialStore::Operation::Remove:
        return LiveError(QStringLiteral("Не удалось удалить сессию из Связки ключей."));
    // Leaves the switch for the last return, so the function has a result on every path.
    case SessionCredentialStore::Operation::RecoverLegacy:
        break;
    }
    return LiveError(QStringLiteral("Не удалось безопасно проверить сессию предыдущей версии."));
}
