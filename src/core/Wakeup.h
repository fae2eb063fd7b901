#pragma once

#include "core/Async.h"

#include <memory>
#include <stop_token>

namespace async {

// A wake-up flag for a loop that sleeps until there is work: notify() wakes the waiter, or, with
// none waiting, leaves the flag set so the next wait() ends at once. Notifications do not count
// up: several before a wait end one wait. With several waiters, each notify() wakes the oldest.
class Wakeup final {
public:
    Wakeup();
    // Ends waits still pending with CancellationError; nobody could wake them any more.
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void notify();
    // Ends when notified (at once, posted, when the flag is already set; the flag is consumed), or
    // with CancellationError when `token` is stopped first.
    [[nodiscard]] QCoro::Task<void> wait(std::stop_token token);
    [[nodiscard]] bool isNotified() const { return m_state->notified; }

private:
    struct State {
        bool notified = false;
        WaiterList waiters;
    };
    std::shared_ptr<State> m_state;
};

} // namespace async
