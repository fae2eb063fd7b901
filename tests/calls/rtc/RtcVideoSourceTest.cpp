#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/ToneAudio.h"

#include "support/Coro.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// A self view that holds the first picture handed to it until let go, as a busy converter would.
class PictureHoldingSink final : public RtcVideoSink {
public:
    void onVideoFrame(const RtcVideoFrame&) override {
        std::unique_lock lock(m_mutex);
        ++m_pictures;
        m_changed.notify_all();
        if (m_pictures == 1) {
            // A watchdog, not a product interval: a source that waits for this picture is let go
            // at last rather than hanging the run.
            m_changed.wait_for(lock, 5s, [this] { return m_letGo; });
            m_holding = false;
        }
    }
    bool waitUntilHolding() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_pictures > 0; });
    }
    [[nodiscard]] bool holding() {
        const std::lock_guard lock(m_mutex);
        return m_holding;
    }
    [[nodiscard]] int pictures() {
        const std::lock_guard lock(m_mutex);
        return m_pictures;
    }
    void letGo() {
        const std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pictures = 0;
    bool m_holding = true;
    bool m_letGo = false;
};

TEST(RtcVideoSourceTest, AGoneSourceLeavesAPictureUnderWayToFinishWithoutWaitingForIt) {
    auto engine =
        std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                    std::make_unique<ToneCapturer>(440), std::make_unique<ToneDetector>(440));
    auto sink = std::make_shared<PictureHoldingSink>();
    std::shared_ptr<RtcVideoSource> source = engine->createSyntheticVideoSource(64, 48, 30);
    source->attachSink(std::static_pointer_cast<RtcVideoSink>(sink));
    ASSERT_TRUE(sink->waitUntilHolding());

    // Leaving a call lets its camera go on the main thread: that must not wait for the picture the
    // source's thread is still handing out, nor must the engine going right after break anything.
    source.reset();
    engine.reset();
    EXPECT_TRUE(sink->holding()) << "the source's end waited for the picture under way";

    sink->letGo();
    // The source's threads end on their own and let go of the sink, which got no picture more.
    EXPECT_TRUE(waitUntil([&] { return sink.use_count() == 1; }, 5000));
    EXPECT_EQ(sink->pictures(), 1);
}

} // namespace
