#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Measures of how long the main thread was kept from its events while the probe lived:
//  - longestMs: the longest gap between ticks of a 1 ms timer on the main thread. Qt runs timers
//    after other events once one has fired, so a steady stream of events from other threads delays
//    them too, even when each event is short;
//  - longestPostedMs: the longest wait of a call posted to the main thread from another thread every
//    millisecond, as input and the engine's callbacks reach it: how long the thread was unavailable;
//  - longestHeldMs: the same wait less the time the main thread meanwhile spent ready to run but
//    waiting for a processor (the kernel's count of it): at most how long the program itself held
//    the thread, running or blocked. Both gaps above also count the scheduler's delays, which on a
//    loaded or virtual machine reach tens of milliseconds with any program. The kernel's count misses
//    some of them (a virtual processor the host is not running, a wake-up of a thread it had not yet
//    taken off its queue), so this one may still include such delays;
//  - longestStallMs: how much later than asked the posting thread woke from its millisecond's sleep,
//    at worst, less its own waits for a processor meanwhile: the machine's own stalls (a virtual
//    machine whose processors the host did not run stands every thread still, and the kernel counts
//    that as running), for comparison;
//  - longestWindow: where the longest gap began and ended on the monotonic clock, to cut a scheduler
//    trace (`perf record -k CLOCK_MONOTONIC`) to it.
class MainThreadGapProbe final {
public:
    MainThreadGapProbe()
        : m_posted(std::make_shared<Posted>()) {
        m_posted->schedstat = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat";
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_lastNs > m_longestNs) {
                m_longestNs = now - m_lastNs;
                m_longestEndNs = monotonicNs();
                m_longestStartNs = m_longestEndNs - m_longestNs;
            }
            m_lastNs = now;
        });
        m_clock.start();
        m_longestEndNs = monotonicNs();
        m_longestStartNs = m_longestEndNs;
        m_posted->clock.start();
        m_timer.start();
        m_poster = std::thread([posted = m_posted] {
            const std::string ownSchedstat =
                "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat";
            qint64 sleptAt = -1;
            qint64 ownDelayedAtSleep = 0;
            while (!posted->stop.load()) {
                const qint64 sent = posted->clock.nsecsElapsed();
                const qint64 delayed = runDelayNs(posted->schedstat.c_str());
                const qint64 ownDelayed = runDelayNs(ownSchedstat.c_str());
                {
                    const std::lock_guard lock(posted->mutex);
                    posted->pending.push_back({sent, delayed});
                    if (sleptAt >= 0) {
                        posted->longestStallNs =
                            std::max(posted->longestStallNs,
                                     sent - sleptAt - 1'000'000 - (ownDelayed - ownDelayedAtSleep));
                    }
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [posted, sent, delayed] {
                        const qint64 waited = posted->clock.nsecsElapsed() - sent;
                        const qint64 delayedSince = runDelayNs(posted->schedstat.c_str()) - delayed;
                        const std::lock_guard lock(posted->mutex);
                        posted->longestNs = std::max(posted->longestNs, waited);
                        posted->longestHeldNs = std::max(posted->longestHeldNs, waited - delayedSince);
                        posted->pending.pop_front();
                    },
                    Qt::QueuedConnection);
                sleptAt = posted->clock.nsecsElapsed();
                ownDelayedAtSleep = runDelayNs(ownSchedstat.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~MainThreadGapProbe() {
        m_posted->stop = true;
        m_poster.join();
    }
    MainThreadGapProbe(const MainThreadGapProbe&) = delete;
    MainThreadGapProbe& operator=(const MainThreadGapProbe&) = delete;

    // A stretch still running counts too: a thread held to the end never ticks again.
    [[nodiscard]] double longestMs() const {
        return double(std::max(m_longestNs, m_clock.nsecsElapsed() - m_lastNs)) / 1e6;
    }
    // Calls still waiting count too (they are handled in the order sent).
    [[nodiscard]] double longestPostedMs() const {
        const std::lock_guard lock(m_posted->mutex);
        const qint64 waiting =
            m_posted->pending.empty() ? 0 : m_posted->clock.nsecsElapsed() - m_posted->pending.front().sent;
        return double(std::max(m_posted->longestNs, waiting)) / 1e6;
    }
    // Read on the main thread: a call still waiting counts with the thread's delay until now.
    [[nodiscard]] double longestHeldMs() const {
        const qint64 delayedNow = runDelayNs(m_posted->schedstat.c_str());
        const std::lock_guard lock(m_posted->mutex);
        const qint64 waiting = m_posted->pending.empty()
                                   ? 0
                                   : m_posted->clock.nsecsElapsed() - m_posted->pending.front().sent -
                                         (delayedNow - m_posted->pending.front().delayed);
        return double(std::max(m_posted->longestHeldNs, waiting)) / 1e6;
    }
    // Nanoseconds on the monotonic clock; a stretch still running ends now.
    [[nodiscard]] std::pair<qint64, qint64> longestWindow() const {
        const qint64 running = m_clock.nsecsElapsed() - m_lastNs;
        if (running > m_longestNs) {
            const qint64 now = monotonicNs();
            return {now - running, now};
        }
        return {m_longestStartNs, m_longestEndNs};
    }
    [[nodiscard]] double longestStallMs() const {
        const std::lock_guard lock(m_posted->mutex);
        return double(m_posted->longestStallNs) / 1e6;
    }

private:
    struct Posted {
        QElapsedTimer clock;
        // The main thread's scheduler counts: its second figure is the time spent waiting to run.
        std::string schedstat;
        std::atomic<bool> stop{false};
        std::mutex mutex;
        qint64 longestNs = 0;
        qint64 longestHeldNs = 0;
        qint64 longestStallNs = 0;
        struct Pending {
            qint64 sent;
            qint64 delayed;
        };
        std::deque<Pending> pending;
    };

    static qint64 monotonicNs() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    // 0 where the kernel keeps no count, which leaves the held figure equal to the wait.
    static qint64 runDelayNs(const char* path) {
        const int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            return 0;
        }
        char text[128] = {};
        const ssize_t got = ::read(file, text, sizeof text - 1);
        ::close(file);
        if (got <= 0) {
            return 0;
        }
        char* rest = nullptr;
        std::strtoll(text, &rest, 10);
        return qint64(std::strtoll(rest, nullptr, 10));
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestStartNs = 0;
    qint64 m_longestEndNs = 0;
    std::shared_ptr<Posted> m_posted;
    std::thread m_poster;
};
