// A 1280 × 720 picture's way through a call, per picture and on one thread, with the allocator as
// the program leaves it (no setting of its own).
//
// Remote: its planes copied out of the engine's frame, then converted to 32-bit RGB for the views,
// and let go. Against a plain copy of the same bytes (the planes, then a picture's worth) between
// buffers made beforehand, which is the floor:
//  - BM_ConvertPooled: as the bridge does it, in memory its track reuses;
//  - BM_ConvertFresh: in memory bought from the allocator for every picture (planes in vectors, a
//    new image), as the bridge did before.
//
// Local: a camera's frame, as Qt Multimedia hands it over, into the engine's pushed source (its
// copy in reused memory, sent on; nothing takes it here). Against a plain copy of the frame's bytes:
//  - BM_CameraYuyv, BM_CameraNv12, BM_CameraBgrx: as the camera feed does it, read in place and
//    converted straight into the engine's memory, for the layouts cameras deliver;
//  - BM_CameraThroughImages: the camera feed's way before, a picture of Qt's and its 32-bit copy
//    made for every frame, from a YUYV frame.
//
// After the table it prints each one's CPU time per picture, its ratio to its plain copy and the
// share of a core it takes at 30 pictures a second (the fastest of any repetitions:
// --benchmark_repetitions=5 steadies them on a busy machine).
//
//   velarin_bench_call_picture --benchmark_repetitions=5

#include "calls/PictureBufferPool.h"
#include "calls/room/RoomVideoBridge_p.h"
#include "calls/rtc/QtCameraFeed.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/ToneAudio.h"

#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kChromaWidth = kWidth / 2;
constexpr int kChromaHeight = kHeight / 2;
constexpr std::size_t kLuma = std::size_t(kWidth) * kHeight;
constexpr std::size_t kChroma = std::size_t(kChromaWidth) * kChromaHeight;
constexpr std::size_t kPictureBytes = kLuma * 4;

// The engine's decoded frame: a grey ramp with tinted chroma, in buffers of its own.
struct DecodedFrame {
    DecodedFrame()
        : y(kLuma)
        , u(kChroma, 100)
        , v(kChroma, 160) {
        for (std::size_t i = 0; i < kLuma; ++i) {
            y[i] = std::uint8_t(16 + i % 220);
        }
    }
    [[nodiscard]] RtcVideoFrame frame() const {
        return RtcVideoFrame{kWidth, kHeight,      y.data(),     u.data(), v.data(),
                             kWidth, kChromaWidth, kChromaWidth, 0};
    }
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
};

void BM_PlainCopy(benchmark::State& state) {
    const DecodedFrame decoded;
    const std::vector<std::uint8_t> picture(kPictureBytes, 1);
    std::vector<std::uint8_t> planesTo(kLuma + 2 * kChroma);
    std::vector<std::uint8_t> pictureTo(kPictureBytes);
    for (auto _ : state) {
        std::memcpy(planesTo.data(), decoded.y.data(), kLuma);
        std::memcpy(planesTo.data() + kLuma, decoded.u.data(), kChroma);
        std::memcpy(planesTo.data() + kLuma + kChroma, decoded.v.data(), kChroma);
        std::memcpy(pictureTo.data(), picture.data(), kPictureBytes);
        benchmark::DoNotOptimize(planesTo.data());
        benchmark::DoNotOptimize(pictureTo.data());
        benchmark::ClobberMemory();
    }
}

void BM_ConvertPooled(benchmark::State& state) {
    const DecodedFrame decoded;
    const auto planes = PictureBufferPool::create(2);
    const auto pictures = PictureBufferPool::create(3);
    // The view shows the picture before while the next one is converted.
    QImage shown;
    for (auto _ : state) {
        const RoomVideoBridge::Planes copy(decoded.frame(), *planes);
        QImage picture = RoomVideoBridge::toImage(copy.view(), pictures.get());
        benchmark::DoNotOptimize(picture.constBits());
        shown = std::move(picture);
    }
}

// The bridge's way before: planes copied into vectors, a new image per picture.
struct FreshPlanes {
    explicit FreshPlanes(const RtcVideoFrame& frame) {
        copy(y, frame.y, frame.strideY, kWidth, kHeight);
        copy(u, frame.u, frame.strideU, kChromaWidth, kChromaHeight);
        copy(v, frame.v, frame.strideV, kChromaWidth, kChromaHeight);
    }
    [[nodiscard]] RtcVideoFrame view() const {
        return RtcVideoFrame{kWidth, kHeight,      y.data(),     u.data(), v.data(),
                             kWidth, kChromaWidth, kChromaWidth, 0};
    }
    static void copy(std::vector<std::uint8_t>& to, const std::uint8_t* from, int stride, int rowBytes,
                     int rows) {
        to.resize(std::size_t(rowBytes) * std::size_t(rows));
        for (int row = 0; row < rows; ++row) {
            std::memcpy(to.data() + std::size_t(row) * std::size_t(rowBytes),
                        from + std::ptrdiff_t(row) * stride, std::size_t(rowBytes));
        }
    }
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
};

void convertFresh(benchmark::State& state) {
    const DecodedFrame decoded;
    QImage shown;
    for (auto _ : state) {
        const FreshPlanes copy(decoded.frame());
        QImage picture = RoomVideoBridge::toImage(copy.view());
        benchmark::DoNotOptimize(picture.constBits());
        shown = std::move(picture);
    }
}

