#include "core/ThreadPool.h"

namespace async::detail {

PoolJobBase::~PoolJobBase() {
    if (!m_started) {
        return; // never handed to the pool: its wait had already ended
    }
    if (!m_ran) {
        m_outcome->error = std::make_exception_ptr(CancellationError());
    }
    // The posted event orders the pool thread's writes to the outcome before the main thread's reads.
    post([waiter = std::move(m_waiter), outcome = std::move(m_outcome)] {
        if (const auto w = waiter.lock()) {
            w->complete();
        }
    });
}

void PoolJobBase::startOn(QThreadPool& pool, std::weak_ptr<Waiter> waiter) {
    m_waiter = std::move(waiter);
    m_started = true;
    pool.start(this);
}

} // namespace async::detail
