/*
 * Runs the suspension, cancellation and ownership of main-thread coroutines. An awaiting coroutine
 * parks its handle in a Waiter; completion or a stop settles the outcome once and posts the
 * resumption to the event loop, where a cancelled wait throws CancellationError. TaskHandle ties a
 * coroutine to a stop token and catches what escapes it, and detached tasks are parked on a child
 * of their owner. Waiters, lists and handles carry no locks, so they belong on the main thread;
 * post() is the way in from other threads.
 */
#include "core/Async.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <vector>

namespace async {

namespace {
// Built on first use, so it is ready even for a caller that runs during static initialisation.
UnhandledErrorReporter& unhandledErrorReporter() {
    static UnhandledErrorReporter reporter;
    return reporter;
}

// A child of the owner, so the owner's destruction takes the handles, and with them the tasks' tokens.
class DetachedTasks final : public QObject {
public:
    explicit DetachedTasks(QObject& owner)
        : QObject(&owner) {
        setObjectName(objectNameFor());
    }

    static QString objectNameFor() { return QStringLiteral("velarin.detachedTasks"); }

    void keep(TaskHandle handle) {
        // Finished handles are dropped only here, on the next keep. Closing the gaps moves running
        // handles over finished or emptied ones, so the cancel in TaskHandle's move assignment
        // never reaches a running task.
        std::erase_if(m_handles, [](const TaskHandle& held) { return !held.isRunning(); });
        // A QCoro task starts at once, so a body that never had to wait is already finished and
        // needs no keeping.
        if (handle.isRunning()) {
            m_handles.push_back(std::move(handle));
        }
    }

private:
    std::vector<TaskHandle> m_handles;
};
} // namespace

void post(std::function<void()> fn) {
    // Pool threads may still post while the application shuts down; nothing runs after it anyway.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
}

std::shared_ptr<Waiter> makeWaiter() {
    auto waiter = std::make_shared<Waiter>();
    // Weak, because a shared pointer to itself would keep the waiter alive forever.
    waiter->m_self = waiter;
    return waiter;
}

void WaiterList::add(std::shared_ptr<Waiter> waiter) {
    dropFinished();
    m_waiters.push_back(std::move(waiter));
}

bool WaiterList::completeOne() {
    dropFinished();
    if (m_waiters.empty()) {
        return false;
    }
    const auto waiter = std::move(m_waiters.front());
    m_waiters.pop_front();
    waiter->complete();
    return true;
}

void WaiterList::completeAll() {
    // The list is emptied first, so a waiter added after this call waits for the next event.
    for (const auto& waiter : std::exchange(m_waiters, {})) {
        waiter->complete();
    }
}

void WaiterList::cancelAll() {
    for (const auto& waiter : std::exchange(m_waiters, {})) {
        waiter->cancel();
    }
}

void WaiterList::dropFinished() {
    std::erase_if(m_waiters, [](const std::shared_ptr<Waiter>& waiter) { return !waiter->isPending(); });
}

void Waiter::suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    // Completion may come before the suspension: finish() then finds no handle and posts nothing,
    // and the resumption is posted here. In the usual order finish() posts it, so it is posted
    // once either way.
    if (m_outcome != Outcome::Pending) {
        postResume();
    }
}

void Waiter::finish(Outcome outcome) {
    // The first outcome wins: complete() followed by cancel() stays Completed, resumes once and
    // does not throw.
    if (m_outcome != Outcome::Pending) {
        return;
    }
    m_outcome = outcome;
    if (m_handle) {
        postResume();
    }
}

void Waiter::postResume() {
    // The shared pointer keeps the state alive until the posted resumption runs.
    post([self = m_self.lock()] {
        if (self && self->m_handle) {
            // The handle is cleared before resuming, so the same suspension cannot be resumed
            // twice.
            std::exchange(self->m_handle, {}).resume();
        }
    });
}

