#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcPeer.h"
#include "calls/rtc/ToneAudio.h"

#include "core/Async.h"

#include "support/Coro.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stop_token>

// A transport step still waiting on the engine when its transport closes must not keep anything
// of the engine's: the owner may destroy the engine at once, before the step's resumption runs.
namespace {

using testing_support::start;
using testing_support::waitUntil;

std::unique_ptr<RtcEngine> makeEngine() {
    return std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                       std::make_unique<ToneCapturer>(440),
                                       std::make_unique<ToneDetector>(440));
}

struct StepCase {
    const char* name;
    // Starts one step on `peer`; `offer` is an offer made by another peer of the same engine.
    std::function<std::shared_ptr<testing_support::OutcomeBase>(
        RtcPeer& peer, const RtcSessionDescription& offer, std::stop_token stop)>
        begin;
    // Whether the step's own token is stopped as well, or the transport's close alone ends it.
    bool stopToo;
};

TEST(RtcPeerTeardownTest, AnEngineDestroyedRightAfterItsTransportClosedMidStepGoesCleanly) {
    const auto offerStep = [](RtcPeer& peer, const RtcSessionDescription&, std::stop_token stop) {
        return std::shared_ptr<testing_support::OutcomeBase>(start(peer.createOffer(stop)));
    };
    const auto remoteStep = [](RtcPeer& peer, const RtcSessionDescription& offer, std::stop_token stop) {
        return std::shared_ptr<testing_support::OutcomeBase>(start(peer.setRemoteDescription(offer, stop)));
    };
    const auto localStep = [](RtcPeer& peer, const RtcSessionDescription&, std::stop_token stop) {
        peer.addAudioTrack(QStringLiteral("mic"), QStringLiteral("stream"));
        auto own = testing_support::run(peer.createOffer({}));
        EXPECT_TRUE(own.ok());
        return std::shared_ptr<testing_support::OutcomeBase>(
            start(peer.setLocalDescription(*own.value, stop)));
    };
    const auto trackStep = [](RtcPeer& peer, const RtcSessionDescription&, std::stop_token stop) {
        return std::shared_ptr<testing_support::OutcomeBase>(
            start(peer.addAudioTrackLater(QStringLiteral("mic"), QStringLiteral("stream"), {}, stop)));
    };
    const StepCase cases[] = {
        {"offer, stopped", offerStep, true},
        {"offer, closed only", offerStep, false},
        {"remote description, stopped", remoteStep, true},
        {"remote description, closed only", remoteStep, false},
        {"local description, stopped", localStep, true},
        {"local description, closed only", localStep, false},
        {"track, stopped", trackStep, true},
        {"track, closed only", trackStep, false},
    };
    for (const StepCase& step : cases) {
        SCOPED_TRACE(step.name);
        auto engine = makeEngine();
        RtcSessionDescription offer;
        {
            const std::unique_ptr<RtcPeer> other = engine->createPeer(RtcPeerConfig{});
            other->addAudioTrack(QStringLiteral("other-mic"), QStringLiteral("other"));
            auto made = testing_support::run(other->createOffer({}));
            ASSERT_TRUE(made.ok());
            offer = *made.value;
        }
        std::unique_ptr<RtcPeer> peer = engine->createPeer(RtcPeerConfig{});
        std::stop_source stop;
        const auto outcome = step.begin(*peer, offer, stop.get_token());
        ASSERT_FALSE(outcome->finished);
        if (step.stopToo) {
            stop.request_stop();
        }
        peer->close();
        peer.reset();
        engine.reset();
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 5000));
        EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    }
}

TEST(RtcPeerTeardownTest, AClosedTransportEndsItsPendingStepWithCancellationWhileItLives) {
    auto engine = makeEngine();
    const std::unique_ptr<RtcPeer> peer = engine->createPeer(RtcPeerConfig{});
    const auto outcome = start(peer->createOffer({}));
    peer->close();
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 5000));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
}

// A transport made on the engine's thread works like one made at once; one whose making is cancelled
// leaves nothing behind, even with the engine destroyed right away.
TEST(RtcPeerTeardownTest, ATransportMadeLaterWorksAndACancelledOneGoesWithItsEngine) {
    {
        auto engine = makeEngine();
        auto made = testing_support::run(engine->createPeerLater(RtcPeerConfig{}, {}));
        ASSERT_TRUE(made.ok());
        std::unique_ptr<RtcPeer> peer = std::move(*made.value);
        peer->addAudioTrack(QStringLiteral("mic"), QStringLiteral("stream"));
        auto offer = testing_support::run(peer->createOffer({}));
        ASSERT_TRUE(offer.ok());
        EXPECT_TRUE(offer.value->sdp.contains(QStringLiteral("m=audio")));
    }
    for (const bool waitForTheEngine : {false, true}) {
        SCOPED_TRACE(waitForTheEngine ? "cancelled after it was made" : "cancelled at once");
        auto engine = makeEngine();
        std::stop_source stop;
        const auto outcome = start(engine->createPeerLater(RtcPeerConfig{}, stop.get_token()));
        if (waitForTheEngine) {
            // A transport made at once waits behind the one asked for first, which is then made; its
            // completion is still to be handled here.
            const std::unique_ptr<RtcPeer> other = engine->createPeer(RtcPeerConfig{});
        }
        stop.request_stop();
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 5000));
        EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
        engine.reset();
    }
}

} // namespace
