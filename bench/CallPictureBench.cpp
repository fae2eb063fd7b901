// A remote 1280 × 720 picture's way through the room's video bridge, per picture and on one thread:
// its planes copied out of the engine's frame, then converted to 32-bit RGB for the views, and let
// go. Against a plain copy of the same bytes (the planes, then a picture's worth) between buffers
// made beforehand, which is the floor:
//  - BM_ConvertPooled: as the bridge does it, in memory its track reuses;
//  - BM_ConvertFresh: in memory bought from the allocator for every picture (planes in vectors, a
//    new image), as the bridge did before;
//  - BM_ConvertFreshFixedThreshold: the same once the allocator gives every buffer of 256 KiB and
//    more fresh pages from the system (a fixed mmap threshold, as the process had from its first
//    call on). It changes the allocator for the rest of the process, so it runs last.
//
// After the table it prints each one's CPU time per picture, its ratio to the plain copy and the
// share of a core it takes at 30 pictures a second (the fastest of any repetitions:
// --benchmark_repetitions=5 steadies them on a busy machine).
//
//   velarin_bench_call_picture --benchmark_repetitions=5

#include "calls/room/PictureBufferPool.h"
#include "calls/room/RoomVideoBridge_p.h"
#include "calls/rtc/RtcVideo.h"

#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include <malloc.h>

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

void BM_ConvertFreshFixedThreshold(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    convertFresh(state);
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertPooled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertFreshFixedThreshold)->Unit(benchmark::kMicrosecond);

class PerPictureReporter final : public BenchReport::FastestReporter {
public:
    explicit PerPictureReporter(OutputOptions options)
        : FastestReporter(options, Measure::CpuTime) {}

    void printSummary(std::ostream& out) const override {
        const double floor = fastest("BM_PlainCopy");
        out << "\nper 1280x720 picture (CPU, fastest run)    ms   × plain copy   % of a core at 30 fps\n";
        for (const char* name :
             {"BM_PlainCopy", "BM_ConvertPooled", "BM_ConvertFresh", "BM_ConvertFreshFixedThreshold"}) {
            const double seconds = fastest(name);
            if (seconds <= 0) {
                continue;
            }
            char line[160];
            std::snprintf(line, sizeof line, "%-30s %11.3f %14.2f %23.1f\n", name, seconds * 1e3,
                          floor > 0 ? seconds / floor : 0.0, seconds * 30 * 100);
            out << line;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    return BenchReport::runWithSummary<PerPictureReporter>(argc, argv);
}
