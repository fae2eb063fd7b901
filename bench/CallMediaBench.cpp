// A whole call through the media engine: two engines in one process, each with a tone, a
// 1280 × 720 synthetic picture at 30 fps, Opus and VP8, joined over ICE on 127.0.0.1, once with
// every frame sealed and opened by the frame cryptor and once in the clear. Each run holds the call
// for `seconds` and reports the process's CPU use in cores over that span and its resident memory
// at the end; the two rows side by side show what frame encryption costs a call.
//
// Run each row in a process of its own so the memory figures do not mix:
//   velarin_bench_call_media --benchmark_filter='/encrypted:0/'
//   velarin_bench_call_media --benchmark_filter='/encrypted:1/'

#include "calls/e2ee/FrameKeyRing.h"
#include "calls/rtc/CountingVideoSink.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcPeer.h"
#include "calls/rtc/ToneAudio.h"
#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace {

struct Party {
    Party(const QString& name, double sends, double hears, std::shared_ptr<CallE2EE::FrameKeyRing> ring) {
        auto detectorOwned = std::make_unique<ToneDetector>(hears);
        detector = detectorOwned.get();
        engine = std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                             std::make_unique<ToneCapturer>(sends), std::move(detectorOwned));
        camera = engine->createSyntheticVideoSource(1280, 720, 30);
        peer = engine->createPeer(RtcPeerConfig{{}, std::move(ring)});
        QObject::connect(peer.get(), &RtcPeer::remoteTrackAdded, peer.get(),
                         [this](const RtcRemoteTrack& track) {
                             if (track.kind == RtcMediaKind::Video) {
                                 peer->attachVideoSink(track.trackID, &sink);
                             }
                         });
        peer->addAudioTrack(name + QStringLiteral("-mic"), name);
        peer->addVideoTrack(name + QStringLiteral("-cam"), name, camera);
    }

    ToneDetector* detector = nullptr;
    CountingVideoSink sink;
    std::unique_ptr<RtcEngine> engine;
    std::shared_ptr<RtcVideoSource> camera;
    std::unique_ptr<RtcPeer> peer;
};

std::shared_ptr<CallE2EE::FrameKeyRing> ringOrNone(bool encrypted) {
    if (!encrypted) {
        return nullptr;
    }
    auto ring = std::make_shared<CallE2EE::FrameKeyRing>();
    ring->setKey(std::vector<std::uint8_t>(32, 0x42));
    return ring;
}

void join(Party& a, Party& b) {
    QObject::connect(a.peer.get(), &RtcPeer::iceCandidateGathered, b.peer.get(),
                     [&b](const RtcIceCandidate& candidate) { b.peer->addIceCandidate(candidate); });
    QObject::connect(b.peer.get(), &RtcPeer::iceCandidateGathered, a.peer.get(),
                     [&a](const RtcIceCandidate& candidate) { a.peer->addIceCandidate(candidate); });
    const std::stop_token none;
    const RtcSessionDescription offer = QCoro::waitFor(a.peer->createOffer(none));
    QCoro::waitFor(a.peer->setLocalDescription(offer, none));
    QCoro::waitFor(b.peer->setRemoteDescription(offer, none));
    const RtcSessionDescription answer = QCoro::waitFor(b.peer->createAnswer(none));
    QCoro::waitFor(b.peer->setLocalDescription(answer, none));
    QCoro::waitFor(a.peer->setRemoteDescription(answer, none));
}

void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_LoopbackCall(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const int seconds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Party a(QStringLiteral("a"), 600, 1000, ringOrNone(encrypted));
        Party b(QStringLiteral("b"), 1000, 600, ringOrNone(encrypted));
        join(a, b);
        QElapsedTimer settling;
        settling.start();
        while ((a.sink.frames() < 10 || b.sink.frames() < 10) && settling.elapsed() < 10'000) {
            runEventsFor(50);
        }
        if (a.sink.frames() < 10 || b.sink.frames() < 10) {
            state.SkipWithError("the call did not start");
            return;
        }
        const double cpuBefore = cpuSeconds();
        const int framesBefore = a.sink.frames() + b.sink.frames();
        runEventsFor(seconds * 1000);
        state.counters["cpu_cores"] = (cpuSeconds() - cpuBefore) / seconds;
        state.counters["rss_mib"] = residentMiB();
        state.counters["frames_per_s"] =
            static_cast<double>(a.sink.frames() + b.sink.frames() - framesBefore) / seconds;
        state.counters["tone_share"] =
            static_cast<double>(a.detector->toneBlocks()) / std::max(1, a.detector->renderedBlocks());
    }
}
BENCHMARK(BM_LoopbackCall)
    ->ArgNames({"encrypted", "seconds"})
    ->Args({0, 30})
    ->Args({1, 30})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return BenchReport::run(argc, argv);
}
