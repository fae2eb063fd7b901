// A call's join through the room client: two media sessions, each over its own engine (a tone,
// a 640 × 360 test picture), join one room of the development media server on 127.0.0.1 with frame
// encryption. Timed from handing both sessions their join grants to both reporting Ready (each has
// heard the other's encrypted microphone and sealed its own tracks). The engines start once, as
// the product's does with its first call; each iteration is a fresh room. The counters are, for the
// first join (which makes the engines), the later joins and leaving (untimed), the main thread's
// longest gap between ticks of a 1 ms timer (…_gap_ms) and the longest wait of a call posted to it
// from another thread every millisecond (…_wait_ms), that wait less the main thread's time waiting
// for a processor meanwhile (…_held_ms: what the program itself held it for), and the machine's own
// longest stall (…_stall_ms); see MainThreadGapProbe.h.
//
// BM_JoinOneSidePerProcess is the same join as a user's process sees it: only its own side on its
// main thread. The other side and the media server run in a child process of this program
// (--peer-side), which takes its orders on standard input and answers on standard output.
//
//   velarin_bench_call_join --benchmark_repetitions=5

#include "calls/CallMediaSession.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"

#include "CallBenchSides.h"
#include "MainThreadGapProbe.h"
#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

using namespace callbench;

// The longest main-thread gaps, waits, holds and machine stalls seen (see MainThreadGapProbe.h) in
// the first join, the later ones and leaving, as the benchmark's counters.
struct JoinGaps {
    struct Longest {
        double gap = 0;
        double wait = 0;
        double stall = 0;
        double held = 0;
        void add(const MainThreadGapProbe& probe) {
            held = std::max(held, probe.longestHeldMs());
            gap = std::max(gap, probe.longestMs());
            wait = std::max(wait, probe.longestPostedMs());
            stall = std::max(stall, probe.longestStallMs());
        }
    };
    Longest first;
    Longest later;
    Longest leave;

    void joined(bool isFirst, const MainThreadGapProbe& probe) { (isFirst ? first : later).add(probe); }
    void left(const MainThreadGapProbe& probe) { leave.add(probe); }
    void report(benchmark::State& state) const {
        const std::pair<const char*, const Longest*> phases[] = {
            {"first_join", &first}, {"later_joins", &later}, {"leave", &leave}};
        const std::pair<const char*, double Longest::*> measures[] = {{"gap", &Longest::gap},
                                                                      {"wait", &Longest::wait},
                                                                      {"held", &Longest::held},
                                                                      {"stall", &Longest::stall}};
        for (const auto& [phase, longest] : phases) {
            for (const auto& [measure, member] : measures) {
                state.counters[std::string(phase) + '_' + measure + "_ms"] = longest->*member;
            }
        }
    }
};

// An audio and a video call, ten joins each, timed by the benchmark itself.
void joinRuns(benchmark::internal::Benchmark* runs) {
    runs->ArgName("video")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

void BM_JoinGrantToReady(benchmark::State& state) {
    const auto media = state.range(0) == 0 ? CallState::Media::Audio : CallState::Media::Video;
    SystemClock clock;
    devmedia::DevelopmentMediaServer server(&clock);
    Side alice(clock, routeTo(server), kAlice, kBob, 440);
    Side bob(clock, routeTo(server), kBob, kAlice, 660);
    int round = 0;
    JoinGaps gaps;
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
            finish(*side->session, side->session->connect(grant(clock, server, *side, room), key, media, {}),
                   &side->joined);
        }
        const bool ready =
            spinUntil([&] { return (alice.ready && bob.ready) || alice.failed || bob.failed; }, 15000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The first join starts both engines, as the product's first call does.
        gaps.joined(round == 1, probe);
        if (!ready || !alice.ready || !bob.ready) {
            state.SkipWithError("the call did not become ready");
            break;
        }
        state.PauseTiming();
        {
            const MainThreadGapProbe leaving;
            alice.leave();
            bob.leave();
            gaps.left(leaving);
        }
        spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
    gaps.report(state);
}

BENCHMARK(BM_JoinGrantToReady)->Apply(joinRuns);

// The child's side of BM_JoinOneSidePerProcess. Orders, one per line:
//   token <room>                    ◀ token <the parent's join token for the room>
//   join <room> <key hex> <0|1>     the child's side joins (1: video)   ◀ ready, or ◀ failed
//   leave                           ◀ left
// It first says ◀ port <the media server's port>, and ends when its input does.
int runPeerSide() {
    SystemClock clock;
    devmedia::DevelopmentMediaServer server(&clock);
    Side bob(clock, routeTo(server), kBob, kAlice, 660);
    const auto say = [](const QByteArray& line) {
        const QByteArray out = line + '\n';
        (void)!::write(STDOUT_FILENO, out.constData(), size_t(out.size()));
    };
    say("port " + QByteArray::number(server.port()));
    // Between a leave and the next join the other side's going is no failure.
    bool joined = false;
    bob.session->setOnEvent([&](const CallMediaSessionEvent& event) {
        if (!joined) {
            return;
        }
        if (event.is<CallMediaSessionEvent::Ready>()) {
            say("ready");
        } else if (event.is<CallMediaSessionEvent::EncryptionFailed>() ||
                   event.is<CallMediaSessionEvent::Disconnected>()) {
            say("failed");
        }
    });
    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, int(got));
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QList<QByteArray> words = input.left(end).split(' ');
            input.remove(0, end + 1);
            const QString room = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
            if (words[0] == "token" && words.size() == 2) {
                say("token " +
                    server.mintToken(room, canonicalUuid(kAlice), clock.wallNow().addSecs(600)).toUtf8());
            } else if (words[0] == "join" && words.size() == 4) {
                const auto media = words[3] == "1" ? CallState::Media::Video : CallState::Media::Audio;
                joined = true;
                finish(*bob.session,
                       bob.session->connect(grant(clock, server, bob, room), QByteArray::fromHex(words[2]),
                                            media, {}),
                       &bob.joined);
            } else if (words[0] == "leave") {
                joined = false;
                finish(*bob.session, bob.session->disconnect(), [say] { say("left"); });
            }
        }
    });
    return QCoreApplication::exec();
}