void BM_ConvertFresh(benchmark::State& state) {
    convertFresh(state);
}

// A camera's frame in `format`, a moving grey with tinted colours.
QVideoFrame cameraFrame(QVideoFrameFormat::PixelFormat format) {
    QVideoFrame frame(QVideoFrameFormat(QSize(kWidth, kHeight), format));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < frame.planeCount(); ++plane) {
            std::uint8_t* const bits = frame.bits(plane);
            const int bytes = frame.mappedBytes(plane);
            for (int i = 0; i < bytes; ++i) {
                bits[i] = std::uint8_t(16 + (i * 7 + plane * 50) % 220);
            }
        }
        frame.unmap();
    }
    return frame;
}

qsizetype frameBytes(const QVideoFrame& frame) {
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return 0;
    }
    qsizetype bytes = 0;
    for (int plane = 0; plane < mapped.planeCount(); ++plane) {
        bytes += mapped.mappedBytes(plane);
    }
    mapped.unmap();
    return bytes;
}

void cameraPlainCopy(benchmark::State& state, QVideoFrameFormat::PixelFormat format) {
    const std::vector<std::uint8_t> from(std::size_t(frameBytes(cameraFrame(format))), 1);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

// The engine whose pushed source takes the camera's pictures; its sound is a tone.
std::unique_ptr<RtcEngine> engine() {
    return std::make_unique<RtcEngine>(RtcEngineOptions{true}, std::make_unique<ToneCapturer>(440),
                                       std::make_unique<ToneDetector>(440));
}

void cameraForward(benchmark::State& state, QVideoFrameFormat::PixelFormat format) {
    const std::unique_ptr<RtcEngine> engine = ::engine();
    const std::shared_ptr<RtcVideoSource> source = engine->createPushedVideoSource();
    const QVideoFrame frame = cameraFrame(format);
    for (auto _ : state) {
        QtCameraFeed::forward(*source, frame);
    }
}

void BM_CameraPlainCopyYuyv(benchmark::State& state) {
    cameraPlainCopy(state, QVideoFrameFormat::Format_YUYV);
}
void BM_CameraYuyv(benchmark::State& state) {
    cameraForward(state, QVideoFrameFormat::Format_YUYV);
}
void BM_CameraPlainCopyNv12(benchmark::State& state) {
    cameraPlainCopy(state, QVideoFrameFormat::Format_NV12);
}
void BM_CameraNv12(benchmark::State& state) {
    cameraForward(state, QVideoFrameFormat::Format_NV12);
}
void BM_CameraPlainCopyBgrx(benchmark::State& state) {
    cameraPlainCopy(state, QVideoFrameFormat::Format_BGRX8888);
}
void BM_CameraBgrx(benchmark::State& state) {
    cameraForward(state, QVideoFrameFormat::Format_BGRX8888);
}

void BM_CameraThroughImages(benchmark::State& state) {
    const std::unique_ptr<RtcEngine> engine = ::engine();
    const std::shared_ptr<RtcVideoSource> source = engine->createPushedVideoSource();
    const QVideoFrame frame = cameraFrame(QVideoFrameFormat::Format_YUYV);
    for (auto _ : state) {
        const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB32);
        if (image.isNull()) {
            state.SkipWithError("Qt made no picture of the frame");
            break;
        }
        source->pushArgbFrame(image.constBits(), int(image.bytesPerLine()), image.width(), image.height());
    }
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertPooled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraPlainCopyYuyv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraYuyv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraPlainCopyNv12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraNv12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraPlainCopyBgrx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraBgrx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraThroughImages)->Unit(benchmark::kMicrosecond);

class PerPictureReporter final : public BenchReport::FastestReporter {
public:
    explicit PerPictureReporter(OutputOptions options)
        : FastestReporter(options, Measure::CpuTime) {}

    void printSummary(std::ostream& out) const override {
        out << "\nper 1280x720 picture (CPU, fastest run)    ms   × plain copy   % of a core at 30 fps\n";
        // Each against the plain copy of the same bytes.
        const std::pair<const char*, const char*> rows[] = {
            {"BM_PlainCopy", "BM_PlainCopy"},
            {"BM_ConvertPooled", "BM_PlainCopy"},
            {"BM_ConvertFresh", "BM_PlainCopy"},
            {"BM_CameraPlainCopyYuyv", "BM_CameraPlainCopyYuyv"},
            {"BM_CameraYuyv", "BM_CameraPlainCopyYuyv"},
            {"BM_CameraThroughImages", "BM_CameraPlainCopyYuyv"},
            {"BM_CameraPlainCopyNv12", "BM_CameraPlainCopyNv12"},
            {"BM_CameraNv12", "BM_CameraPlainCopyNv12"},
            {"BM_CameraPlainCopyBgrx", "BM_CameraPlainCopyBgrx"},
            {"BM_CameraBgrx", "BM_CameraPlainCopyBgrx"},
        };
        for (const auto& [name, against] : rows) {
            const double seconds = fastest(name);
            if (seconds <= 0) {
                continue;
            }
            const double floor = fastest(against);
            char line[160];
            std::snprintf(line, sizeof line, "%-30s %11.3f %14.2f %23.1f\n", name, seconds * 1e3,
                          floor > 0 ? seconds / floor : 0.0, seconds * 30 * 100);
            out << line;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's converter of video frames (the camera feed's way before) wants an application.
    QGuiApplication application(argc, argv);
    return BenchReport::runWithSummary<PerPictureReporter>(argc, argv);
}
