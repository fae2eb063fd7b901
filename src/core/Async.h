#pragma once

#include "core/Errors.h"

#include <QCoroTask>
#include <QPointer>

#include <concepts>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

class QObject;

// One idiom for asynchronous work: QCoro tasks on the main thread, cancelled cooperatively.
//
// A task's coroutine receives the std::stop_token of its TaskHandle and passes it to every wait.
// A wait whose token is stopped ends with CancellationError. Every resumption, whether from the
// awaited event or from a cancel, is posted to the event loop, so a coroutine never runs inside the
// code that cancelled it or inside a Qt signal emission.
//
// Staleness is tested one way: an async::Staleness (Staleness.h) taken before the first wait holds the
// owner weakly with the token and what must stay current (the owner's generation, or the room or call
// the operation works on); after every wait the operation asks it (check() or isCurrent()) and then
// uses the owner directly. A free function with no owner uses throwIfCancelled(token). Waits on
// shared parts (clock, channel, wake-up, task group) hold their state through a shared_ptr taken
// before the first wait, so a resumption never reads an object destroyed meanwhile.
//
// Further parts, each in its own header: TaskGroup.h (children failing together), Wakeup.h and
// Channel.h (queues and streams), SignalWait.h (a Qt signal as a wait), ThreadPool.h (work off the
// main thread).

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

// Waits parked on one event, completed oldest first. Waits cancelled meanwhile are skipped, so a
// wake-up is never spent on a coroutine that already left.
class WaiterList final {
public:
    void add(std::shared_ptr<Waiter> waiter);
    // Completes the oldest pending waiter; false when none was pending.
    bool completeOne();
    void completeAll();
    void cancelAll();

private:
    void dropFinished();

    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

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

// Resumes on a later turn of the event loop, so that what the main thread has waiting runs in
// between: a long run of work split in turns keeps each turn short. Build it as a named local too.
[[nodiscard]] WaitAwaitable nextTurn(std::stop_token token);

// Throws CancellationError when the token was stopped.
void throwIfCancelled(const std::stop_token& token);

// Errors that no awaiter will see (they escaped a TaskHandle body) go to one reporter instead of
// vanishing. The product installs none: it writes no log, so they are dropped; the test main
// installs one that fails the running test. Returns the reporter replaced; an empty one drops.
using UnhandledErrorReporter = std::function<void(std::exception_ptr)>;
UnhandledErrorReporter setUnhandledErrorReporter(UnhandledErrorReporter reporter);
// Hands `error` to the reporter unless it is only a cancel (isCancellation), which is an ordinary end.
void reportUnhandledError(const std::exception_ptr& error);

namespace detail {
// A task's callable behind one call: the coroutines that run bodies are written once, not once per
// callable type, so their frames never hold a lambda's type (a frame holding a type without linkage
// is one the compiler must warn about once the file is not compiled on its own).
template <class T>
class TaskBody {
public:
    virtual ~TaskBody() = default;
    virtual QCoro::Task<T> operator()(std::stop_token token) = 0;
};

template <class Body, class T>
class HeldBody final : public TaskBody<T> {
public:
    explicit HeldBody(Body body)
        : m_body(std::move(body)) {}
    QCoro::Task<T> operator()(std::stop_token token) override { return m_body(std::move(token)); }

private:
    Body m_body;
};
} // namespace detail

// Owner of one long-running task. Destroying or cancelling the handle stops the task's token; the
// coroutine then leaves by its own path. A handle is movable, not copyable. A handle dropped at once
// would stop its task at once, hence [[nodiscard]].
class [[nodiscard]] TaskHandle final {
public:
    TaskHandle() = default;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { cancel(); }

    // Starts `body(stop_token)`, a callable returning QCoro::Task<void>. The callable is kept alive
    // until the coroutine ends. A loop reports its own failures; what still escapes it goes to
    // reportUnhandledError().
    template <class Body>
    static TaskHandle start(Body body) {
        TaskHandle handle;
        handle.m_state = std::make_shared<State>();
        // The one place a task is let go: the state it shares with the handle is its owner.
        static_cast<void>(
            run(std::make_unique<detail::HeldBody<Body, void>>(std::move(body)), handle.m_state));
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

    static QCoro::Task<void> run(std::unique_ptr<detail::TaskBody<void>> body, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

namespace detail {
// Parks `handle` on `owner` until the task ends or the owner is destroyed, which stops its token.
void keepUntilOwnerGoes(QObject& owner, TaskHandle handle);
} // namespace detail

// Fire-and-forget work that still has an owner: `body(stop_token)` runs as a TaskHandle held by
// `owner`, so the owner's destruction stops it, and what escapes it goes to reportUnhandledError().
// The body still holds the owner weakly: the stop only ends its next wait.
template <class Body>
requires std::invocable<Body&, std::stop_token>
void detach(QObject& owner, Body body) {
    detail::keepUntilOwnerGoes(owner, TaskHandle::start(std::move(body)));
}

// The same for a task already under way that takes no token: it runs to its own end, so it must hold
// what it touches weakly; the owner only keeps its failure from vanishing.
inline void detach(QObject& owner, QCoro::Task<void> task) {
    detach(owner, [task = std::move(task)](std::stop_token) mutable { return std::move(task); });
}

namespace detail {
// Written once per result type, never per callable: `then` is held as a std::function.
template <class T>
QCoro::Task<void> thenWhileAlive(QCoro::Task<T> task, QPointer<QObject> owner, std::function<void(T)> then) {
    T result = co_await std::move(task);
    if (owner) {
        then(std::move(result));
    }
}
QCoro::Task<void> thenWhileAlive(QCoro::Task<void> task, QPointer<QObject> owner, std::function<void()> then);
} // namespace detail

// The same, with `then` run on the task's result only while the owner still lives (a widget's step
// after the operation it started; the operation itself runs to its end either way). What escapes the
// task or `then` goes to reportUnhandledError().
template <class T, class Then>
void detach(QObject& owner, QCoro::Task<T> task, Then then) {
    if constexpr (std::is_void_v<T>) {
        detach(owner, detail::thenWhileAlive(std::move(task), QPointer<QObject>(&owner),
                                             std::function<void()>(std::move(then))));
    } else {
        detach(owner, detail::thenWhileAlive<T>(std::move(task), QPointer<QObject>(&owner),
                                                std::function<void(T)>(std::move(then))));
    }
}

} // namespace async
