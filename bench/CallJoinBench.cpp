// A call's join through the room client: two media sessions, each over its own engine (a tone,
// a 640 × 360 test picture), join one room of the development media server on 127.0.0.1 with frame
// encryption. Timed from handing both sessions their join grants to both reporting Ready (each has
// heard the other's encrypted microphone and sealed its own tracks). The engines start once, as
// the product's does with its first call; each iteration is a fresh room. The counters are, for the
// first join (which makes the engines), the later joins and leaving (untimed), the main thread's
// longest gap between ticks of a 1 ms timer (…_gap_ms) and the longest wait of a call posted to it
// from another thread every millisecond (…_wait_ms); see MainThreadGapProbe.h.
//
//   velarin_bench_call_join --benchmark_repetitions=5

#include "calls/CallMediaSession.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"

#include "MainThreadGapProbe.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

const QUrl kMediaURL(QStringLiteral("wss://media.velarin.invalid/"));
const QUuid kAlice = QUuid::fromString(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
const QUuid kBob = QUuid::fromString(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));

QCoro::Task<void> finish(QCoro::Task<void> task, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// Runs the event loop as the product's does, sleeping between events, until `done` or the limit.
// (processEvents with a time limit never sleeps: spinning in it, the main thread left other
// threads' calls waiting tens of milliseconds.)
bool spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Side {
    Side(Clock& clock, devmedia::DevelopmentMediaServer& server, QUuid device, QUuid peer, double hz)
        : device(device)
        , peer(peer) {
        auto engine = [hz] {
            return std::make_shared<RtcEngine>(RtcEngineOptions{true}, std::make_unique<ToneCapturer>(hz),
                                               std::make_unique<ToneDetector>(hz));
        };
        rooms = std::make_shared<LiveKitRoomClientFactory>(
            clock, std::make_unique<SyntheticRoomMediaDevices>(), engine, openSyntheticCamera,
            [&server](const QUrl& url) { return server.route(url); });
        session = std::make_unique<LiveKitCallMediaSession>(clock, rooms);
        session->setOnEvent([this](const CallMediaSessionEvent& event) {
            ready = ready || event.is<CallMediaSessionEvent::Ready>();
            failed = failed || event.is<CallMediaSessionEvent::EncryptionFailed>() ||
                     event.is<CallMediaSessionEvent::Disconnected>();
        });
    }

    QUuid device;
    QUuid peer;
    std::shared_ptr<LiveKitRoomClientFactory> rooms;
    std::unique_ptr<LiveKitCallMediaSession> session;
    bool ready = false;
    bool failed = false;
    bool joined = false;
};

CallJoinCredentials grant(const Clock& clock, const devmedia::DevelopmentMediaServer& server,
                          const Side& side, const QString& room) {
    CallJoinCredentials credentials;
    credentials.serverURL = kMediaURL;
    credentials.participantToken =
        server.mintToken(room, canonicalUuid(side.device), clock.wallNow().addSecs(600));
    credentials.roomName = room;
    credentials.localDeviceID = side.device;
    credentials.remoteDeviceID = side.peer;
    credentials.expiresAt = clock.wallNow().addSecs(600);
    return credentials;
}

void BM_JoinGrantToReady(benchmark::State& state) {
    const auto media = state.range(0) == 0 ? CallState::Media::Audio : CallState::Media::Video;
    SystemClock clock;
    devmedia::DevelopmentMediaServer server(&clock);
    Side alice(clock, server, kAlice, kBob, 440);
    Side bob(clock, server, kBob, kAlice, 660);
    int round = 0;
    double firstGap = 0;
    double laterGap = 0;
    double leaveGap = 0;
    double firstWait = 0;
    double laterWait = 0;
    double leaveWait = 0;
    for (auto _ : state) {
        const QString room = QStringLiteral("bench-room-%1").arg(++round);
        const QByteArray key(32, char('a' + round % 26));
        for (Side* side : {&alice, &bob}) {
            side->ready = side->failed = side->joined = false;
        }
        QElapsedTimer timer;
        timer.start();
        const MainThreadGapProbe probe;
        for (Side* side : {&alice, &bob}) {
            finish(side->session->connect(grant(clock, server, *side, room), key, media, {}), &side->joined);
        }
        const bool ready =
            spinUntil([&] { return (alice.ready && bob.ready) || alice.failed || bob.failed; }, 15000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The first join makes both engines on the main thread, as the product's first call does.
        (round == 1 ? firstGap : laterGap) = std::max(round == 1 ? firstGap : laterGap, probe.longestMs());
        (round == 1 ? firstWait : laterWait) =
            std::max(round == 1 ? firstWait : laterWait, probe.longestPostedMs());
        if (!ready || !alice.ready || !bob.ready) {
            state.SkipWithError("the call did not become ready");
            break;
        }
        state.PauseTiming();
        {
            const MainThreadGapProbe leaving;
            for (Side* side : {&alice, &bob}) {
                bool left = false;
                finish(side->session->disconnect(), &left);
                spinUntil([&] { return left; }, 5000);
            }
            leaveGap = std::max(leaveGap, leaving.longestMs());
            leaveWait = std::max(leaveWait, leaving.longestPostedMs());
        }
        spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
    state.counters["first_join_gap_ms"] = firstGap;
    state.counters["later_joins_gap_ms"] = laterGap;
    state.counters["leave_gap_ms"] = leaveGap;
    state.counters["first_join_wait_ms"] = firstWait;
    state.counters["later_joins_wait_ms"] = laterWait;
    state.counters["leave_wait_ms"] = leaveWait;
}

BENCHMARK(BM_JoinGrantToReady)
    ->ArgName("video")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
