#include "chat/store/ChatStore.h"

#include "chat/store/ChatStateWriter.h"
#include "core/Errors.h"

namespace {

// Waits for a write nobody else awaits; its failure is shown unless the store went or was purged
// meanwhile (the failure then belongs to state that is no longer shown).
QCoro::Task<void> showWriteFailure(QCoro::Task<void> writing, ChatStore::Staleness stale,
                                   std::function<void(std::exception_ptr)> show) {
    std::exception_ptr failure;
    try {
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && stale.isCurrent() && !isCancellation(failure)) {
        show(failure);
    }
}

} // namespace

QUuid ChatStore::saveTarget() const {
    if (!m_loadedAccountID || (m_localDevice && m_localDevice->userID() != *m_loadedAccountID)) {
        throw LiveError(QStringLiteral("Не удалось сохранить состояние доверия E2EE."));
    }
    return *m_loadedAccountID;
}

ChatStateWriter& ChatStore::stateWriter(const QUuid& accountID) {
    if (!m_stateWriter || m_stateWriterAccount != accountID) {
        // The previous account's writes go out first: one item is never written by two writers.
        flushWrites();
        m_stateWriter =
            std::make_unique<ChatStateWriter>([keychain = m_keychain, accountID](const QByteArray& encoded) {
                keychain.save(encoded, accountID, ChatKeychain::kTrust);
            });
        m_stateWriterAccount = accountID;
    }
    return *m_stateWriter;
}

// The whole trust state is rewritten on every change; callers that fire often throttle themselves.
QCoro::Task<void> ChatStore::persist() {
    return stateWriter(saveTarget()).write(m_persisted);
}

void ChatStore::persistNow() {
    stateWriter(saveTarget()).writeNow(m_persisted);
}

void ChatStore::persistInBackground() {
    auto writing = persist();
    const QPointer<ChatStore> self(this);
    showWriteFailure(std::move(writing), staleness(), [self](const std::exception_ptr& failure) {
        if (self) {
            self->setError(describeError(failure));
        }
    });
}

void ChatStore::flushWrites() {
    if (m_stateWriter) {
        m_stateWriter->flush();
    }
}
