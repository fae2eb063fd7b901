// The import of a 24-megapixel photo (6000 × 4000 JPEG) into a pending attachment: its time, and how
// long the main thread stays busy meanwhile (the goal: never over 16 ms, one frame), seen by a 1 ms
// timer in two ways: the longest wall-clock gap between two of its turns (which on a loaded machine
// also counts the time the thread waited for a core), and the longest main-thread CPU time between
// two turns (the busy slice itself). The same probe on an idle main thread gives the machine's
// baseline. For comparison, the decode, scale and encode run on the calling thread: what the main
// thread would be blocked for had the work not left it.
//
//   velarin_bench_chat_image_import [--benchmark_repetitions=N]

#include "chat/media/import/ChatImageImport.h"
#include "BenchReport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

qint64 threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Turns of a 1 ms timer on the main thread: the longest wall gap and the longest CPU slice between two.
class MainThreadProbe {
public:
    MainThreadProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_sinceTick.start();
        m_cpuAtTick = threadCpuNanoseconds();
        m_timer.start();
    }
    void stop() {
        tick();
        m_timer.stop();
    }
    [[nodiscard]] qint64 longestGap() const { return m_longestGap; }
    [[nodiscard]] qint64 longestBusy() const { return m_longestBusy; }

private:
    void tick() {
        const qint64 cpu = threadCpuNanoseconds();
        m_longestGap = std::max(m_longestGap, m_sinceTick.nsecsElapsed());
        m_longestBusy = std::max(m_longestBusy, cpu - m_cpuAtTick);
        m_sinceTick.restart();
        m_cpuAtTick = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_cpuAtTick = 0;
    qint64 m_longestGap = 0;
    qint64 m_longestBusy = 0;
};

const QByteArray& photo24Megapixels() {
    static const QByteArray bytes = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 6000, 4000);
        sky.setColorAt(0, QColor(30, 90, 160));
        sky.setColorAt(1, QColor(220, 160, 60));
        painter.fillRect(image.rect(), sky);
        // Detail, so the JPEG is as heavy as a photo's: a fine grid of shapes.
        painter.setPen(QPen(QColor(250, 250, 250, 120), 3));
        for (int x = 0; x < 6000; x += 37) {
            painter.drawLine(x, 0, 6000 - x, 4000);
        }
        for (int y = 0; y < 4000; y += 23) {
            painter.drawEllipse(QPoint((y * 7) % 6000, y), 40, 25);
        }
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 92);
        return jpeg;
    }();
    return bytes;
}

void BM_ImportPhotoOffTheMainThread(benchmark::State& state) {
    QTemporaryDir drafts;
    const QString folder = drafts.path();
    const ChatDraftTarget target = [folder](const QString& extension) {
        return QUrl::fromLocalFile(folder + QLatin1Char('/') +
                                   QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') +
                                   extension);
    };
    const QByteArray bytes = photo24Megapixels();
    qint64 longestGap = 0;
    qint64 longestBusy = 0;
    qint64 encodedSize = 0;
    for (auto _ : state) {
        MainThreadProbe probe;
        QEventLoop loop;
        probe.start();
        auto importing = ChatImageImport::importImageData(bytes, target, {});
        QCoro::connect(std::move(importing), &loop, [&](const ChatPendingAttachment& attachment) {
            encodedSize = attachment.size;
            loop.quit();
        });
        loop.exec();
        // The time until this turn counts too: the result reaches the main thread in it.
        probe.stop();
        longestGap = std::max(longestGap, probe.longestGap());
        longestBusy = std::max(longestBusy, probe.longestBusy());
        state.PauseTiming();
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile::remove(folder + QLatin1Char('/') + name);
        }
        state.ResumeTiming();
    }
    state.counters["longest_gap_ms"] = double(longestGap) / 1e6;
    state.counters["longest_busy_ms"] = double(longestBusy) / 1e6;
    state.counters["jpeg_out_MiB"] = double(encodedSize) / (1 << 20);
    state.counters["jpeg_in_MiB"] = double(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_ImportPhotoOffTheMainThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same probe with nothing to do for as long as an import takes: the machine's own gaps.
void BM_IdleMainThreadBaseline(benchmark::State& state) {
    qint64 longestGap = 0;
    qint64 longestBusy = 0;
    for (auto _ : state) {
        MainThreadProbe probe;
        probe.start();
        QEventLoop loop;
        QTimer::singleShot(1300, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        longestGap = std::max(longestGap, probe.longestGap());
        longestBusy = std::max(longestBusy, probe.longestBusy());
    }
    state.counters["longest_gap_ms"] = double(longestGap) / 1e6;
    state.counters["longest_busy_ms"] = double(longestBusy) / 1e6;
}
BENCHMARK(BM_IdleMainThreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the main thread would be blocked for had the work not left it.
void BM_DecodeScaleEncodeInline(benchmark::State& state) {
    const QByteArray bytes = photo24Megapixels();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChatImageImport::encodeJpeg(bytes));
    }
}
BENCHMARK(BM_DecodeScaleEncodeInline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    static_cast<void>(photo24Megapixels());
    return BenchReport::run(argc, argv);
}
