#include "chat/store/ChatStateWriter.h"

#include "core/Async.h"
#include "core/ThreadPool.h"

#include <condition_variable>
#include <mutex>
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

// Counts the pool jobs that were handed the encoding cache and have not let go of it yet: at most
// one at work, but a job the pool dropped may let go only after the next was handed out.
class ChatStateWriter::JobGate final {
public:
    void enter() {
        const std::lock_guard lock(m_mutex);
        ++m_active;
    }
    void leave() {
        {
            const std::lock_guard lock(m_mutex);
            --m_active;
        }
        m_ended.notify_all();
    }
    void waitUntilClear() {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_active == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_active = 0;
};

// Rides inside the pool job: it goes when the job's work is over, or when the pool drops the job
// unrun, so a blocking caller never waits for a job that will not come.
class ChatStateWriter::JobSlot final {
public:
    explicit JobSlot(std::shared_ptr<JobGate> gate)
        : m_gate(std::move(gate)) {
        m_gate->enter();
    }
    ~JobSlot() { m_gate->leave(); }
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

private:
    const std::shared_ptr<JobGate> m_gate;
};

// Lives as long as the writer or a write in progress, whichever is longer. Touched on the main
// thread only, except `save` (read-only) and `cache`, which only the job holding a slot of `gate`
// touches (or, once the gate is clear, a blocking save on the main thread).
struct ChatStateWriter::Shared {
    Save save;
    QThreadPool* pool = nullptr;
    PersistedState::EncodingCache cache;
    bool running = false;
    std::optional<PersistedState> waiting;
    std::shared_ptr<Ticket> waitingTicket;
    const std::shared_ptr<JobGate> gate = std::make_shared<JobGate>();
    async::TaskHandle draining; // takes no stop: a write accepted is carried out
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

std::exception_ptr ChatStateWriter::saveHere(Shared& shared, PersistedState state) {
    shared.gate->waitUntilClear();
    std::shared_ptr<Ticket> replaced = std::move(shared.waitingTicket);
    shared.waiting.reset();
    std::exception_ptr failure;
    try {
        const QByteArray encoded = state.encoded(shared.cache);
        state = PersistedState();
        shared.save(encoded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (replaced) {
        replaced->finish(failure);
    }
    return failure;
}

void ChatStateWriter::writeNow(PersistedState state) {
    if (const std::exception_ptr failure = saveHere(*m_shared, std::move(state))) {
        std::rethrow_exception(failure);
    }
}

void ChatStateWriter::flush() {
    m_shared->gate->waitUntilClear();
    if (m_shared->waiting) {
        PersistedState waiting = std::move(*m_shared->waiting);
        static_cast<void>(saveHere(*m_shared, std::move(waiting)));
    }
}

QCoro::Task<void> ChatStateWriter::write(PersistedState state) {
    std::shared_ptr<Ticket> ticket;
    if (!m_shared->running) {
        m_shared->running = true;
        ticket = std::make_shared<Ticket>();
        m_shared->draining = async::TaskHandle::start(
            [shared = m_shared, state = std::move(state), ticket](std::stop_token) mutable {
                return drain(std::move(shared), std::move(state), std::move(ticket));
            });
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
            // The slot is taken here, on the main thread, so a blocking caller that comes before the
            // pool starts the job still waits for it.
            auto slot = std::make_shared<JobSlot>(shared->gate);
            // Awaited to its end: the next write must not start before this one's save returned.
            auto writing = async::runInThreadPool(
                [shared, slot = std::move(slot), snapshot = std::move(state)]() mutable {
                    const QByteArray encoded = snapshot.encoded(shared->cache);
                    snapshot = PersistedState();
                    shared->save(encoded);
                },
                std::stop_token(), shared->pool);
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
