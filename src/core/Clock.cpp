/*
 * Reads boot time and wall time, and sleeps by suspending a coroutine until a one-shot timerfd
 * becomes readable in Qt's event loop. The sleeping coroutine holds the timer for the whole wait,
 * so its notifier and descriptor go when the sleep ends, whether it fired or was stopped.
 */
#include "core/Clock.h"

#include "core/Async.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <utility>

// One armed boot-time timer; closes its descriptor when released.
class SystemClock::BootTimer {
public:
    explicit BootTimer(Clock::Duration duration)
        : m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (m_fd < 0) {
            return;
        }
        // A zero it_value would disarm the timerfd rather than fire it, so a duration of zero or
        // less waits 1 ns.
        const auto ns = std::max<Clock::Duration::rep>(duration.count(), 1);
        itimerspec timer{};
        // 1'500'000'000 ns becomes 1 s and 500'000'000 ns; it_interval stays zero, so the timer
        // fires once.
        timer.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timer.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        ::timerfd_settime(m_fd, 0, &timer, nullptr);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    }
    ~BootTimer() {
        // The notifier must go before the close, because it still watches the descriptor number.
        m_notifier.reset();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    BootTimer(const BootTimer&) = delete;
    BootTimer& operator=(const BootTimer&) = delete;

    [[nodiscard]] QSocketNotifier* notifier() const { return m_notifier.get(); }

private:
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

Clock::Duration SystemClock::now() const {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

QDateTime SystemClock::wallNow() const {
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> SystemClock::sleep(Duration duration, std::stop_token token) {
    // A token stopped beforehand throws here, before a descriptor is opened.
    async::throwIfCancelled(token);
    auto timer = std::make_shared<BootTimer>(duration);
    // Built before the co_await: g++ 12 destroys a lambda written inside a co_await expression twice.
    async::WaitAwaitable fired(token, [timer](const std::shared_ptr<async::Waiter>& waiter) {
        if (!timer->notifier()) {
            waiter->complete(); // no descriptor left: do not hang the caller
            return;
        }
        // The notifier is also the context object, so the connection ends with it; the weak
        // pointer keeps the connection from prolonging the waiter's life.
        QObject::connect(timer->notifier(), &QSocketNotifier::activated, timer->notifier(),
                         [weak = std::weak_ptr(waiter)] {
                             if (auto w = weak.lock()) {
                                 w->complete();
                             }
                         });
    });
    co_await std::move(fired);
}
