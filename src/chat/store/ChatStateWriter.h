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
//
// writeNow() and flush() are for the few places that must know the state is stored before they
// return (a save whose failure the caller must see at once, the last save before the state leaves
// memory): they block until the running save returned, then save on the calling thread, in order.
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

    // Saves `state` before it returns, after the running write and in place of the waiting one (whose
    // waiters get this save's outcome). Throws the failure as Save threw it.
    void writeNow(PersistedState state);

    // Blocks until everything accepted has gone out: waits for the running save and saves the
    // waiting write on the calling thread. Failures reach only the writes' own waiters.
    void flush();

    // A write is running or waiting.
    [[nodiscard]] bool isBusy() const;

private:
    struct Ticket;
    struct Shared;
    class JobGate;
    class JobSlot;

    // Saves `state` on the calling thread once no job of the pool holds the cache any more; gives
    // the waiting write, if any, the same outcome.
    static std::exception_ptr saveHere(Shared& shared, PersistedState state);
    static QCoro::Task<void> drain(std::shared_ptr<Shared> shared, PersistedState state,
                                   std::shared_ptr<Ticket> ticket);

    std::shared_ptr<Shared> m_shared;
};
