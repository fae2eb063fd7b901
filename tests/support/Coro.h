#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace testing_support {

// Processes events until `done()` holds. The wall-clock limit is only a watchdog against a hang:
// it fails the test rather than waiting for ever. Product intervals use VirtualClock instead.
bool waitUntil(const std::function<bool()>& done, int watchdogMs = 10000);

// How a coroutine run to completion ended.
struct OutcomeBase {
    std::exception_ptr error;
    bool finished = false;

    [[nodiscard]] bool ok() const { return finished && !error; }
    // The exception as type E, or nullptr when it ended otherwise. The pointer lives as long as
    // `error` (the exception object is the one the pointer holds).
    template <class E>
    [[nodiscard]] const E* errorAs() const {
        if (!error) {
            return nullptr;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return &e;
        } catch (...) {
            return nullptr;
        }
    }
};

// The outcome of a coroutine run to completion: its value, or the exception it ended with.
template <class T>
struct Outcome : OutcomeBase {
    std::optional<T> value;
};

template <>
struct Outcome<void> : OutcomeBase {};

namespace detail {
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}
} // namespace detail

// Starts a coroutine and returns a handle to its outcome, which fills in as the event loop runs.
template <class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    // Let go: the outcome it fills in is what the test holds.
    static_cast<void>(detail::capture(std::move(task), out));
    return out;
}

// Runs a coroutine to its end (see waitUntil) and returns its outcome.
template <class T>
Outcome<T> run(QCoro::Task<T> task, int watchdogMs = 10000) {
    auto out = start(std::move(task));
    const bool done = waitUntil([&] { return out->finished; }, watchdogMs);
    EXPECT_TRUE(done) << "coroutine did not finish";
    return std::move(*out);
}

} // namespace testing_support
