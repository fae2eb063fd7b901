// The call window's cost on the main thread, printed as figures:
//  1. its first paint at 900×620 against an empty dark widget of the same size in the same run, as a
//     ratio of medians: the first frame of the shown window (window creation and flush included), and
//     the widget tree alone grabbed into an image;
//  2. the longest gap between two turns of the main thread while a call is answered and connects over
//     the development media session (its join and readiness pauses on the real clock), with the call
//     window open and its video drawn; a 1 ms timer measures the gaps.
//
//   velarin_bench_call_window [rounds]

#include "calls/CallService.h"
#include "calls/ui/CallWindow.h"
#include "core/Clock.h"
#include "dev/launcher/DevelopmentCallMediaSession.h"
#include "ui/VelarinTheme.h"

#include "StagedCallService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

// Milliseconds from nothing to the first frame of `make`'s widget shown as a window: what a user
// waits for, window creation and the flush to the screen included.
template <class Make>
double firstFrame(Make make) {
    QElapsedTimer timer;
    timer.start();
    auto widget = make();
    widget->resize(CallWindow::kDefaultSize);
    FirstFrameWatch watch;
    widget->installEventFilter(&watch);
    widget->show();
    while (!watch.painted && timer.elapsed() < 5000) {
        QApplication::processEvents();
    }
    // The frame reaches the screen when the painting turn ends.
    QApplication::processEvents();
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    widget->removeEventFilter(&watch);
    return elapsed;
}

void benchFirstPaint(Clock& clock, int rounds) {
    StagedCallService staged(clock);
    if (!staged.stage(StagedCallService::Stage::Connected)) {
        std::printf("first paint: the call did not connect\n");
        return;
    }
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
    // Alternated, so both see the same machine; the first round of each warms fonts and caches.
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
    const auto report = [rounds](const char* what, double w, double e) {
        std::printf(
            "%s at 900x620, median of %d: call window %.2f ms, empty dark widget %.2f ms, ratio %.2f\n", what,
            rounds, w, e, e > 0 ? w / e : 0.0);
    };
    report("first frame of the shown window", median(window), median(empty));
    report("first picture grabbed without a window", median(windowGrab), median(emptyGrab));
}

void benchConnecting(Clock& clock, const char* label) {
    auto media = std::make_unique<devlauncher::DevelopmentCallMediaSession>(
        clock, [] { return QStringLiteral("Анна"); });
    StagedCallService staged(clock, QStringLiteral("Борис"), std::move(media));
    if (!staged.stage(StagedCallService::Stage::IncomingRinging, CallState::Media::Video)) {
        std::printf("connecting: the call did not ring\n");
        return;
    }
    CallWindow window(staged.service(), clock, QStringLiteral("Velarin — Анна"));
    window.show();
    QApplication::processEvents();

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    qint64 ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed());
        sinceTick.restart();
        ++ticks;
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    probe.start();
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
    probe.stop();
    std::printf(
        "%s: answer to connected video call plus 1 s: %s after %lld ms; longest main-thread gap %.2f ms "
        "over %lld turns of a 1 ms timer\n",
        label, staged.service().canControlMedia() ? "connected" : "NOT connected",
        static_cast<long long>(total.elapsed() - connected.elapsed()), double(longest) / 1e6,
        static_cast<long long>(ticks));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    SystemClock clock;
    benchFirstPaint(clock, rounds);
    // The first call loads the multimedia back end; the second shows the steady cost.
    benchConnecting(clock, "first call");
    benchConnecting(clock, "second call");
    return 0;
}
