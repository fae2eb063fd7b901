#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Loads Qt Multimedia's platform back end (its plugin, the media library's start and the device
// monitor, some 150 ms), the video sink's elements and the TLS back end on a thread of its own, so the
// first video surface, device list or media server socket of a call finds them loaded instead of
// loading them on the main thread while the call connects. One per process, made at launch by the owner of
// the process's services; its end waits for the load. `keepStarted`, when given, runs last on the
// same thread (the media engine's shared start); what it returns is kept until the warm-up ends.
class MediaBackendWarmUp final {
public:
    explicit MediaBackendWarmUp(std::function<std::shared_ptr<void>()> keepStarted = {});
    ~MediaBackendWarmUp();
    MediaBackendWarmUp(const MediaBackendWarmUp&) = delete;
    MediaBackendWarmUp& operator=(const MediaBackendWarmUp&) = delete;

    [[nodiscard]] bool isFinished() const { return m_finished.load(); }
    // Blocks until the load has ended (benchmarks and tests).
    void wait();

private:
    std::atomic<bool> m_finished{false};
    std::shared_ptr<void> m_kept;
    std::thread m_thread;
};
