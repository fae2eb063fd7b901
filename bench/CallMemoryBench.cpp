// Memory over a run of calls: two media sessions in one process (as two tabs of velarin-dev), each
// over its own engine with a tone and a 1280 × 720 test picture at 30 fps, hold video calls one
// after the other through the development media server on 127.0.0.1. After each call has been left,
// it prints the process's resident memory (RSS), what the C library's allocator has handed out and
// not taken back (in use), and what it keeps from the system besides (held free). A leak grows
// "in use"; an allocator that keeps freed memory grows only "held free" and RSS. Free memory whose
// pages were given back (trimmed) still counts as held free, so only RSS tells what is really kept.
// The last line is RSS after malloc_trim(0) gave the free memory back.
//
//   velarin_bench_call_memory [calls (10)] [seconds of media per call (5)] [trim] [picture]
//
// With "trim", malloc_trim(0) runs after every call, as the room client would have it do. With
// "picture", a 5000 × 5000 PNG is first decoded on the thread pool into the levels of the image
// preview (as opening and closing a large picture does) and dropped before the first call: the C
// library's allocator tunes itself on the large blocks freed, and the calls' figures should not
// depend on it.

#include "calls/CallMediaSession.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "picture/BoundedDecode.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"

#include "CallBenchSides.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using namespace callbench;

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

// A large picture decoded on a pool thread, halved level by level as the image preview keeps it, and
// let go.
void decodeAndDropLargePicture() {
    QByteArray png;
    {
        QImage drawn(5000, 5000, QImage::Format_RGB32);
        drawn.fill(Qt::darkCyan);
        QPainter painter(&drawn);
        painter.setPen(Qt::white);
        for (int line = 0; line < 5000; line += 50) {
            painter.drawLine(0, line, 5000, 5000 - line);
        }
        painter.end();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        drawn.save(&buffer, "PNG");
    }
    QThreadPool::globalInstance()->start([&png] {
        QBuffer file(&png);
        file.open(QIODevice::ReadOnly);
        BoundedDecode::Decoded decoded = BoundedDecode::read(file, [](QSize natural) { return natural; });
        std::vector<QImage> levels{std::move(decoded.image)};
        while (std::max(levels.back().width(), levels.back().height()) > 512) {
            const QImage& last = levels.back();
            levels.push_back(BoundedDecode::scaled(last, last.size() / 2));
        }
    });
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    bool trimEachCall = false;
    bool pictureFirst = false;
    for (int index = 3; index < argc; ++index) {
        trimEachCall = trimEachCall || std::strcmp(argv[index], "trim") == 0;
        pictureFirst = pictureFirst || std::strcmp(argv[index], "picture") == 0;
    }
    if (pictureFirst) {
        decodeAndDropLargePicture();
    }

    SystemClock clock;
    devmedia::DevelopmentMediaServer server(&clock);
    Side alice(clock, routeTo(server), kAlice, kBob, 440);
    Side bob(clock, routeTo(server), kBob, kAlice, 660);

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
        finish(*alice.session,
               alice.session->connect(grant(clock, server, alice, room), key, CallState::Media::Video, {}),
               &aliceJoined);
        finish(*bob.session,
               bob.session->connect(grant(clock, server, bob, room), key, CallState::Media::Video, {}),
               &bobJoined);
        if (!spinUntil([&] { return (alice.ready && bob.ready) || alice.failed || bob.failed; }, 20000) ||
            alice.failed || bob.failed) {
            std::fprintf(stderr, "call %d did not become ready\n", call);
            return 1;
        }
        spinUntil([&] { return alice.seesPeer() && bob.seesPeer(); }, 10000);
        spinUntil([] { return false; }, seconds * 1000);
        alice.leave();
        bob.leave();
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
