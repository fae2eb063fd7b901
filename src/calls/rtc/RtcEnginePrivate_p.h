#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcEngine.h"

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <api/task_queue/task_queue_factory.h>
#include <modules/audio_device/include/audio_device.h>
#include <rtc_base/thread.h>

#include "core/Async.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Keeps the media library's SRTP started while it lives. The library starts SRTP when its first
// session gets a key and shuts it down when its last one ends, and each start loads the cipher back
// end anew: tens of milliseconds on the network thread, which the call's description steps (and so
// the main thread) wait behind, at every call. A session that never protects a packet, made on a
// thread of its own at once and ended with this, keeps SRTP started while it lives. One per process
// at a time, shared by the engines and by whoever started it early (RtcEngine::startSharedServices).
class SrtpKeepAlive final {
public:
    SrtpKeepAlive();
    ~SrtpKeepAlive();
    SrtpKeepAlive(const SrtpKeepAlive&) = delete;
    SrtpKeepAlive& operator=(const SrtpKeepAlive&) = delete;

    // The process's current one, started by this call when there is none.
    [[nodiscard]] static std::shared_ptr<SrtpKeepAlive> shared();
    void waitUntilStarted();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_end = false;
    std::thread m_thread;
};

// Members are destroyed bottom up: the factory before the audio device, both before the threads
// they run on. The members from srtpKeepAlive on are written by the starting thread, and read only
// once `start` says it has ended.
struct RtcEngine::Private {
    enum class Start { Running, Started, Failed };
    struct Starting {
        std::mutex mutex;
        Start state = Start::Running;
        // Waits for the start to end; completed (on the main thread) when it does.
        std::vector<std::shared_ptr<async::Waiter>> waiting;
    };

    // Throws RtcError(EngineUnavailable) when the start failed; waits for it first.
    void waitUntilStarted();
    // The same, as a wait of the main thread.
    QCoro::Task<void> started(std::stop_token stop);

    Starting start;
    std::thread starter;
    std::shared_ptr<void> srtpKeepAlive;
    std::unique_ptr<rtc::Thread> networkThread;
    std::unique_ptr<rtc::Thread> workerThread;
    std::unique_ptr<rtc::Thread> signalingThread;
    std::unique_ptr<webrtc::TaskQueueFactory> audioTaskQueues;
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDevice;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
};
