#include "calls/rtc/RtcEnginePrivate_p.h"

#include "calls/rtc/NormalPriorityTaskQueues_p.h"
#include "calls/rtc/RtcAudioDevice_p.h"
#include "calls/rtc/RtcPeerPrivate_p.h"
#include "calls/rtc/RtcTlsLibraries_p.h"
#include "calls/rtc/RtcVideoSourcePrivate_p.h"
#include "calls/rtc/SyntheticVideoSource_p.h"
#include "calls/rtc/ThreadArenaRelease_p.h"

#include <api/audio_codecs/opus_audio_decoder_factory.h>
#include <api/audio_codecs/opus_audio_encoder_factory.h>
#include <api/call/call_factory_interface.h>
#include <api/rtc_event_log/rtc_event_log_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <media/engine/webrtc_media_engine.h>
#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/fake_network.h>
#include <rtc_base/logging.h>
#include <pc/srtp_session.h>
#include <rtc_base/ssl_stream_adapter.h>

#include <openssl/rand.h>

#include <QThreadPool>

#include <array>
#include <mutex>

#include <malloc.h>

namespace {

std::unique_ptr<rtc::Thread> startedThread(std::unique_ptr<rtc::Thread> thread, const char* name) {
    thread->SetName(name, nullptr);
    if (!thread->Start()) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    return thread;
}

} // namespace

SrtpKeepAlive::SrtpKeepAlive() {
    m_thread = std::thread([this] {
        // Made, keyed and ended on this thread, as the session requires. The key is random and never
        // used, so no fixed key is ever handed to the library.
        auto session = std::make_unique<cricket::SrtpSession>();
        std::array<std::uint8_t, 30> key{};
        if (RAND_bytes(key.data(), int(key.size())) != 1 ||
            !session->SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {})) {
            session.reset();
        }
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_end; });
    });
}

SrtpKeepAlive::~SrtpKeepAlive() {
    {
        const std::lock_guard lock(m_mutex);
        m_end = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SrtpKeepAlive::waitUntilStarted() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_started; });
}

std::shared_ptr<SrtpKeepAlive> SrtpKeepAlive::shared() {
    static std::mutex mutex;
    static std::weak_ptr<SrtpKeepAlive> current;
    const std::lock_guard lock(mutex);
    std::shared_ptr<SrtpKeepAlive> keepAlive = current.lock();
    if (!keepAlive) {
        keepAlive = std::make_shared<SrtpKeepAlive>();
        current = keepAlive;
    }
    return keepAlive;
}

std::shared_ptr<void> RtcEngine::startSharedServices() {
    std::shared_ptr<SrtpKeepAlive> keepAlive = SrtpKeepAlive::shared();
    keepAlive->waitUntilStarted();
    return keepAlive;
}

