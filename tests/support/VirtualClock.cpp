/*
 * Keeps a time that moves only in advance(). sleep() files a weak reference to its waiter under an
 * absolute deadline, and advance() completes the due waiters in deadline order, running posted
 * events after each so that the resumed code can sleep again. The queries skip waiters that are
 * gone or no longer pending.
 */
#include "support/VirtualClock.h"

#include "core/Async.h"

#include <QCoreApplication>

QDateTime VirtualClock::wallNow() const {
    return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_now).count());
}

QCoro::Task<void> VirtualClock::sleep(Duration duration, std::stop_token token) {
    async::throwIfCancelled(token);
    // A negative duration counts as zero; such a sleep still waits for the next advance(), even
    // one by zero.
    const Duration deadline = m_now + std::max(duration, Duration::zero());
    async::WaitAwaitable deadlinePassed(token,
                                        [this, deadline](const std::shared_ptr<async::Waiter>& waiter) {
                                            m_sleepers.emplace(deadline, waiter);
                                        });
    co_await std::move(deadlinePassed);
}

void VirtualClock::advance(Duration by) {
    const Duration target = m_now + by;
    // Lets work already posted register its sleeps before the window is measured.
    QCoreApplication::sendPostedEvents();
    for (;;) {
        auto it = m_sleepers.begin();
        while (it != m_sleepers.end() && (it->second.expired() || !it->second.lock()->isPending())) {
            it = m_sleepers.erase(it);
        }
        if (it == m_sleepers.end() || it->first > target) {
            break;
        }
        // With sleepers at +1 s and +3 s, advancing by 2 s wakes the first at +1 s and stops at +2
        // s.
        m_now = it->first;
        auto waiter = it->second.lock();
        m_sleepers.erase(it);
        waiter->complete();
        QCoreApplication::sendPostedEvents();
    }
    m_now = target;
}

std::size_t VirtualClock::sleepers() const {
    std::size_t count = 0;
    for (const auto& [deadline, weak] : m_sleepers) {
        if (auto waiter = weak.lock(); waiter && waiter->isPending()) {
            ++count;
        }
    }
    return count;
}

std::vector<Clock::Duration> VirtualClock::deadlines() const {
    std::vector<Duration> pending;
    for (const auto& [deadline, weak] : m_sleepers) {
        if (auto waiter = weak.lock(); waiter && waiter->isPending()) {
            pending.push_back(deadline - m_now);
        }
    }
    return pending;
}

std::optional<Clock::Duration> VirtualClock::nextDeadline() const {
    for (const auto& [deadline, weak] : m_sleepers) {
        if (auto waiter = weak.lock(); waiter && waiter->isPending()) {
            return deadline - m_now;
        }
    }
    return std::nullopt;
}