// The parent's end of the pipe to the child: sends orders, collects the lines it answers.
class PeerSide final {
public:
    PeerSide() {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                m_lines.append(m_process.readLine().trimmed());
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-side")});
        if (!m_process.waitForStarted(5000)) {
            throw std::runtime_error("the peer side did not start");
        }
        port = answer("port").toInt();
    }
    ~PeerSide() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    PeerSide(const PeerSide&) = delete;
    PeerSide& operator=(const PeerSide&) = delete;

    void send(const QByteArray& line) { m_process.write(line + '\n'); }
    void forget() { m_lines.clear(); }
    // Whether the child said `word` since asked last; takes the line.
    bool said(const QByteArray& word) {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i] == word || m_lines[i].startsWith(word + ' ')) {
                m_last = m_lines.takeAt(i);
                return true;
            }
        }
        return false;
    }
    // Waits for a line starting with `word` and returns the rest of it.
    QByteArray answer(const QByteArray& word) {
        if (!spinUntil([&] { return said(word); }, 10000)) {
            throw std::runtime_error("the peer side did not answer");
        }
        return m_last.mid(word.size() + 1);
    }

    int port = 0;

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
    QByteArray m_last;
};

void BM_JoinOneSidePerProcess(benchmark::State& state) {
    const bool video = state.range(0) != 0;
    SystemClock clock;
    PeerSide peer;
    const auto port = quint16(peer.port);
    Side alice(
        clock, [port](const QUrl& url) { return devmedia::DevelopmentMediaServer::routeTo(url, port); },
        kAlice, kBob, 440);
    int round = 0;
    JoinGaps gaps;
    for (auto _ : state) {
        state.PauseTiming();
        const QString room = QStringLiteral("bench-room-%1").arg(++round);
        const QByteArray key(32, char('a' + round % 26));
        peer.send("token " + room.toUtf8());
        const QString token = QString::fromUtf8(peer.answer("token"));
        alice.ready = alice.failed = alice.joined = false;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const MainThreadGapProbe probe;
        peer.send("join " + room.toUtf8() + ' ' + key.toHex() + (video ? " 1" : " 0"));
        finish(*alice.session,
               alice.session->connect(grant(clock, token, alice, room), key,
                                      video ? CallState::Media::Video : CallState::Media::Audio, {}),
               &alice.joined);
        bool peerReady = false;
        bool peerFailed = false;
        const bool ready = spinUntil(
            [&] {
                peerReady = peerReady || peer.said("ready");
                peerFailed = peerFailed || peer.said("failed");
                return (alice.ready && peerReady) || alice.failed || peerFailed;
            },
            15000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        gaps.joined(round == 1, probe);
        if (!ready || !alice.ready || !peerReady) {
            state.SkipWithError("the call did not become ready");
            break;
        }
        state.PauseTiming();
        {
            const MainThreadGapProbe leaving;
            alice.leave();
            gaps.left(leaving);
        }
        peer.send("leave");
        peer.answer("left");
        // What the child said of this side's going is no news for the next round.
        peer.forget();
        spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
    gaps.report(state);
}

BENCHMARK(BM_JoinOneSidePerProcess)->Apply(joinRuns);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // What the product loads off the main thread as a call is placed or answered, before its join.
    MediaBackendWarmUp warmUp([] {
        loadQtMediaBackend();
        return RtcEngine::startSharedServices();
    });
    warmUp.wait();
    if (argc == 2 && qstrcmp(argv[1], "--peer-side") == 0) {
        return runPeerSide();
    }
    return BenchReport::run(argc, argv);
}