namespace {

// Everything the engine runs on: its threads, the audio device and the factory. Throws
// RtcError(EngineUnavailable).
void startEngine(RtcEngine::Private& d, RtcEngineOptions options, std::unique_ptr<RtcAudioCapturer> capturer,
                 std::unique_ptr<RtcAudioRenderer> renderer) {
    if (!rtcTlsLibrariesAvailable()) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    // Not waited for: the engine's start goes on meanwhile.
    d.srtpKeepAlive = SrtpKeepAlive::shared();
    d.networkThread = startedThread(rtc::Thread::CreateWithSocketServer(), "velarin-rtc-network");
    d.workerThread = startedThread(rtc::Thread::Create(), "velarin-rtc-worker");
    d.signalingThread = startedThread(rtc::Thread::Create(), "velarin-rtc-signaling");
    d.audioTaskQueues = std::make_unique<NormalPriorityTaskQueues>(webrtc::CreateDefaultTaskQueueFactory());
    d.audioDevice = createRtcAudioDevice(d.audioTaskQueues.get(), std::move(capturer), std::move(renderer));

    webrtc::PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = d.networkThread.get();
    dependencies.worker_thread = d.workerThread.get();
    dependencies.signaling_thread = d.signalingThread.get();
    dependencies.socket_factory = d.networkThread->socketserver();
    dependencies.task_queue_factory =
        std::make_unique<NormalPriorityTaskQueues>(webrtc::CreateDefaultTaskQueueFactory());
    dependencies.call_factory = webrtc::CreateCallFactory();
    dependencies.event_log_factory =
        std::make_unique<webrtc::RtcEventLogFactory>(dependencies.task_queue_factory.get());
    if (options.loopbackOnly) {
        auto network = std::make_unique<rtc::FakeNetworkManager>();
        network->AddInterface(rtc::SocketAddress("127.0.0.1", 0));
        dependencies.network_manager = std::move(network);
    }

    cricket::MediaEngineDependencies media;
    media.task_queue_factory = dependencies.task_queue_factory.get();
    media.adm = d.audioDevice;
    // The engine's built-in audio codec factories have no Opus.
    media.audio_encoder_factory = webrtc::CreateOpusAudioEncoderFactory();
    media.audio_decoder_factory = webrtc::CreateOpusAudioDecoderFactory();
    media.audio_processing = webrtc::AudioProcessingBuilder().Create();
    media.video_encoder_factory = webrtc::CreateBuiltinVideoEncoderFactory();
    media.video_decoder_factory = webrtc::CreateBuiltinVideoDecoderFactory();
    dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));

    d.factory = webrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
    if (!d.factory) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    if (options.loopbackOnly) {
        webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
        factoryOptions.network_ignore_mask = 0;
        d.factory->SetOptions(factoryOptions);
    }
}

} // namespace

RtcEngine::RtcEngine(RtcEngineOptions options, std::unique_ptr<RtcAudioCapturer> capturer,
                     std::unique_ptr<RtcAudioRenderer> renderer)
    : m_d(std::make_unique<Private>()) {
    // The engine logs to standard error by default; the product writes no log.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
    // Starting takes several milliseconds (threads, the audio processing, the codecs, the factory's
    // handshake with its threads): on a thread of its own, the main thread goes on meanwhile.
    m_d->starter = std::thread(
        [d = m_d.get(), options, capturer = std::move(capturer), renderer = std::move(renderer)]() mutable {
            Private::Start state = Private::Start::Started;
            try {
                startEngine(*d, options, std::move(capturer), std::move(renderer));
            } catch (const RtcError&) {
                state = Private::Start::Failed;
            }
            std::vector<std::shared_ptr<async::Waiter>> waiting;
            {
                const std::lock_guard lock(d->start.mutex);
                d->start.state = state;
                waiting.swap(d->start.waiting);
            }
            for (const std::shared_ptr<async::Waiter>& waiter : waiting) {
                async::post([waiter] { waiter->complete(); });
            }
        });
}

void RtcEngine::Private::waitUntilStarted() {
    if (starter.joinable()) {
        starter.join();
    }
    if (start.state == Start::Failed) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
}

QCoro::Task<void> RtcEngine::Private::started(std::stop_token stop) {
    async::WaitAwaitable wait(stop, [this](const std::shared_ptr<async::Waiter>& waiter) {
        const std::lock_guard lock(start.mutex);
        if (start.state == Start::Running) {
            start.waiting.push_back(waiter);
        } else {
            waiter->complete();
        }
    });
    co_await std::move(wait);
    const std::lock_guard lock(start.mutex);
    if (start.state == Start::Failed) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
}

RtcEngine::~RtcEngine() {
    if (m_d->starter.joinable()) {
        m_d->starter.join();
    }
    if (!m_d->signalingThread) {
        return;
    }
    // Closed peers finish on the signalling thread; they need the factory and its threads until then.
    m_d->signalingThread->BlockingCall([] {});
}

