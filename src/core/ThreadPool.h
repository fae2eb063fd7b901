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

template <class R>
struct PoolOutcome {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
};

// Completes `waiter` on the main thread; `outcome` rides along, so a result nobody awaits any more
// is released there too.
void postPoolCompletion(std::weak_ptr<Waiter> waiter, std::shared_ptr<void> outcome);

template <class Fn, class R>
class PoolJob final : public QRunnable {
public:
    PoolJob(Fn fn, std::shared_ptr<PoolOutcome<R>> outcome, std::weak_ptr<Waiter> waiter)
        : m_fn(std::move(fn))
        , m_outcome(std::move(outcome))
        , m_waiter(std::move(waiter)) {}

    // Also reached for a job the pool dropped unrun (QThreadPool::clear()): its wait then ends with
    // CancellationError instead of never.
    ~PoolJob() override {
        if (!m_ran) {
            m_outcome->error = std::make_exception_ptr(CancellationError());
        }
        postPoolCompletion(std::move(m_waiter), std::move(m_outcome));
    }

    void run() override {
        try {
            if constexpr (std::is_void_v<R>) {
                (*m_fn)();
                m_outcome->value.emplace();
            } else {
                m_outcome->value.emplace((*m_fn)());
            }
        } catch (...) {
            m_outcome->error = std::current_exception();
        }
        m_fn.reset(); // what the work captured ends here, on the pool thread, before the result posts
        m_ran = true;
    }

private:
    std::optional<Fn> m_fn;
    std::shared_ptr<PoolOutcome<R>> m_outcome;
    std::weak_ptr<Waiter> m_waiter;
    bool m_ran = false;
};

} // namespace detail

template <class Fn>
auto runInThreadPool(Fn fn, std::stop_token token, QThreadPool* pool = QThreadPool::globalInstance())
    -> QCoro::Task<std::decay_t<std::invoke_result_t<Fn&>>> {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    throwIfCancelled(token);
    auto outcome = std::make_shared<detail::PoolOutcome<R>>();
    WaitAwaitable finished(std::move(token), [&fn, pool, outcome](const std::shared_ptr<Waiter>& waiter) {
        pool->start(new detail::PoolJob<Fn, R>(std::move(fn), outcome, waiter));
    });
    co_await std::move(finished);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}

} // namespace async
