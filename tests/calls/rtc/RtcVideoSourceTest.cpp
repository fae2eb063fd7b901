#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcVideo.h"
#include "calls/rtc/ToneAudio.h"

#include "HoldingSink.h"
#include "support/Coro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using testing_support::waitUntil;

TEST(RtcVideoSourceTest, AGoneSourceLeavesAPictureUnderWayToFinishWithoutWaitingForIt) {
    auto engine =
        std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                    std::make_unique<ToneCapturer>(440), std::make_unique<ToneDetector>(440));
    const auto frames = std::make_shared<std::atomic<int>>(0);
    auto sink = std::make_shared<HoldingSink>(frames);
    std::shared_ptr<RtcVideoSource> source = engine->createSyntheticVideoSource(64, 48, 30);
    source->attachSink(std::static_pointer_cast<RtcVideoSink>(sink));
    ASSERT_TRUE(sink->waitInside());

    // Leaving a call lets its camera go on the main thread: that must not wait for the picture the
    // source's thread is still handing out, nor must the engine going right after break anything.
    source.reset();
    engine.reset();
    EXPECT_TRUE(sink->inside()) << "the source's end waited for the picture under way";

    sink->letGo();
    // The source's threads end on their own and let go of the sink, which got no picture more.
    EXPECT_TRUE(waitUntil([&] { return sink.use_count() == 1; }, 5000));
    EXPECT_EQ(frames->load(), 1);
}

} // namespace
