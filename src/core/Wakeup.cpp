/*
 * Passes a notification to one pending wait or keeps it as a flag, in state the waits co-own.
 */
#include "core/Wakeup.h"

namespace async {

Wakeup::Wakeup()
    : m_state(std::make_shared<State>()) {}

Wakeup::~Wakeup() {
    m_state->waiters.cancelAll();
}

void Wakeup::notify() {
    if (!m_state->waiters.completeOne()) {
        m_state->notified = true;
    }
}

QCoro::Task<void> Wakeup::wait(std::stop_token token) {
    // Held by the coroutine itself, since the Wakeup may be destroyed while this wait is
    // suspended.
    const auto state = m_state;
    WaitAwaitable woken(std::move(token), [state](const std::shared_ptr<Waiter>& waiter) {
        if (std::exchange(state->notified, false)) {
            waiter->complete();
        } else {
            state->waiters.add(waiter);
        }
    });
    co_await std::move(woken);
}

} // namespace async
