#pragma once

#include "core/Clock.h"

#include <map>
#include <memory>
#include <vector>

namespace async {
class Waiter;
}

// Virtual time for tests: sleeps end only when the test advances the clock, never on the wall clock.
class VirtualClock final : public Clock {
public:
    [[nodiscard]] Duration now() const override { return m_now; }
    [[nodiscard]] QDateTime wallNow() const override;
    [[nodiscard]] QCoro::Task<void> sleep(Duration duration, std::stop_token token) override;

    // Moves time forward, waking each sleeper at its own deadline in order; a sleep started by a
    // woken coroutine within the window (without other waits) fires in the same call.
    void advance(Duration by);
    // Number of sleeps now waiting.
    [[nodiscard]] std::size_t sleepers() const;
    // Deadline of the earliest pending sleep, relative to now.
    [[nodiscard]] std::optional<Duration> nextDeadline() const;
    // Deadlines of every pending sleep, relative to now, earliest first.
    [[nodiscard]] std::vector<Duration> deadlines() const;

    void setWallStart(const QDateTime& start) { m_wallStart = start; }

private:
    Duration m_now{std::chrono::hours(1)};
    QDateTime m_wallStart = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    std::multimap<Duration, std::weak_ptr<async::Waiter>> m_sleepers;
};
