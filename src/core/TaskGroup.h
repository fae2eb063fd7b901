#pragma once

#include "core/Async.h"

#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

// Children that stand or fall together. Each child runs with a token of the group; the first child
// that fails other than by a cancel stops every other child, and wait() rethrows that failure once
// all of them have left by their own paths. The parent token stopping stops them all the same way,
// and wait() then ends with CancellationError.
//
//   TaskGroup group(token);
//   auto a = group.spawn<int>([&](std::stop_token t) { return fetchA(t); });
//   auto b = group.spawn<int>([&](std::stop_token t) { return fetchB(t); });
//   co_await group.wait();              // throws the first real failure
//   const int sum = co_await a.result() + co_await b.result();

namespace async {

class TaskGroup;

namespace detail {

// The outcome of one child, shared by its coroutine and every Child handle.
template <class T>
struct ChildState {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool finished = false;
    WaiterList awaiting;
};

// Shared by the group and its running children, so a child may end after the group is gone.
struct GroupState {
    std::stop_source stop;
    std::optional<std::stop_callback<std::function<void()>>> parentLink;
    std::exception_ptr firstFailure;
    bool parentStopped = false;
    int running = 0;
    WaiterList awaiting;

    void childEnded(const std::exception_ptr& failure);
};

} // namespace detail

// Handle to one child's outcome; copies share it.
template <class T>
class Child final {
public:
    // Awaits this child; its value, or its failure rethrown. A value that cannot be copied is moved
    // out to the first caller.
    [[nodiscard]] QCoro::Task<T> result() const {
        const auto state = m_state;
        if (!state->finished) {
            WaitAwaitable ended(std::stop_token{}, [state](const std::shared_ptr<Waiter>& waiter) {
                state->awaiting.add(waiter);
            });
            co_await std::move(ended);
        }
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            if constexpr (std::is_copy_constructible_v<T>) {
                co_return *state->value;
            } else {
                co_return std::move(*state->value);
            }
        }
    }

    [[nodiscard]] bool isFinished() const { return m_state->finished; }

private:
    friend class TaskGroup;
    explicit Child(std::shared_ptr<detail::ChildState<T>> state)
        : m_state(std::move(state)) {}

    std::shared_ptr<detail::ChildState<T>> m_state;
};

class TaskGroup final {
public:
    explicit TaskGroup(std::stop_token parent = {});
    // Stops children still running; they leave by their own paths.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts body(childToken) at once; body is a callable std::stop_token -> QCoro::Task<T>, kept
    // alive until the child ends.
    template <class T, class Body>
    Child<T> spawn(Body body) {
        auto child = std::make_shared<detail::ChildState<T>>();
        ++m_state->running; // before the start: a child may end before spawn() returns
        // Let go: the child reports through its state, which the group shares.
        static_cast<void>(
            runChild<T>(std::make_unique<detail::HeldBody<Body, T>>(std::move(body)), m_state, child));
        return Child<T>(std::move(child));
    }

    // Awaits every child; rethrows the first real failure (not the cancels it caused), or ends with
    // CancellationError when the parent token stopped first.
    [[nodiscard]] QCoro::Task<void> wait();
    void cancelAll();

private:
    template <class T>
    static QCoro::Task<void> runChild(std::unique_ptr<detail::TaskBody<T>> body,
                                      std::shared_ptr<detail::GroupState> group,
                                      std::shared_ptr<detail::ChildState<T>> child) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await (*body)(group->stop.get_token());
                child->value.emplace();
            } else {
                child->value.emplace(co_await (*body)(group->stop.get_token()));
            }
        } catch (...) {
            child->error = std::current_exception();
        }
        child->finished = true;
        child->awaiting.completeAll();
        group->childEnded(child->error);
    }

    std::shared_ptr<detail::GroupState> m_state;
};

} // namespace async
