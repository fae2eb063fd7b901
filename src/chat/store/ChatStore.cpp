#include "chat/store/ChatStore.h"

ChatStore::ChatStore(LiveSession& session, QObject* parent)
    : QObject(parent)
    , m_session(session) {}

ChatStore::~ChatStore() = default;

void ChatStore::purgePlaintext() {
    // Nothing is decrypted yet; the purge still happens as an event its observers can rely on.
    Q_EMIT plaintextPurged();
}
