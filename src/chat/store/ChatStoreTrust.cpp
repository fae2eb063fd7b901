#include "chat/store/ChatStore.h"

#include "core/Errors.h"

// The whole trust state is rewritten on every change; callers that fire often throttle themselves.
void ChatStore::persist() {
    if (!m_loadedAccountID || (m_localDevice && m_localDevice->userID() != *m_loadedAccountID)) {
        throw LiveError(QStringLiteral("Не удалось сохранить состояние доверия E2EE."));
    }
    m_keychain.saveState(m_persisted, *m_loadedAccountID);
}
