#pragma once

#include "core/Errors.h"

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

// One idiom for asynchronous work: QCoro tasks on the main thread, cancelled cooperatively.
//
// A task's coroutine receives the std::stop_token of its TaskHandle and passes it to every wait.
// A wait whose token is stopped ends with CancellationError. Every resumption, whether from the
// awaited event or from a cancel, is posted to the event loop, so a coroutine never runs inside the
// code that cancelled it or inside a Qt signal emission.

namespace async {

// Posts `fn` to the main event loop.
void post(std::function<void()> fn);

// Shared state of one suspended wait; exactly one of complete()/cancel() takes effect.
class Waiter final {
public:
    enum class Outcome { Pending, Completed, Cancelled };

    // Called once the coroutine is suspended; resumes at once (posted) if already finished.
    void suspend(std::coroutine_handle<> handle);
    // Posts the resumption; later calls are ignored.
    void complete() { finish(Outcome::Completed); }
    void cancel() { finish(Outcome::Cancelled); }
    [[nodiscard]] Outcome outcome() const { return m_outcome; }
    [[nodiscard]] bool isPending() const { return m_outcome == Outcome::Pending; }

private:
    void finish(Outcome outcome);
    void postResume();

    std::coroutine_handle<> m_handle;
    Outcome m_outcome = Outcome::Pending;
    std::weak_ptr<Waiter> m_self;
    friend std::shared_ptr<Waiter> makeWaiter();
};

[[nodiscard]] std::shared_ptr<Waiter> makeWaiter();

// Awaitable over a Waiter: `arm` starts the operation and arranges waiter->complete(); a stop of
// `token` calls waiter->cancel() and then `onCancel` (to abort what is awaited). Resuming after a
// cancel throws CancellationError.
//
// Build it as a named local and `co_await std::move(it)`: g++ 12 destroys a lambda written inside a
// co_await expression twice, which corrupts whatever the lambda captured.
class WaitAwaitable {
public:
    using Arm = std::function<void(const std::shared_ptr<Waiter>&)>;
    WaitAwaitable(std::stop_token token, Arm arm, std::function<void()> onCancel = {});

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    std::stop_token m_token;
    Arm m_arm;
    std::function<void()> m_onCancel;
    std::shared_ptr<Waiter> m_waiter;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_stopCallback;
};

// Throws CancellationError when the token was stopped.
void throwIfCancelled(const std::stop_token& token);

// Owner of one long-running task. Destroying or cancelling the handle stops the task's token; the
// coroutine then leaves by its own path. A handle is movable, not copyable.
class TaskHandle final {
public:
    TaskHandle() = default;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { cancel(); }

    // Starts `body(stop_token)`, a callable returning QCoro::Task<void>. The callable is kept alive
    // until the coroutine ends. Errors that escape it are dropped: a loop reports its own failures.
    template <class Body>
    static TaskHandle start(Body body) {
        TaskHandle handle;
        handle.m_state = std::make_shared<State>();
        run(std::move(body), handle.m_state);
        return handle;
    }

    void cancel() {
        if (m_state) {
            m_state->stop.request_stop();
        }
    }
    [[nodiscard]] bool isValid() const { return m_state != nullptr; }
    [[nodiscard]] bool isRunning() const { return m_state && !m_state->finished; }
    [[nodiscard]] bool isCancelled() const { return m_state && m_state->stop.stop_requested(); }
    [[nodiscard]] std::stop_token token() const {
        return m_state ? m_state->stop.get_token() : std::stop_token{};
    }

private:
    struct State {
        std::stop_source stop;
        bool finished = false;
    };

    template <class Body>
    static QCoro::Task<void> run(Body body, std::shared_ptr<State> state) {
        try {
            co_await body(state->stop.get_token());
        } catch (...) {
        }
        state->finished = true;
    }

    std::shared_ptr<State> m_state;
};

} // namespace async
