#include "core/ThreadPool.h"

namespace async::detail {

void postPoolCompletion(std::weak_ptr<Waiter> waiter, std::shared_ptr<void> outcome) {
    // The posted event orders the pool thread's writes to `outcome` before the main thread's reads.
    post([waiter = std::move(waiter), outcome = std::move(outcome)] {
        if (const auto w = waiter.lock()) {
            w->complete();
        }
    });
}

} // namespace async::detail
