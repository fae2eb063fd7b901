#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Two measures of how long the main thread was kept from its events while the probe lived:
//  - longestMs: the longest gap between ticks of a 1 ms timer on the main thread. Qt runs timers
//    after other events once one has fired, so a steady stream of events from other threads delays
//    them too, even when each event is short;
//  - longestPostedMs: the longest wait of a call posted to the main thread from another thread every
//    millisecond, as input and the engine's callbacks reach it: how long the thread was unavailable.
class MainThreadGapProbe final {
public:
    MainThreadGapProbe()
        : m_posted(std::make_shared<Posted>()) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
            m_lastNs = now;
        });
        m_clock.start();
        m_posted->clock.start();
        m_timer.start();
        m_poster = std::thread([posted = m_posted] {
            while (!posted->stop.load()) {
                const qint64 sent = posted->clock.nsecsElapsed();
                {
                    const std::lock_guard lock(posted->mutex);
                    posted->pending.push_back(sent);
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [posted, sent] {
                        const std::lock_guard lock(posted->mutex);
                        posted->longestNs = std::max(posted->longestNs, posted->clock.nsecsElapsed() - sent);
                        posted->pending.pop_front();
                    },
                    Qt::QueuedConnection);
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
            m_posted->pending.empty() ? 0 : m_posted->clock.nsecsElapsed() - m_posted->pending.front();
        return double(std::max(m_posted->longestNs, waiting)) / 1e6;
    }

private:
    struct Posted {
        QElapsedTimer clock;
        std::atomic<bool> stop{false};
        std::mutex mutex;
        qint64 longestNs = 0;
        std::deque<qint64> pending;
    };

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    std::shared_ptr<Posted> m_posted;
    std::thread m_poster;
};
