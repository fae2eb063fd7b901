#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>
#include <stop_token>

// The one source of time. Every timed wait of the program goes through sleep(), so tests can run
// long loops in virtual time.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    Clock() = default;
    // A copy is another clock, with a lifetime of its own.
    Clock(const Clock&) {}
    Clock& operator=(const Clock&) { return *this; }
    virtual ~Clock() = default;
    // Monotonic time that keeps counting while the machine sleeps.
    [[nodiscard]] virtual Duration now() const = 0;
    // Wall-clock time, for dates shown or sent.
    [[nodiscard]] virtual QDateTime wallNow() const = 0;
    // Ends after `duration` of now(); ends with CancellationError when `token` is stopped first.
    [[nodiscard]] virtual QCoro::Task<void> sleep(Duration duration, std::stop_token token) = 0;

private:
    friend class ClockRef;
    // Expires as the clock goes.
    const std::shared_ptr<Clock*> m_self = std::make_shared<Clock*>(this);
};

// A clock held by something that may outlive it: an HTTP session shared by a task its owner dropped
// (a revoke as a tab closes) goes on after the owner, and the clock it was given, are gone. Such a
// holder asks for the clock at each use and does without it once it is gone.
class ClockRef {
public:
    explicit ClockRef(Clock& clock)
        : m_clock(clock.m_self) {}

    // The clock; nullptr once it is destroyed.
    [[nodiscard]] Clock* get() const {
        const auto self = m_clock.lock();
        return self ? *self : nullptr;
    }

private:
    std::weak_ptr<Clock*> m_clock;
};

// CLOCK_BOOTTIME with a boot-time timerfd per sleep, so a wait spanning a suspend ends on time.
class SystemClock final : public Clock {
public:
    [[nodiscard]] Duration now() const override;
    [[nodiscard]] QDateTime wallNow() const override;
    [[nodiscard]] QCoro::Task<void> sleep(Duration duration, std::stop_token token) override;

private:
    class BootTimer;
};
