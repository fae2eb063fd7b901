#include "core/TaskGroup.h"

#include "core/Errors.h"

namespace async {

namespace detail {

void GroupState::childEnded(const std::exception_ptr& failure) {
    // Only the first real failure counts, and only before the parent stopped: the cancels it causes
    // in the other children, and whatever they fail with while leaving, are consequences.
    if (failure && !isCancellation(failure) && !firstFailure && !parentStopped) {
        firstFailure = failure;
        stop.request_stop();
    }
    if (--running == 0) {
        awaiting.completeAll();
    }
}

} // namespace detail

TaskGroup::TaskGroup(std::stop_token parent)
    : m_state(std::make_shared<detail::GroupState>()) {
    // The callback lives in the state and is reset by the destructor, so the raw pointer never
    // outlives what it points to. It runs at once when the parent is already stopped.
    detail::GroupState* state = m_state.get();
    m_state->parentLink.emplace(std::move(parent), std::function<void()>([state] {
                                    if (!state->firstFailure) {
                                        state->parentStopped = true;
                                    }
                                    state->stop.request_stop();
                                }));
}

TaskGroup::~TaskGroup() {
    m_state->parentLink.reset();
    m_state->stop.request_stop();
}

QCoro::Task<void> TaskGroup::wait() {
    const auto state = m_state;
    while (state->running > 0) {
        WaitAwaitable allEnded(std::stop_token{}, [state](const std::shared_ptr<Waiter>& waiter) {
            state->awaiting.add(waiter);
        });
        co_await std::move(allEnded);
    }
    if (state->firstFailure) {
        std::rethrow_exception(state->firstFailure);
    }
    if (state->parentStopped) {
        throw CancellationError();
    }
}

void TaskGroup::cancelAll() {
    m_state->stop.request_stop();
}

} // namespace async
