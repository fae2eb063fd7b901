// Memory over a run of calls: two media sessions in one process (as two tabs of velarin-dev), each
// over its own engine with a tone and a 1280 × 720 test picture at 30 fps, hold video calls one
// after the other through the development media server on 127.0.0.1. After each call has been left,
// it prints the process's resident memory (RSS), what the C library's allocator has handed out and
// not taken back (in use), and what it keeps from the system besides (held free). A leak grows
// "in use"; an allocator that keeps freed memory grows only "held free" and RSS. The last line is
// RSS after malloc_trim(0) gave the free memory back.
//
//   velarin_bench_call_memory [calls (10)] [seconds of media per call (5)] [trim]
//
// With "trim", malloc_trim(0) runs after every call, as the room client would have it do.

#include "calls/CallMediaSession.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <malloc.h>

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

// One "…: <n> kB" line of /proc/self/status, in MiB.
double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ':', 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

struct Heap {
    double inUseMiB = 0;
    double heldFreeMiB = 0;
};

Heap heap() {
    const struct mallinfo2 info = mallinfo2();
    constexpr double kMiB = 1024.0 * 1024.0;
    return {double(info.uordblks + info.hblkhd) / kMiB, double(info.fordblks) / kMiB};
}

struct Side {
    Side(Clock& clock, std::function<QUrl(const QUrl&)> route, QUuid device, QUuid peer, double hz)
        : device(device)
        , peer(peer) {
        auto engine = [hz] {
            return std::make_shared<RtcEngine>(RtcEngineOptions{true}, std::make_unique<ToneCapturer>(hz),
                                               std::make_unique<ToneDetector>(hz));
        };
        rooms =
            std::make_shared<LiveKitRoomClientFactory>(clock, std::make_unique<SyntheticRoomMediaDevices>(),
                                                       engine, openSyntheticCamera, std::move(route));
        session = std::make_unique<LiveKitCallMediaSession>(clock, rooms);
        session->setOnEvent([this](const CallMediaSessionEvent& event) {
            ready = ready || event.is<CallMediaSessionEvent::Ready>();
            failed = failed || event.is<CallMediaSessionEvent::EncryptionFailed>() ||
                     event.is<CallMediaSessionEvent::Disconnected>();
        });
    }

    // The window shows the peer's picture: its frames are taken as they come.
    [[nodiscard]] bool seesPeer() const {
        const auto* source = dynamic_cast<CallVideoFrameSource*>(session->remoteVideoSource().get());
        return source && source->latestFrame().isValid();
    }

    QUuid device;
    QUuid peer;
    std::shared_ptr<LiveKitRoomClientFactory> rooms;
    std::unique_ptr<LiveKitCallMediaSession> session;
    bool ready = false;
    bool failed = false;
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool trimEachCall = argc > 3 && std::strcmp(argv[3], "trim") == 0;

    SystemClock clock;
    devmedia::DevelopmentMediaServer server(&clock);
    const auto route = [&server](const QUrl& url) { return server.route(url); };
    Side alice(clock, route, kAlice, kBob, 440);
    Side bob(clock, route, kBob, kAlice, 660);

    const auto row = [](const std::string& label) {
        const Heap now = heap();
        std::printf("%-6s %10.1f %10.1f %12.1f %14.1f\n", label.c_str(), statusMiB("VmRSS"),
                    statusMiB("RssAnon"), now.inUseMiB, now.heldFreeMiB);
        std::fflush(stdout);
    };
    std::printf("%-6s %10s %10s %12s %14s\n", "call", "RSS MiB", "anon MiB", "in use MiB", "held free MiB");
    row("start");
    for (int call = 1; call <= calls; ++call) {
        const QString room = QStringLiteral("memory-room-%1").arg(call);
        const QByteArray key(32, char('a' + call % 26));
        alice.ready = alice.failed = bob.ready = bob.failed = false;
        bool aliceJoined = false;
        bool bobJoined = false;
        finish(alice.session->connect(grant(clock, server, alice, room), key, CallState::Media::Video, {}),
               &aliceJoined);
        finish(bob.session->connect(grant(clock, server, bob, room), key, CallState::Media::Video, {}),
               &bobJoined);
        if (!spinUntil([&] { return (alice.ready && bob.ready) || alice.failed || bob.failed; }, 20000) ||
            alice.failed || bob.failed) {
            std::fprintf(stderr, "call %d did not become ready\n", call);
            return 1;
        }
        spinUntil([&] { return alice.seesPeer() && bob.seesPeer(); }, 10000);
        spinUntil([] { return false; }, seconds * 1000);
        for (Side* side : {&alice, &bob}) {
            bool left = false;
            finish(side->session->disconnect(), &left);
            spinUntil([&] { return left; }, 5000);
        }
        // What the engine's threads still had queued for the room finishes meanwhile.
        spinUntil([] { return false; }, 2000);
        if (trimEachCall) {
            malloc_trim(0);
        }
        row(std::to_string(call));
    }
    malloc_trim(0);
    row("trim");
    return 0;
}
