// The square export of a 120 s 640×480 video circle against the ffmpeg command line doing the same
// crop and encode (same preset, quality, profile, frame rate, sound copied, index first) in the same
// run. Each iteration runs both, one after the other, so a busy machine slows both alike; the ratio is
// the export's time over the command line's. The movie is made once, at start, with ffmpeg.
//
//   velarin_bench_chat_square_export [--benchmark_repetitions=N]

#include "chat/media/export/ChatSquareGeometry.h"
#include "chat/media/ffmpeg/FfmpegSquareVideoExporter.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The directory is created on first use and removed with its contents when the static is destroyed
// at exit, so the source movie and both outputs last through all iterations.
QTemporaryDir* workDir() {
    static QTemporaryDir dir;
    return &dir;
}

QString circlePath() {
    return workDir()->filePath(QStringLiteral("circle.mov"));
}

// True only if the process started, ended without a crash and returned 0. The -1 lifts QProcess's
// default limit of 30 seconds, which a long encode could exceed.
bool runFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool makeCircle() {
    // A camera-like source: moving test pattern, a tone, H.264 + AAC in a QuickTime movie.
    return runFfmpeg({"-v",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=size=640x480:rate=30:duration=120",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=120",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-pix_fmt",
                      "yuv420p",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "64k",
                      "-f",
                      "mov",
                      circlePath()});
}

// Takes the crop from the same ChatSquareGeometry call as the export request, and frame rate,
// preset, quality and profile from the exporter's constants, so a change to those reaches both
// sides of the comparison.
QStringList commandLine(const QString& output) {
    const ChatSquareGeometry g = ChatSquareGeometry::compute(QSizeF(640, 480), QTransform());
    const QString crop = QStringLiteral("crop=%1:%2:%3:%4,setsar=1,fps=%5,format=yuv420p")
                             .arg(g.sourceCrop.width())
                             .arg(g.sourceCrop.height())
                             .arg(g.sourceCrop.x())
                             .arg(g.sourceCrop.y())
                             .arg(FfmpegSquareVideoExporter::kFramesPerSecond);
    // "copy" passes the sound through without encoding it again, and "+faststart" makes ffmpeg
    // move the index to the front in a further pass once the data is written; that pass is part of
    // the measured time.
    return {"-v",
            "error",
            "-y",
            "-i",
            circlePath(),
            "-vf",
            crop,
            "-c:v",
            "libx264",
            "-preset",
            FfmpegSquareVideoExporter::kPreset,
            "-crf",
            QString::number(FfmpegSquareVideoExporter::kCrf),
            "-profile:v",
            FfmpegSquareVideoExporter::kProfile,
            "-c:a",
            "copy",
            "-movflags",
            "+faststart",
            "-f",
            "mov",
            output};
}

void BM_SquareExportAgainstCommandLine(benchmark::State& state) {
    const QString ours = workDir()->filePath(QStringLiteral("ours.mov"));
    const QString theirs = workDir()->filePath(QStringLiteral("theirs.mov"));
    const FfmpegSquareVideoExporter exporter;
    const ChatVideoExportRequest request{circlePath(), ours,
                                         ChatSquareGeometry::compute(QSizeF(640, 480), QTransform())};
    double oursTotal = 0;
    double theirsTotal = 0;
    for (auto _ : state) {
        // Old outputs are deleted before the timer starts, so neither side is charged for the
        // removal or meets a file from the previous iteration.
        QFile::remove(ours);
        QFile::remove(theirs);
        QElapsedTimer timer;
        timer.start();
        exporter.exportSquare(request, ChatVideoExportHandle());
        const double oursSeconds = timer.nsecsElapsed() / 1e9;
        // From here the time includes starting the ffmpeg process, a cost that the export inside
        // this process does not have.
        timer.restart();
        if (!runFfmpeg(commandLine(theirs))) {
            state.SkipWithError("the ffmpeg command failed");
            break;
        }
        const double theirsSeconds = timer.nsecsElapsed() / 1e9;
        // Only the export's time becomes the benchmark's own time, which UseManualTime() below
        // requires. The totals are added after the command has succeeded, so both cover the same
        // iterations.
        state.SetIterationTime(oursSeconds);
        oursTotal += oursSeconds;
        theirsTotal += theirsSeconds;
    }
    // kAvgIterations divides the total by the iteration count: 30 s over 3 iterations is shown as
    // 10.
    state.counters["export_s"] = benchmark::Counter(oursTotal, benchmark::Counter::kAvgIterations);
    state.counters["ffmpeg_cli_s"] = benchmark::Counter(theirsTotal, benchmark::Counter::kAvgIterations);
    // A ratio of totals, not a mean of ratios: 30 s against 25 s gives 1.2. The check covers a
    // first iteration that failed and left both totals at 0.
    state.counters["ratio"] = theirsTotal > 0 ? oursTotal / theirsTotal : 0;
    // Sizes are read after the loop and so describe the files of the last iteration.
    state.counters["export_MiB"] = QFileInfo(ours).size() / 1048576.0;
    state.counters["ffmpeg_cli_MiB"] = QFileInfo(theirs).size() / 1048576.0;
}
BENCHMARK(BM_SquareExportAgainstCommandLine)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Exit code 2 means that ffmpeg was not found, 1 that making the movie failed.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed to make the movie and to compare with\n");
        return 2;
    }
    if (!makeCircle()) {
        std::fprintf(stderr, "could not make the 120 s movie\n");
        return 1;
    }
    // Nothing is run here. The temporary directory's path is replaced by a plain file name, so the
    // printed line does not change from run to run.
    std::printf(
        "command line compared: ffmpeg %s\n",
        qPrintable(commandLine(QStringLiteral("out.mov")).join(u' ').replace(circlePath(), "circle.mov")));
    return BenchReport::run(argc, argv);
}
