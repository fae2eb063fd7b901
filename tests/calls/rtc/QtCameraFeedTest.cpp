/*
 * Paints a plain red frame in one pixel layout, sends it through QtCameraFeed::forward into an
 * engine's pushed video source, and compares the centre of the picture the sink receives with the
 * same red in I420. Each case supplies another layout, so a mistake in plane or byte order shows
 * up as a wrong colour. Frames arrive outside the test's control, so the sink keeps its latest
 * sample under a mutex.
 */
#include "calls/rtc/QtCameraFeed.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/ToneAudio.h"
#include "support/Coro.h"

#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using testing_support::waitUntil;

// Red in the engine's I420 (BT.601, studio range).
constexpr int kRedY = 82;
// Full red gives U = 128 - 37.8, about 90, and V = 128 + 112 = 240.
constexpr int kRedU = 90;
constexpr int kRedV = 240;

// The centre sample of each plane of the pictures the source sends.
class SamplingSink final : public RtcVideoSink {
public:
    struct Sample {
        int y = 0;
        int u = 0;
        int v = 0;
        int width = 0;
        int height = 0;
    };
    void onVideoFrame(const RtcVideoFrame& frame) override {
        const int row = frame.height / 2;
        const int column = frame.width / 2;
        const std::lock_guard lock(m_mutex);
        // The chroma planes have half the width and height. For a 64 by 48 frame this reads Y at
        // row 24, column 32, and U and V at row 12, column 16. Rows are found by stride because
        // they may be longer than the picture is wide.
        m_last = Sample{frame.y[row * frame.strideY + column], frame.u[row / 2 * frame.strideU + column / 2],
                        frame.v[row / 2 * frame.strideV + column / 2], frame.width, frame.height};
    }
    // Empty until the first frame has arrived, which is what the test polls for.
    [[nodiscard]] std::optional<Sample> last() {
        const std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::optional<Sample> m_last;
};

// A red frame in `format`, written as a camera would.
QVideoFrame redFrame(QVideoFrameFormat::PixelFormat format, int width, int height) {
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), format));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        // The invalid frame returned here is caught by the caller's isValid() check.
        return {};
    }
    // Repeats the pattern over the whole plane, row padding included, without restarting at each
    // row. The colours therefore stay aligned only while a row's byte length is a multiple of the
    // pattern's length. A std::string built from a list of characters keeps its zero bytes, which
    // the RGB patterns need.
    const auto fill = [&](int plane, const std::string& pattern) {
        std::uint8_t* bits = frame.bits(plane);
        for (int i = 0; i < frame.mappedBytes(plane); ++i) {
            bits[i] = std::uint8_t(pattern[std::size_t(i) % pattern.size()]);
        }
    };
    const char y = char(kRedY), u = char(kRedU), v = char(kRedV);
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        fill(0, {y}), fill(1, {u}), fill(2, {v});
        break;
    case QVideoFrameFormat::Format_YV12:
        // YV12 stores the V plane before the U plane, the reverse of YUV420P.
        fill(0, {y}), fill(1, {v}), fill(2, {u});
        break;
    case QVideoFrameFormat::Format_NV12:
        // Here both chroma values share one plane as alternating bytes, U first; NV21 puts V
        // first.
        fill(0, {y}), fill(1, {u, v});
        break;
    case QVideoFrameFormat::Format_NV21:
        fill(0, {y}), fill(1, {v, u});
        break;
    case QVideoFrameFormat::Format_YUYV:
        // Four bytes describe two pixels: each has its own Y, and they share one U and one V.
        fill(0, {y, u, y, v});
        break;
    case QVideoFrameFormat::Format_UYVY:
        fill(0, {u, y, v, y});
        break;
    case QVideoFrameFormat::Format_BGRX8888:
        // Patterns follow the byte order in memory: blue, green, red, then the unused byte.
        fill(0, {'\0', '\0', char(255), char(255)});
        break;
    case QVideoFrameFormat::Format_RGBX8888:
        fill(0, {char(255), '\0', '\0', char(255)});
        break;
    case QVideoFrameFormat::Format_XRGB8888:
        fill(0, {char(255), char(255), '\0', '\0'});
        break;
    default:
        // A format without a case above comes back valid but unpainted, so a new layout in the
        // test list needs its pattern here too.
        break;
    }
    frame.unmap();
    return frame;
}

struct LayoutCase {
    const char* name;
    QVideoFrameFormat::PixelFormat format;
};

class QtCameraFeedTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(QtCameraFeedTest, ACameraFrameReachesTheEngineWithItsColoursWhateverItsLayout) {
    const auto engine =
        std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                    std::make_unique<ToneCapturer>(440), std::make_unique<ToneDetector>(440));
    const std::shared_ptr<RtcVideoSource> source = engine->createPushedVideoSource();
    auto sink = std::make_shared<SamplingSink>();
    source->attachSink(std::static_pointer_cast<RtcVideoSink>(sink));
    const QVideoFrame frame = redFrame(GetParam().format, 64, 48);
    ASSERT_TRUE(frame.isValid());

    // The sink is attached on the engine's side a moment later: frames go on until it sees one.
    ASSERT_TRUE(waitUntil([&] {
        // The same frame is sent again on each poll, which works because forwarding leaves its
        // pixels as they were painted.
        QtCameraFeed::forward(*source, frame);
        return sink->last().has_value();
    }));
    const SamplingSink::Sample sample = *sink->last();
    EXPECT_EQ(sample.width, 64);
    EXPECT_EQ(sample.height, 48);
    // A margin of 2 allows for rounding in the RGB conversions, while swapped U and V would be off
    // by 150.
    EXPECT_NEAR(sample.y, kRedY, 2);
    EXPECT_NEAR(sample.u, kRedU, 2);
    EXPECT_NEAR(sample.v, kRedV, 2);
    source->detachSink(sink.get());
}

INSTANTIATE_TEST_SUITE_P(Layouts, QtCameraFeedTest,
                         testing::Values(LayoutCase{"Yuv420p", QVideoFrameFormat::Format_YUV420P},
                                         LayoutCase{"Yv12", QVideoFrameFormat::Format_YV12},
                                         LayoutCase{"Nv12", QVideoFrameFormat::Format_NV12},
                                         LayoutCase{"Nv21", QVideoFrameFormat::Format_NV21},
                                         LayoutCase{"Yuyv", QVideoFrameFormat::Format_YUYV},
                                         LayoutCase{"Uyvy", QVideoFrameFormat::Format_UYVY},
                                         LayoutCase{"Bgrx", QVideoFrameFormat::Format_BGRX8888},
                                         LayoutCase{"Rgbx", QVideoFrameFormat::Format_RGBX8888},
                                         LayoutCase{"Xrgb", QVideoFrameFormat::Format_XRGB8888}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the suite.
                             return std::string(info.param.name);
                         });

} // namespace
