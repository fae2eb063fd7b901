#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <stop_token>

// The one source of time. Every timed wait of the program goes through sleep(), so tests can run
// long loops in virtual time.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Monotonic time that keeps counting while the machine sleeps.
    [[nodiscard]] virtual Duration now() const = 0;
    // Wall-clock time, for dates shown or sent.
    [[nodiscard]] virtual QDateTime wallNow() const = 0;
    // Ends after `duration` of now(); ends with CancellationError when `token` is stopped first.
    [[nodiscard]] virtual QCoro::Task<void> sleep(Duration duration, std::stop_token token) = 0;
};

// CLOCK_BOOTTIME with a boot-time timerfd per sleep, so a wait spanning a suspend ends on time.
class SystemClock final : public Clock {
public:
    [[nodiscard]] Duration now() const override;
    [[nodiscard]] QDateTime wallNow() const override;
    [[nodiscard]] QCoro::Task<void> sleep(Duration duration, std::stop_token token) override;
};
