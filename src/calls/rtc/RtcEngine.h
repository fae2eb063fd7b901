#pragma once

#include "calls/rtc/RtcAudio.h"
#include "calls/rtc/RtcTypes.h"
#include "calls/rtc/RtcVideo.h"

#include <QList>

#include <QCoroTask>

#include <memory>
#include <stop_token>

class QObject;
class RtcPeer;

namespace CallE2EE {
class FrameKeyRing;
}

struct RtcEngineOptions {
    // Tests and the development server only: ICE on a single interface at 127.0.0.1, with loopback
    // allowed. The product keeps the engine's own network discovery, which leaves loopback out.
    bool loopbackOnly = false;
};

struct RtcPeerConfig {
    QList<RtcIceServer> iceServers;
    // Seals the frames of every local track and opens those of every remote one; null sends and
    // takes frames in the clear.
    std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing;
};

// The media engine: its three threads, the audio device over our capturer and renderer, the Opus and
// VP8 codecs and the peer-connection factory. Made, used and destroyed on the main thread; it must
// outlive every peer and video source it made. It starts on a thread of its own: the first transport
// asked for waits for the start (createPeer blocking, createPeerLater as a wait), and so does its end.
class RtcEngine final {
public:
    RtcEngine(RtcEngineOptions options, std::unique_ptr<RtcAudioCapturer> capturer,
              std::unique_ptr<RtcAudioRenderer> renderer);
    ~RtcEngine();
    RtcEngine(const RtcEngine&) = delete;
    RtcEngine& operator=(const RtcEngine&) = delete;

    // Starts, on a thread of its own, what every engine of the process shares and is slowest to
    // start: the SRTP library, whose start loads its cipher back end (tens of milliseconds, holding
    // the process's library loader, so that a thread made meanwhile, on the main thread too, waits).
    // It stays started while the handle or an engine lives; one taken at launch keeps that load out
    // of the first call. Returns once the start has ended. Any thread.
    [[nodiscard]] static std::shared_ptr<void> startSharedServices();

    // One transport (a publisher or a subscriber connection). Throws RtcError(EngineUnavailable), also
    // when the engine did not start.
    [[nodiscard]] std::unique_ptr<RtcPeer> createPeer(const RtcPeerConfig& config, QObject* parent = nullptr);
    // The same, made on the engine's signalling thread while the main thread goes on: a transport
    // takes several milliseconds, the first of an engine tens. Throws RtcError(EngineUnavailable), or
    // CancellationError when `stop` is requested first. The engine must outlive the wait.
    [[nodiscard]] QCoro::Task<std::unique_ptr<RtcPeer>> createPeerLater(RtcPeerConfig config,
                                                                        std::stop_token stop);
    // A moving test picture for machines without a camera; frames flow while the source lives.
    [[nodiscard]] std::shared_ptr<RtcVideoSource> createSyntheticVideoSource(int width, int height, int fps);
    // A source that sends the pictures pushed into it (RtcVideoSource::pushFrame): a camera's.
    [[nodiscard]] std::shared_ptr<RtcVideoSource> createPushedVideoSource();

    // Gives what the closed transports freed back to the system, once the closes asked before have
    // run. The engine's many threads each keep what they freed in an allocator arena of their own,
    // and a call's end frees tens of megabytes across them: kept, the process grew with every call.
    // The engine's own threads give theirs back here, the threads of a call's queues as they end.
    void releaseFreedMemory();

    struct Private;
    [[nodiscard]] Private& impl() const { return *m_d; }

private:
    std::unique_ptr<Private> m_d;
};
