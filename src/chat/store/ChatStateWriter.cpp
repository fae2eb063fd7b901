#include "chat/store/ChatStateWriter.h"

#include "core/Async.h"
#include "core/ThreadPool.h"

#include <optional>

// The outcome of one write, shared by every write() it stands for.
struct ChatStateWriter::Ticket {
    bool finished = false;
    std::exception_ptr error;
    async::WaiterList waiters;

    void finish(std::exception_ptr failure) {
        finished = true;
        error = std::move(failure);
        waiters.completeAll();
    }
};

// Lives as long as the writer or a write in progress, whichever is longer. Touched on the main
// thread only, except `save` (read-only) and `cache`, which only the one running job touches.
struct ChatStateWriter::Shared {
    Save save;
    QThreadPool* pool = nullptr;
    PersistedState::EncodingCache cache;
    bool running = false;
    std::optional<PersistedState> waiting;
    std::shared_ptr<Ticket> waitingTicket;
};

ChatStateWriter::ChatStateWriter(Save save, QThreadPool* pool)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->save = std::move(save);
    m_shared->pool = pool;
}

ChatStateWriter::~ChatStateWriter() = default;

bool ChatStateWriter::isBusy() const {
    return m_shared->running;
}

QCoro::Task<void> ChatStateWriter::write(PersistedState state) {
    std::shared_ptr<Ticket> ticket;
    if (!m_shared->running) {
        m_shared->running = true;
        ticket = std::make_shared<Ticket>();
        drain(m_shared, std::move(state), ticket);
    } else {
        if (!m_shared->waitingTicket) {
            m_shared->waitingTicket = std::make_shared<Ticket>();
        }
        m_shared->waiting = std::move(state);
        ticket = m_shared->waitingTicket;
    }
    // From here on only the ticket is read: the writer may be gone when the wait ends.
    if (!ticket->finished) {
        async::WaitAwaitable finished(
            std::stop_token(),
            [ticket](const std::shared_ptr<async::Waiter>& waiter) { ticket->waiters.add(waiter); });
        co_await std::move(finished);
    }
    if (ticket->error) {
        std::rethrow_exception(ticket->error);
    }
}

QCoro::Task<void> ChatStateWriter::drain(std::shared_ptr<Shared> shared, PersistedState state,
                                         std::shared_ptr<Ticket> ticket) {
    for (;;) {
        std::exception_ptr failure;
        try {
            auto job = [shared, snapshot = std::move(state)]() mutable {
                const QByteArray encoded = snapshot.encoded(shared->cache);
                snapshot = PersistedState();
                shared->save(encoded);
            };
            // Awaited to its end: the next write must not start before this one's save returned.
            auto writing = async::runInThreadPool(std::move(job), std::stop_token(), shared->pool);
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        ticket->finish(failure);
        if (!shared->waiting) {
            shared->running = false;
            co_return;
        }
        state = std::move(*shared->waiting);
        shared->waiting.reset();
        ticket = std::move(shared->waitingTicket);
    }
}
