// The conversation pane's cost on the main thread, offscreen at 640×720 with the Fusion style:
//  - opening a conversation the store already holds, to the first painted frame, 100 and 10,000
//    messages (the figure the user waits for: pane built, rows near the end measured, scrolled,
//    painted);
//  - idle memory after opening, 10,000 messages against 100 (the messages themselves are the
//    store's and allocated before the baseline);
//  - a 2 s refresh that changes nothing (the store hands out the list it held), one whose list was
//    rebuilt with the same messages, and one that brings one new message (the follow scroll included);
//  - scrolling 10,000 messages from top to bottom in steps of a quarter screen, as a wheel or the
//    scroll bar moves it, each step followed by the frame it leaves to paint: the longest step.
//
//   velarin_bench_chat_pane [--benchmark_filter=…]
//   velarin_bench_chat_pane --scroll-only

#include "chat/pane/ChatMessagePane.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include "FakeMessagePaneSource.h"
#include "PaneTestMessages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr QSize kPaneSize(640, 720);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void fill(FakeMessagePaneSource& source, int count) {
    source.current.selectedPeerID = PaneTestMessages::peerID();
    source.current.messages = PaneTestMessages::conversation(1, count);
    source.current.readSequence = count;
}

// Notes the first paint of the pane's visible area.
class PaintWatch final : public QObject {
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

struct Opened {
    std::unique_ptr<ChatWorkspaceState> state;
    std::unique_ptr<ChatMessagePane> pane;
};

// Milliseconds from nothing to the first painted frame of a pane over `source`.
double openToFirstFrame(FakeMessagePaneSource& source, Opened& opened) {
    QElapsedTimer timer;
    timer.start();
    opened.state = std::make_unique<ChatWorkspaceState>();
    opened.pane = std::make_unique<ChatMessagePane>(&source, opened.state.get());
    opened.pane->resize(kPaneSize);
    PaintWatch watch;
    opened.pane->viewport()->installEventFilter(&watch);
    opened.pane->show();
    while (!watch.painted && timer.elapsed() < 5000) {
        QApplication::processEvents();
    }
    QApplication::processEvents(); // the painting turn ends: the frame is out
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    opened.pane->viewport()->removeEventFilter(&watch);
    return elapsed;
}

void BM_OpenToFirstFrame(benchmark::State& state) {
    FakeMessagePaneSource source;
    fill(source, int(state.range(0)));
    for (auto _ : state) {
        Opened opened;
        state.SetIterationTime(openToFirstFrame(source, opened) / 1e3);
        opened.pane.reset();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_OpenToFirstFrame)
    ->Arg(100)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The synchronous handling of one store notification plus the turns it queues.
double refreshOnce(FakeMessagePaneSource& source) {
    QElapsedTimer timer;
    timer.start();
    source.publish();
    QApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_RefreshWithoutChange(benchmark::State& state) {
    FakeMessagePaneSource source;
    fill(source, int(state.range(0)));
    Opened opened;
    openToFirstFrame(source, opened);
    for (auto _ : state) {
        state.SetIterationTime(refreshOnce(source) / 1e3);
    }
}
BENCHMARK(BM_RefreshWithoutChange)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RefreshOfARebuiltListWithoutChange(benchmark::State& state) {
    FakeMessagePaneSource source;
    fill(source, int(state.range(0)));
    Opened opened;
    openToFirstFrame(source, opened);
    for (auto _ : state) {
        state.PauseTiming();
        source.current.messages =
            QList<ChatDisplayedMessage>(source.current.messages.begin(), source.current.messages.end());
        state.ResumeTiming();
        state.SetIterationTime(refreshOnce(source) / 1e3);
    }
}
BENCHMARK(BM_RefreshOfARebuiltListWithoutChange)
    ->Arg(100)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RefreshWithOneNewMessage(benchmark::State& state) {
    FakeMessagePaneSource source;
    const int count = int(state.range(0));
    fill(source, count);
    Opened opened;
    openToFirstFrame(source, opened);
    int next = count + 1;
    for (auto _ : state) {
        source.current.messages.append(PaneTestMessages::message(next, QString(), next % 2 == 0));
        source.current.readSequence = next;
        ++next;
        state.SetIterationTime(refreshOnce(source) / 1e3);
    }
}
BENCHMARK(BM_RefreshWithOneNewMessage)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double residentMiB() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident growth of opening a pane over `count` messages, then letting it idle.
double idleGrowth(int count) {
    FakeMessagePaneSource source;
    fill(source, count);
    QApplication::processEvents();
    const double before = residentMiB();
    Opened opened;
    openToFirstFrame(source, opened);
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    const double after = residentMiB();
    return after - before;
}

void reportScrolling() {
    FakeMessagePaneSource source;
    fill(source, 10000);
    Opened opened;
    openToFirstFrame(source, opened);
    ChatMessagePane& pane = *opened.pane;
    pane.scrollToTop();
    QApplication::processEvents();
    const int step = pane.viewport()->height() / 4;
    std::vector<double> frames;
    std::vector<double> cpu;
    QElapsedTimer total;
    total.start();
    QScrollBar* bar = pane.verticalScrollBar();
    // PANE_BENCH_TRACE=1 prints the steps over 10 ms, PANE_BENCH_TRACE=<ms> those over that, with the
    // monotonic time they began (to find them in a profile recorded with that clock).
    const double traceOver = qEnvironmentVariableIsSet("PANE_BENCH_TRACE")
                                 ? (qEnvironmentVariableIntValue("PANE_BENCH_TRACE") > 1
                                        ? qEnvironmentVariableIntValue("PANE_BENCH_TRACE")
                                        : 10.0)
                                 : 0.0;
    while (bar->value() < bar->maximum()) {
        QElapsedTimer frame;
        frame.start();
        const double cpuStart = threadCpuMs();
        bar->setValue(bar->value() + step);
        const double afterScroll = threadCpuMs();
        QApplication::processEvents(); // the frame: whatever the step left to paint
        const double afterPaint = threadCpuMs();
        cpu.push_back(threadCpuMs() - cpuStart);
        if (traceOver > 0 && cpu.back() > traceOver) {
            std::printf("step %zu at %.6f s cpu %.2f (scroll %.2f, paint %.2f) built %d\n", cpu.size(),
                        monotonicSeconds() - frame.nsecsElapsed() / 1e9, cpu.back(), afterScroll - cpuStart,
                        afterPaint - afterScroll, pane.builtRowCount());
        }
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    const auto percentile = [](std::vector<double> values, double p) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[std::size_t(p * double(values.size() - 1))];
    };
    std::printf(
        "scrolling 10000 messages top to bottom: %zu painted steps of %d px in %.0f ms, content %d px\n",
        frames.size(), step, double(total.elapsed()), pane.contentHeight());
    std::printf("  wall time per step: longest %.2f ms, 99th percentile %.2f ms, median %.2f ms\n",
                percentile(frames, 1.0), percentile(frames, 0.99), median(frames));
    std::printf("  main-thread CPU per step: longest %.2f ms, 99th percentile %.2f ms, median %.2f ms\n",
                percentile(cpu, 1.0), percentile(cpu, 0.99), median(cpu));
}

void reportOpening() {
    std::vector<double> small;
    std::vector<double> large;
    FakeMessagePaneSource hundred;
    fill(hundred, 100);
    FakeMessagePaneSource tenThousand;
    fill(tenThousand, 10000);
    // Alternated, so both see the same machine; the first round warms fonts and caches.
    for (int round = 0; round <= 20; ++round) {
        Opened a;
        const double s = openToFirstFrame(hundred, a);
        a.pane.reset();
        Opened b;
        const double l = openToFirstFrame(tenThousand, b);
        b.pane.reset();
        QApplication::processEvents();
        if (round > 0) {
            small.push_back(s);
            large.push_back(l);
        }
    }
    std::printf("opening to the first painted frame, median of 20: 100 messages %.2f ms, 10000 messages "
                "%.2f ms, ratio %.2f\n",
                median(small), median(large), median(small) > 0 ? median(large) / median(small) : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc > 1 && QByteArray(argv[1]) == "--scroll-only") {
        reportScrolling();
        return 0;
    }
    // Idle memory first, before the other figures leave their caches behind; one opening warms the
    // fonts, the style and the allocator so neither figure carries them.
    static_cast<void>(idleGrowth(100));
    const double small = idleGrowth(100);
    const double large = idleGrowth(10000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportOpening();
    std::printf("idle resident growth after opening: 100 messages %.1f MiB, 10000 messages %.1f MiB, "
                "difference %.1f MiB\n",
                small, large, large - small);
    reportScrolling();
    return 0;
}
