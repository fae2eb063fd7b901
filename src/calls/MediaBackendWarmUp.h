#pragma once

#include <QObject>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

// Loads the media back end (`load`: the product's is the media module's load, Qt Multimedia's back
// end and the TLS back end, then the media engine's shared start; see shell/OnDemandMedia.h's
// makeMediaWarmUp) on a thread of its own, and starts the thread pool's threads that the call
// window's paints share their larger fills with, so the first device list, video surface, repaint or
// media server socket of a call finds them ready instead of making them on the main thread while the
// call connects. `load` runs last on that thread; what it returns is kept until the warm-up ends.
//
// One per process, made idle by the owner of the process's services: nothing loads until media are
// first needed (start(), ready()), so a launch neither waits for these libraries nor holds them in
// memory. Its end waits for a load under way.
class MediaBackendWarmUp final : public QObject {
    Q_OBJECT
public:
    explicit MediaBackendWarmUp(std::function<std::shared_ptr<void>()> load = {}, QObject* parent = nullptr);
    ~MediaBackendWarmUp() override;
    MediaBackendWarmUp(const MediaBackendWarmUp&) = delete;
    MediaBackendWarmUp& operator=(const MediaBackendWarmUp&) = delete;

    // Starts the load unless it has started; main thread.
    void start();
    [[nodiscard]] bool isStarted() const { return m_thread.joinable() || isFinished(); }
    [[nodiscard]] bool isFinished() const { return m_finished.load(); }
    // Starts the load and ends once it has ended, at once when it has; CancellationError when the
    // token stops first. The main thread is never held meanwhile.
    [[nodiscard]] QCoro::Task<void> ready(std::stop_token stop = {});
    // Starts the load and blocks until it has ended (benchmarks and tests).
    void wait();

Q_SIGNALS:
    // On the main thread, once, after the load has ended.
    void finished();

private:
    const std::function<std::shared_ptr<void>()> m_load;
    std::atomic<bool> m_finished{false};
    std::shared_ptr<void> m_kept;
    std::thread m_thread;
};