void RtcEngine::releaseFreedMemory() {
    {
        const std::lock_guard lock(m_d->start.mutex);
        if (m_d->start.state != Private::Start::Started) {
            return;
        }
    }
    // Behind the closes on the signalling thread: each returns once its streams, codecs included,
    // are gone. Then each of the engine's own threads gives back what it freed (the threads of the
    // call's queues do so as they end).
    rtc::Thread* const network = m_d->networkThread.get();
    rtc::Thread* const worker = m_d->workerThread.get();
    m_d->signalingThread->PostTask([network, worker] {
        releaseThreadArena();
        worker->PostTask([] { releaseThreadArena(); });
        network->PostTask([] { releaseThreadArena(); });
    });
}

std::unique_ptr<RtcPeer> RtcEngine::createPeer(const RtcPeerConfig& config, QObject* parent) {
    m_d->waitUntilStarted();
    return createRtcPeer(*m_d, config, parent);
}

QCoro::Task<std::unique_ptr<RtcPeer>> RtcEngine::createPeerLater(RtcPeerConfig config, std::stop_token stop) {
    auto starting = m_d->started(stop);
    co_await std::move(starting);
    auto making = createRtcPeerLater(*m_d, std::move(config), std::move(stop));
    co_return co_await std::move(making);
}

std::shared_ptr<RtcVideoSource> RtcEngine::createSyntheticVideoSource(int width, int height, int fps) {
    auto source = rtc::make_ref_counted<SyntheticVideoSource>(width, height, fps);
    source->start();
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> handle(source);
    return std::make_shared<RtcVideoSource>(
        std::make_unique<RtcVideoSource::Private>(std::move(handle), [source] { source->stop(); }));
}

std::shared_ptr<RtcVideoSource> RtcEngine::createPushedVideoSource() {
    auto source = rtc::make_ref_counted<PushedVideoSource>();
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> handle(source);
    return std::make_shared<RtcVideoSource>(
        std::make_unique<RtcVideoSource::Private>(std::move(handle), std::function<void()>(), source));
}

RtcVideoSource::RtcVideoSource(std::unique_ptr<Private> d)
    : m_d(std::move(d)) {}

RtcVideoSource::~RtcVideoSource() {
    // Our sinks are let go here, so none gets a picture once this returns. Stopping the pictures
    // waits for the thread that makes them and for the one that takes sinks off: a picture under
    // way holds them, tens of milliseconds on a busy machine, which the main thread leaving a call
    // must not wait for. Nothing left touches our objects, so the rest ends on a pool thread, and
    // the pictures it held go back to the system, as the transports' do when a call ends.
    m_d->detachAll();
    QThreadPool::globalInstance()->start([d = std::shared_ptr<Private>(std::move(m_d))]() mutable {
        d.reset();
        malloc_trim(0);
    });
}

void RtcVideoSource::attachSink(RtcVideoSink* sink) {
    if (sink != nullptr && !m_d->sinks.contains(sink)) {
        m_d->attach(std::make_shared<RtcVideoSinkAdapter>(sink), sink);
    }
}

void RtcVideoSource::attachSink(const std::shared_ptr<RtcVideoSink>& sink) {
    if (sink && !m_d->sinks.contains(sink.get())) {
        m_d->attach(std::make_shared<RtcVideoSinkAdapter>(sink), sink.get());
    }
}

void RtcVideoSource::detachSink(RtcVideoSink* sink) {
    const auto it = m_d->sinks.find(sink);
    if (it != m_d->sinks.end()) {
        m_d->detach(it->second);
        m_d->sinks.erase(it);
    }
}

void RtcVideoSource::pushFrame(const RtcVideoFrame& frame) {
    if (m_d->pushed) {
        m_d->pushed->pushI420(frame);
    }
}

void RtcVideoSource::pushCameraPicture(const RtcCameraPicture& picture) {
    if (m_d->pushed) {
        m_d->pushed->pushCamera(picture);
    }
}

void RtcVideoSource::pushArgbFrame(const std::uint8_t* pixels, int stride, int width, int height,
                                   std::int64_t timestampUs) {
    if (m_d->pushed) {
        m_d->pushed->pushArgb(pixels, stride, width, height, timestampUs);
    }
}
