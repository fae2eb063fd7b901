#pragma once

#include "core/Async.h"

#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

// Work that must not block the main thread (chunk encryption, large file digests) as one wait:
// runInThreadPool(fn, token) runs fn on the pool and ends, back on the main thread, with its value
// or its exception. A stopped token ends the wait at once with CancellationError; the work cannot
// be interrupted, so it finishes in the background and its result is dropped on the main thread.
// fn owns what it works on (capture by value): the caller may be long gone when it runs. Work whose
// outcome must be cleaned up (files it writes) is awaited with an empty token, to its end.

namespace async {

namespace detail {

struct PoolOutcomeBase {
    std::exception_ptr error;
};

template <class R>
struct PoolOutcome : PoolOutcomeBase {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
};

// One job and its outcome; the wait hands it to the pool once it has its waiter.
class PoolJobBase : public QRunnable {
public:
    explicit PoolJobBase(std::shared_ptr<PoolOutcomeBase> outcome)
        : m_outcome(std::move(outcome)) {}
    // Completes the waiter on the main thread; `outcome` rides along, so a result nobody awaits any
    // more is released there too. Also reached for a job the pool dropped unrun (QThreadPool::clear()):
    // its wait then ends with CancellationError instead of never.
    ~PoolJobBase() override;
    PoolJobBase(const PoolJobBase&) = delete;
    PoolJobBase& operator=(const PoolJobBase&) = delete;

    // The pool owns the job from here on.
    void startOn(QThreadPool& pool, std::weak_ptr<Waiter> waiter);

    void run() final;

protected:
    PoolOutcomeBase& outcome() { return *m_outcome; }
    // The job's own work: its outcome is set by the time it returns.
    virtual void work() = 0;

private:
    std::shared_ptr<PoolOutcomeBase> m_outcome;
    std::weak_ptr<Waiter> m_waiter;
    bool m_started = false;
    bool m_ran = false;
};

template <class Fn, class R>
class PoolJob final : public PoolJobBase {
public:
    PoolJob(Fn fn, std::shared_ptr<PoolOutcome<R>> outcome)
        : PoolJobBase(std::move(outcome))
        , m_fn(std::move(fn)) {}

    void work() override {
        auto& typed = static_cast<PoolOutcome<R>&>(outcome());
        try {
            if constexpr (std::is_void_v<R>) {
                (*m_fn)();
                typed.value.emplace();
            } else {
                typed.value.emplace((*m_fn)());
            }
        } catch (...) {
            typed.error = std::current_exception();
        }
        m_fn.reset(); // what the work captured ends here, on the pool thread, before the result posts
    }

private:
    std::optional<Fn> m_fn;
};

// The wait itself, written once per result type rather than once per job: a frame that held the
// job's callable would hold a lambda's type.
template <class R>
QCoro::Task<R> awaitPoolJob(std::unique_ptr<PoolJobBase> job, std::shared_ptr<PoolOutcome<R>> outcome,
                            std::stop_token token, QThreadPool* pool) {
    throwIfCancelled(token);
    WaitAwaitable finished(std::move(token), [&job, pool](const std::shared_ptr<Waiter>& waiter) {
        job.release()->startOn(*pool, waiter);
    });
    co_await std::move(finished);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}

} // namespace detail

template <class Fn>
auto runInThreadPool(Fn fn, std::stop_token token, QThreadPool* pool = QThreadPool::globalInstance())
    -> QCoro::Task<std::decay_t<std::invoke_result_t<Fn&>>> {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    auto outcome = std::make_shared<detail::PoolOutcome<R>>();
    auto job = std::make_unique<detail::PoolJob<Fn, R>>(std::move(fn), outcome);
    return detail::awaitPoolJob<R>(std::move(job), std::move(outcome), std::move(token), pool);
}

} // namespace async
