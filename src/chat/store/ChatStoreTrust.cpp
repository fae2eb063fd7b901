#include "chat/store/ChatStore.h"

#include "core/Async.h"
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

void ChatStore::persistInBackground() {
    auto writing = persist();
    const QPointer<ChatStore> self(this);
    async::detach(
        *this, showWriteFailure(std::move(writing), staleness(), [self](const std::exception_ptr& failure) {
            if (self) {
                self->setError(describeError(failure));
            }
        }));
}
