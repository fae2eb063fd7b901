// The call window's cost on the main thread, printed as figures:
//  1. its first paint at 900×620 against an empty dark widget of the same size in the same run, as a
//     ratio of medians: the first frame of the shown window (window creation and flush included), and
//     the widget tree alone grabbed into an image; `runs` batches of `rounds` alternated rounds, and
//     the median of the batches' ratios;
//  2. the longest gap between two turns of the main thread while a call is answered and connects over
//     the development media session (its join and readiness pauses on the real clock), with the call
//     window open and its video drawn; a 1 ms timer measures the gaps. Each run is a fresh process
//     (the first call of a process is the one that pays for loading things), its first and second
//     call; with the multimedia back end loaded before the call, loaded as the call is answered (as
//     the product does: the answer's device check waits for the load off the main thread), loaded on
//     answer through the program's own stand-ins for the media module (the load also starts the
//     engine's shared services; as it ends, the main thread makes the rooms' devices, and the answer's
//     device check lists the devices, as in the program), and cold.
//     Each gap comes with the probe's held figure: the longest the program itself kept the thread,
//     its waits for a processor left out, which tells a loaded machine's delays from the program's.
//     And with the machine's own longest stall meanwhile (the probe's): a gap about as long as it
//     (a virtual machine whose processors the host stopped running stands every thread still) says
//     nothing of the program. Then the same probe over an empty window in the same process, as long
//     as the first call took: the gap a program doing nothing gets from the machine at that load.
//
// Under a display server (xvfb-run) the first frame includes making the window on it, as a user
// sees it; on the offscreen platform no window is made, and the ratio is that of drawing alone.
//
//   velarin_bench_call_window [rounds=30] [runs=5]

#include "calls/CallService.h"
#include "calls/LinuxCallPermissionController.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/media/RoomClient.h"
#include "calls/ui/CallWindow.h"
#include "core/Clock.h"
#include "dev/launcher/DevelopmentCallMediaSession.h"
#include "shell/OnDemandMedia.h"
#include "ui/VelarinTheme.h"

#include "MainThreadGapProbe.h"
#include "StagedCallService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from nothing to the first picture of `make`'s widget, rendered into an image.
template <class Make>
double firstGrab(Make make) {
    QElapsedTimer timer;
    timer.start();
    auto widget = make();
    widget->resize(CallWindow::kDefaultSize);
    static_cast<void>(widget->grab());
    return double(timer.nsecsElapsed()) / 1e6;
}

// Notes when its window's first frame has been painted.
class FirstFrameWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Shows `widget` as a window and returns once its first frame has reached the screen (or 5 s went).
void showUntilFirstFrame(QWidget& widget) {
    QElapsedTimer timer;
    timer.start();
    FirstFrameWatch watch;
    widget.installEventFilter(&watch);
    widget.show();
    while (!watch.painted && timer.elapsed() < 5000) {
        QApplication::processEvents();
    }
    // The frame reaches the screen when the painting turn ends.
    QApplication::processEvents();
    widget.removeEventFilter(&watch);
}

// Milliseconds from nothing to the first frame of `make`'s widget shown as a window: what a user
// waits for, window creation and the flush to the screen included.
template <class Make>
double firstFrame(Make make) {
    QElapsedTimer timer;
    timer.start();
    auto widget = make();
    widget->resize(CallWindow::kDefaultSize);
    showUntilFirstFrame(*widget);
    return double(timer.nsecsElapsed()) / 1e6;
}

struct PaintFigures {
    double window = 0;
    double empty = 0;
    double windowGrab = 0;
    double emptyGrab = 0;
};

