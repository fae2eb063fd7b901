/*
 * Holds the thread that delivers the first frame, so a test can act in the middle of a delivery.
 * One mutex and condition variable serve both directions: waitInside() learns that the frame has
 * arrived, and letGo() releases it.
 */
#pragma once

#include "calls/rtc/RtcVideo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// A sink that holds the engine's delivering thread inside its first frame until let go.
class HoldingSink final : public RtcVideoSink {
public:
    explicit HoldingSink(std::shared_ptr<std::atomic<int>> frames)
        : m_frames(std::move(frames)) {}
    void onVideoFrame(const RtcVideoFrame&) override {
        std::unique_lock lock(m_mutex);
        if (m_frames->fetch_add(1) == 0) {
            m_inside = true;
            m_changed.notify_all();
            // Waiting gives up the mutex, so the other methods can run meanwhile; the time limit
            // frees the thread even if nobody lets go.
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_letGo; });
            m_inside = false;
        }
    }
    bool waitInside() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_inside; });
    }
    [[nodiscard]] bool inside() {
        const std::lock_guard lock(m_mutex);
        return m_inside;
    }
    void letGo() {
        const std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    // Shared, so the count can still be read after the sink is gone.
    std::shared_ptr<std::atomic<int>> m_frames;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_letGo = false;
};