WaitAwaitable::WaitAwaitable(std::stop_token token, Arm arm, std::function<void()> onCancel)
    : m_token(std::move(token))
    , m_arm(std::move(arm))
    , m_onCancel(std::move(onCancel))
    , m_waiter(makeWaiter()) {}

void WaitAwaitable::await_suspend(std::coroutine_handle<> handle) {
    // With the token already stopped the operation is never armed, and m_onCancel is not called as
    // there is nothing to abort.
    if (m_token.stop_requested()) {
        m_waiter->cancel();
    } else {
        m_arm(m_waiter);
        // The arm may settle the waiter at once; a stop callback would then have nothing to
        // cancel.
        if (m_waiter->isPending()) {
            m_stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(
                m_token, std::function<void()>([waiter = m_waiter, this] {
                    if (!waiter->isPending()) {
                        return;
                    }
                    // Cancelled before the abort runs, so a completion that the abort triggers is
                    // ignored. This runs inside request_stop(), but the coroutine itself resumes
                    // only from the event loop.
                    waiter->cancel();
                    if (m_onCancel) {
                        m_onCancel();
                    }
                }));
        }
    }
    m_waiter->suspend(handle);
}

void WaitAwaitable::await_resume() {
    // Removes the callback, which points at this awaitable, before the coroutine goes on. A stop
    // arriving after completion does not throw here; the next wait or throwIfCancelled() notices
    // it.
    m_stopCallback.reset();
    if (m_waiter->outcome() == Waiter::Outcome::Cancelled) {
        throw CancellationError();
    }
}

WaitAwaitable nextTurn(std::stop_token token) {
    // Completed from a posted call rather than at once, so a stop before that turn still cancels it.
    return WaitAwaitable(std::move(token), [](const std::shared_ptr<Waiter>& waiter) {
        post([waiter] { waiter->complete(); });
    });
}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) {
        throw CancellationError();
    }
}

UnhandledErrorReporter setUnhandledErrorReporter(UnhandledErrorReporter reporter) {
    return std::exchange(unhandledErrorReporter(), std::move(reporter));
}

void reportUnhandledError(const std::exception_ptr& error) {
    if (!error || isCancellation(error)) {
        return;
    }
    // A copy: the reporter may replace itself while it runs.
    if (const UnhandledErrorReporter reporter = unhandledErrorReporter()) {
        reporter(error);
    }
}

namespace detail {

QCoro::Task<void> thenWhileAlive(QCoro::Task<void> task, QPointer<QObject> owner,
                                 std::function<void()> then) {
    co_await std::move(task);
    // The owner may have gone during the wait. If the task throws, `then` is skipped and the error
    // travels on.
    if (owner) {
        then();
    }
}

void keepUntilOwnerGoes(QObject& owner, TaskHandle handle) {
    DetachedTasks* tasks = nullptr;
    for (QObject* child : owner.children()) {
        if (child->objectName() == DetachedTasks::objectNameFor()) {
            // DetachedTasks has no Q_OBJECT macro, so qobject_cast cannot be used on it.
            tasks = dynamic_cast<DetachedTasks*>(child);
            break;
        }
    }
    if (!tasks) {
        tasks = new DetachedTasks(owner);
    }
    tasks->keep(std::move(handle));
}

} // namespace detail

QCoro::Task<void> TaskHandle::run(std::unique_ptr<detail::TaskBody<void>> body,
                                  std::shared_ptr<State> state) {
    std::exception_ptr escaped;
    try {
        co_await (*body)(state->stop.get_token());
    } catch (...) {
        escaped = std::current_exception();
    }
    // Set on success and failure alike, and before reporting, so the reporter already sees the
    // task as ended.
    state->finished = true;
    if (escaped) {
        reportUnhandledError(escaped);
    }
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
        // Stops the task being replaced, which the default move would leave running. In `handle =
        // TaskHandle::start(...)` the right side is evaluated first, so the new body runs to its
        // first wait before the old token is stopped.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

} // namespace async
