#pragma once

#include "chat/store/ChatPersistedState.h"

#include <QCoroTask>
#include <QThreadPool>

#include <functional>
#include <memory>

// Writes snapshots of the trust state off the main thread, one at a time, in the order asked:
//
//   write(A) ──► pool: encode A, save ──► A's waiters
//   write(B) while A runs: B waits
//   write(C) while A runs: C replaces B; B's waiters now wait for C and get C's outcome
//
// A replaced write was never started, so a failure of the one that replaced it is the failure of
// both. The snapshot is released as soon as it is encoded, before the save, so the state it shares
// with the store is copied on a change only while an encode runs.
//
// Destroying the writer abandons nothing it accepted: the running write and the one waiting still
// go out, and their waiters still get the outcomes.
class ChatStateWriter final {
public:
    // Runs on a pool thread, never two at once; throws to fail the write.
    using Save = std::function<void(const QByteArray& encoded)>;

    explicit ChatStateWriter(Save save, QThreadPool* pool = QThreadPool::globalInstance());
    ~ChatStateWriter();
    ChatStateWriter(const ChatStateWriter&) = delete;
    ChatStateWriter& operator=(const ChatStateWriter&) = delete;

    // Accepts `state` at once (the call orders it), then ends when the write that carries it ended:
    // with that write's failure as thrown by Save, CancellationError if the pool dropped it unrun.
    [[nodiscard]] QCoro::Task<void> write(PersistedState state);

    // A write is running or waiting.
    [[nodiscard]] bool isBusy() const;

private:
    struct Ticket;
    struct Shared;

    static QCoro::Task<void> drain(std::shared_ptr<Shared> shared, PersistedState state,
                                   std::shared_ptr<Ticket> ticket);

    std::shared_ptr<Shared> m_shared;
};