// Medians of `rounds` alternated rounds, after one that warms fonts and caches.
PaintFigures measureFirstPaint(StagedCallService& staged, Clock& clock, int rounds) {
    const auto callWindow = [&] {
        return std::make_unique<CallWindow>(staged.service(), clock, QStringLiteral("Velarin — Анна"));
    };
    const auto emptyWidget = [] {
        auto plain = std::make_unique<QWidget>();
        plain->setPalette(VelarinTheme::darkPalette());
        plain->setAutoFillBackground(true);
        return plain;
    };
    std::vector<double> window;
    std::vector<double> empty;
    std::vector<double> windowGrab;
    std::vector<double> emptyGrab;
    for (int round = 0; round <= rounds; ++round) {
        const double w = firstFrame(callWindow);
        const double e = firstFrame(emptyWidget);
        const double wg = firstGrab(callWindow);
        const double eg = firstGrab(emptyWidget);
        if (round > 0) {
            window.push_back(w);
            empty.push_back(e);
            windowGrab.push_back(wg);
            emptyGrab.push_back(eg);
        }
    }
    return {median(window), median(empty), median(windowGrab), median(emptyGrab)};
}

void benchFirstPaint(Clock& clock, int rounds, int runs) {
    StagedCallService staged(clock);
    if (!staged.stage(StagedCallService::Stage::Connected)) {
        std::printf("first paint: the call did not connect\n");
        return;
    }
    std::vector<double> frameRatios;
    std::vector<double> grabRatios;
    std::printf("First paint at 900x620 (connected audio call), medians of %d rounds per run:\n", rounds);
    for (int run = 1; run <= runs; ++run) {
        const PaintFigures f = measureFirstPaint(staged, clock, rounds);
        frameRatios.push_back(f.window / f.empty);
        grabRatios.push_back(f.windowGrab / f.emptyGrab);
        std::printf(
            "  run %d: shown window %.2f ms vs empty %.2f ms (ratio %.2f); grabbed %.2f ms vs %.2f ms "
            "(ratio %.2f)\n",
            run, f.window, f.empty, frameRatios.back(), f.windowGrab, f.emptyGrab, grabRatios.back());
    }
    std::printf("  median ratio of %d runs: first frame of the shown window %.2f, picture grabbed without a "
                "window %.2f\n",
                runs, median(frameRatios), median(grabRatios));
}

// How the multimedia back end is loaded in a process of the connecting figures.
enum class BackEnd {
    BeforeTheCall, // loaded and done with before the call rings
    OnAnswer, // loaded as the call is answered, the answer waiting for it without holding the main thread
    Cold,     // never loaded ahead: the first call loads it where it needs it
    // As OnAnswer, through the program's stand-ins for the media module: what the main thread does as
    // the load ends (the rooms' devices made, the answer's devices listed) falls in the measure.
    AsTheProgram,
};

// The main thread's longest gap and the longest the program itself held it (the probe's held figure),
// in milliseconds; negative when the call did not connect.
struct Gap {
    double longest = -1;
    double held = -1;
    std::pair<qint64, qint64> window; // the longest gap on the monotonic clock, in nanoseconds
    double stall = -1;                // the machine's own longest stall meanwhile (the probe's)
    double posted = -1;               // the longest wait of a call posted from another thread
    qint64 durationMs = 0;            // from answering to the end of the measured second
};

// The answer's device check, as the program's call service makes it; `done` once it has ended.
QCoro::Task<void> checkDevices(CallPermissionControlling& permissions, bool& done) {
    static_cast<void>(co_await permissions.request(CallState::Media::Video));
    done = true;
}

// One call answered and connected in this process. `loadOnAnswer`, when given, is started as the call
// is answered, and the answer waits for it: through `permissions`' device check when given, as the
// program does, else for the load alone.
Gap benchConnecting(Clock& clock, MediaBackendWarmUp* loadOnAnswer,
                    CallPermissionControlling* permissions = nullptr) {
    auto media = std::make_unique<devlauncher::DevelopmentCallMediaSession>(
        clock, [] { return QStringLiteral("Анна"); });
    StagedCallService staged(clock, QStringLiteral("Борис"), std::move(media));
    if (!staged.stage(StagedCallService::Stage::IncomingRinging, CallState::Media::Video)) {
        return {};
    }
    CallWindow window(staged.service(), clock, QStringLiteral("Velarin — Анна"));
    // The window rings for a while before it is answered: its first frame is on screen by then.
    showUntilFirstFrame(window);

    const MainThreadGapProbe probe;
    QElapsedTimer total;
    total.start();
    if (loadOnAnswer) {
        loadOnAnswer->start();
        bool checked = permissions == nullptr;
        std::optional<QCoro::Task<void>> checking;
        if (permissions) {
            checking.emplace(checkDevices(*permissions, checked));
        }
        while ((!loadOnAnswer->isFinished() || !checked) && total.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    auto answering = staged.service().accept();
    static_cast<void>(answering);
    while (!staged.service().canControlMedia() && total.elapsed() < 10'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // A second of the connected call, video frames drawn.
    QElapsedTimer connected;
    connected.start();
    while (connected.elapsed() < 1000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (!staged.service().canControlMedia()) {
        return {};
    }
    return {probe.longestMs(),      probe.longestHeldMs(),   probe.longestWindow(),
            probe.longestStallMs(), probe.longestPostedMs(), total.elapsed()};
}

// The same probe over an empty dark window of the call window's size for `durationMs`, in the same
// process: the gaps the machine alone gives any program's main thread at this load, for comparison.
Gap benchIdle(qint64 durationMs) {
    QWidget plain;
    plain.setPalette(VelarinTheme::darkPalette());
    plain.setAutoFillBackground(true);
    plain.resize(CallWindow::kDefaultSize);
    showUntilFirstFrame(plain);
    const MainThreadGapProbe probe;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < durationMs) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return {probe.longestMs(),      probe.longestHeldMs(),   probe.longestWindow(),
            probe.longestStallMs(), probe.longestPostedMs(), total.elapsed()};
}

const char* const kConnectOption = "--connect";
const char* const kOnAnswerOption = "--on-answer";
const char* const kColdOption = "--cold";
const char* const kAsTheProgramOption = "--as-program";

// One process's first and second call.
int connectInThisProcess(BackEnd backEnd) {
    SystemClock clock;
    MediaBackendWarmUp warmUp([] {
        loadQtMediaBackend();
        return std::shared_ptr<void>();
    });
    if (backEnd == BackEnd::BeforeTheCall) {
        // A call comes later than the load takes.
        warmUp.wait();
    }
    MediaBackendWarmUp* loadOnAnswer = backEnd == BackEnd::OnAnswer ? &warmUp : nullptr;
    // The program's own: one load for the process, the rooms' and the session's stand-ins over it.
    std::shared_ptr<MediaBackendWarmUp> programLoad;
    std::shared_ptr<RoomClientFactory> rooms;
    std::unique_ptr<LinuxCallPermissionController> permissions;
    if (backEnd == BackEnd::AsTheProgram) {
        programLoad = makeMediaWarmUp(&installedMediaModule);
        rooms = makeOnDemandRoomClients(clock, programLoad, &installedMediaModule);
        permissions = std::make_unique<LinuxCallPermissionController>(
            makeOnDemandDeviceInventory(programLoad, &installedMediaModule));
        loadOnAnswer = programLoad.get();
    }
    const Gap first = benchConnecting(clock, loadOnAnswer, permissions.get());
    const Gap second = benchConnecting(clock, loadOnAnswer, permissions.get());
    const Gap idle = benchIdle(std::max<qint64>(first.durationMs, 1000));
    std::printf("gaps %.3f %.3f %.3f %.3f\n", first.longest, second.longest, first.held, second.held);
    std::printf("posted %.3f %.3f\n", first.posted, second.posted);
    std::printf("idle %.3f %.3f %.3f\n", idle.longest, idle.held, idle.posted);
    std::printf("stalls %.3f %.3f\n", first.stall, second.stall);
    // For cutting a scheduler trace of this process to its longest gaps.
    std::printf("windows %lld %lld %lld %lld\n", first.window.first, first.window.second, second.window.first,
                second.window.second);
    return 0;
}

// Runs `runs` fresh processes and prints each one's gaps and their medians.
void benchConnectingRuns(int runs, BackEnd backEnd) {
    std::vector<double> firsts;
    std::vector<double> seconds;
    std::vector<double> firstsHeld;
    std::vector<double> secondsHeld;
    std::vector<double> firstsPosted;
    std::vector<double> idles;
    const char* const described[] = {"multimedia back end loaded before the call",
                                     "multimedia back end loaded as the call is answered",
                                     "multimedia back end left cold",
                                     "multimedia back end loaded as the call is answered, through the "
                                     "program's stand-ins for the media module"};
    std::printf("Longest main-thread gap from answering to 1 s after connected (video call, development "
                "media session), %s; then, in the same process, an empty window as long as the first call "
                "(idle):\n",
                described[int(backEnd)]);
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        QStringList arguments{QString::fromLatin1(kConnectOption)};
        if (backEnd == BackEnd::OnAnswer) {
            arguments.append(QString::fromLatin1(kOnAnswerOption));
        } else if (backEnd == BackEnd::Cold) {
            arguments.append(QString::fromLatin1(kColdOption));
        } else if (backEnd == BackEnd::AsTheProgram) {
            arguments.append(QString::fromLatin1(kAsTheProgramOption));
        }
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(60'000);
        double first = -1;
        double second = -1;
        double firstHeld = -1;
        double secondHeld = -1;
        double firstStall = 0;
        double secondStall = 0;
        double firstPosted = -1;
        double secondPosted = -1;
        double idle = -1;
        double idleHeld = -1;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (line.startsWith("stalls ")) {
                firstStall = parts.value(1).toDouble();
                secondStall = parts.value(2).toDouble();
            } else if (line.startsWith("gaps ")) {
                first = parts.value(1).toDouble();
                second = parts.value(2).toDouble();
                firstHeld = parts.value(3).toDouble();
                secondHeld = parts.value(4).toDouble();
            } else if (line.startsWith("posted ")) {
                firstPosted = parts.value(1).toDouble();
                secondPosted = parts.value(2).toDouble();
            } else if (line.startsWith("idle ")) {
                idle = parts.value(1).toDouble();
                idleHeld = parts.value(2).toDouble();
            }
        }
        if (first < 0 || second < 0) {
            std::printf("  run %d: a call did not connect\n", run);
            continue;
        }
        firsts.push_back(first);
        seconds.push_back(second);
        firstsHeld.push_back(firstHeld);
        secondsHeld.push_back(secondHeld);
        firstsPosted.push_back(firstPosted);
        idles.push_back(idle);
        std::printf(
            "  run %d: first call %.2f ms (posted %.2f, held %.2f, machine stalled %.2f), second call "
            "%.2f ms (posted %.2f, held %.2f, machine stalled %.2f); idle %.2f ms (held %.2f)\n",
            run, first, firstPosted, firstHeld, firstStall, second, secondPosted, secondHeld, secondStall,
            idle, idleHeld);
    }
    std::printf(
        "  median of %zu runs: first call %.2f ms (posted %.2f, held %.2f), second call %.2f ms (held "
        "%.2f); idle %.2f ms\n",
        firsts.size(), median(firsts), median(firstsPosted), median(firstsHeld), median(seconds),
        median(secondsHeld), median(idles));
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc > 1 && std::strcmp(argv[1], kConnectOption) == 0) {
        BackEnd backEnd = BackEnd::BeforeTheCall;
        if (argc > 2 && std::strcmp(argv[2], kOnAnswerOption) == 0) {
            backEnd = BackEnd::OnAnswer;
        } else if (argc > 2 && std::strcmp(argv[2], kColdOption) == 0) {
            backEnd = BackEnd::Cold;
        } else if (argc > 2 && std::strcmp(argv[2], kAsTheProgramOption) == 0) {
            backEnd = BackEnd::AsTheProgram;
        }
        return connectInThisProcess(backEnd);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("platform: %s; load average at start: %s\n", qPrintable(QGuiApplication::platformName()),
                loadAverage().constData());
    SystemClock clock;
    benchFirstPaint(clock, rounds, runs);
    benchConnectingRuns(runs, BackEnd::BeforeTheCall);
    benchConnectingRuns(runs, BackEnd::OnAnswer);
    benchConnectingRuns(runs, BackEnd::AsTheProgram);
    benchConnectingRuns(runs, BackEnd::Cold);
    std::printf("load average at end: %s\n", loadAverage().constData());
    return 0;
}
