/*
 * Checks how an arbiter shares capture between one chat recording and one call. Tables of steps
 * drive the immediate reserve and release methods, while the other tests start waitForChatRelease
 * and move a virtual clock through its pauses by hand. Where a wait needs both holds, the
 * recording must be reserved before the call, because a held call refuses new recordings. Each
 * advance of the clock has to come after the wait has gone to sleep, so the tests count sleepers
 * first.
 */
#include "calls/CallMediaArbiter.h"

#include "core/Errors.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing_support::start;
using testing_support::waitUntil;

namespace {

// Two holders and two calls are enough to pair the right or wrong tab with the right or wrong
// call.
const QUuid kTabA = QUuid::fromString(QStringLiteral("a0000000-1234-4abc-9def-00000000000a"));
const QUuid kTabB = QUuid::fromString(QStringLiteral("b0000000-1234-4abc-9def-00000000000b"));
const QUuid kCallX = QUuid::fromString(QStringLiteral("c0000000-1234-4abc-9def-0000000000c1"));
const QUuid kCallY = QUuid::fromString(QStringLiteral("c0000000-1234-4abc-9def-0000000000c2"));

// One step of a reservation sequence; `expected` is the answer of a reserve step.
enum class Op { ReserveChat, ReleaseChat, ReleaseStaleChat, ReserveCall, ReleaseCall };
// Recording steps leave holder and call at their defaults, and the runner ignores `expected` for
// release steps.
struct Step {
    Op op;
    QUuid holder = {};
    QUuid call = {};
    bool expected = false;
};

Step reserveChat(bool expected) {
    return {Op::ReserveChat, {}, {}, expected};
}
// Names no token: the runner gives back the one it was handed last.
Step releaseChat() {
    return {Op::ReleaseChat};
}
Step releaseStaleChat() {
    return {Op::ReleaseStaleChat};
}
Step reserveCall(QUuid holder, QUuid call, bool expected) {
    return {Op::ReserveCall, holder, call, expected};
}
Step releaseCall(QUuid holder, QUuid call) {
    return {Op::ReleaseCall, holder, call};
}

// An empty callOwnerAtEnd means no call may hold at the end. When chatHeldAtEnd is true, the
// runner also checks that the holder is the last token handed out.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<QUuid> callOwnerAtEnd;
    bool chatHeldAtEnd;
};

class CallMediaArbiterSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// A call may reserve over a recording, but the recording's token stays valid, so a second
// recording is refused even after that call releases. In the shared call, tab B's release leaves
// tab A holding call X, so both a recording and call Y are still refused; only A's release lets
// the final recording in.
const SequenceCase kSequences[] = {
    {"RecordingTokenRefusedToASecondRecordingUntilReleased",
     {reserveChat(true), reserveChat(false), releaseChat(), reserveChat(true)},
     std::nullopt,
     true},
    {"StaleTokenLeavesTheCurrentRecordingInPlace",
     {reserveChat(true), releaseStaleChat(), reserveChat(false)},
     std::nullopt,
     true},
    {"CallTakesOverFromARecordingThatKeepsItsTokenAfterTheCallReleases",
     {reserveChat(true), reserveCall(kTabA, kCallX, true), releaseCall(kTabA, kCallX), reserveChat(false)},
     std::nullopt,
     true},
    {"SameCallReservesTwiceAnotherCallWaitsForTheRelease",
     {reserveCall(kTabA, kCallX, true), reserveCall(kTabA, kCallX, true), reserveCall(kTabB, kCallY, false),
      releaseCall(kTabA, kCallX), reserveCall(kTabB, kCallY, true)},
     kCallY,
     false},
    {"CallHoldRefusesRecordings", {reserveCall(kTabA, kCallX, true), reserveChat(false)}, kCallX, false},
    {"ReleasingAnotherCallChangesNothing",
     {reserveCall(kTabA, kCallX, true), releaseCall(kTabA, kCallY), reserveCall(kTabB, kCallY, false)},
     kCallX,
     false},
    // Two tabs of this process in one call (one called the other) share its hold.
    {"TabsInTheSameCallShareItsHoldAndEachReleaseGivesBackOnlyItsShare",
     {reserveCall(kTabA, kCallX, true), reserveCall(kTabB, kCallX, true), releaseCall(kTabB, kCallX),
      reserveChat(false), reserveCall(kTabB, kCallY, false), releaseCall(kTabA, kCallX), reserveChat(true)},
     std::nullopt,
     true},
    // A tab whose start failed before it reserved cleans up with the same call id.
    {"ReleaseByAHolderThatNeverReservedFreesNothing",
     {reserveCall(kTabA, kCallX, true), releaseCall(kTabB, kCallX), releaseCall(kTabB, kCallX),
      reserveChat(false)},
     kCallX,
     false},
};

TEST_P(CallMediaArbiterSequenceTest, EachStepAnswersAndTheRecordEndsAsExpected) {
    VirtualClock clock;
    CallMediaArbiter arbiter(clock);
    // The last token handed out. A refused reservation leaves it alone, and a release does not
    // clear it, so the next token can be compared with the released one: in the first sequence the
    // fourth step must differ from the first.
    std::optional<QUuid> token;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        // Adds the step's index to every failure message, since all steps share the same
        // assertions.
        SCOPED_TRACE(testing::Message() << "step " << index++);
        switch (step.op) {
        case Op::ReserveChat: {
            const std::optional<QUuid> reserved = arbiter.reserveForChat();
            EXPECT_EQ(reserved.has_value(), step.expected);
            if (reserved) {
                EXPECT_FALSE(reserved->isNull());
                EXPECT_NE(reserved, token) << "a token is never handed out twice";
                token = reserved;
            }
            break;
        }
        case Op::ReleaseChat:
            // Guards the dereference: a sequence that releases before a successful reservation
            // fails here.
            ASSERT_TRUE(token);
            arbiter.releaseChat(*token);
            break;
        case Op::ReleaseStaleChat:
            // A newly created id stands for a token that does not match the current recording.
            arbiter.releaseChat(QUuid::createUuid());
            break;
        case Op::ReserveCall:
            EXPECT_EQ(arbiter.reserveForCall(step.holder, step.call), step.expected);
            break;
        case Op::ReleaseCall:
            arbiter.releaseCall(step.holder, step.call);
            break;
        }
    }
    EXPECT_EQ(arbiter.callOwnerID(), GetParam().callOwnerAtEnd);
    EXPECT_EQ(arbiter.chatOwnerID().has_value(), GetParam().chatHeldAtEnd);
    // Comparing the token, not just its presence, shows that refused reservations and stale
    // releases did not replace the holder.
    if (GetParam().chatHeldAtEnd) {
        EXPECT_EQ(arbiter.chatOwnerID(), token);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CallMediaArbiterSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

class CallMediaArbiterWaitTest : public ::testing::Test {
protected:
    // Ends one pause and lets the wait look again (and sleep again, unless it ended).
    template <class Outcome>
    void endPause(const Outcome& wait) {
        // The wait must be asleep before time moves; otherwise it would begin its pause after the
        // advance and miss it.
        ASSERT_EQ(clock.sleepers(), 1u);
        clock.advance(CallMediaArbiter::kReleasePause);
        // The woken wait needs a chance to run. Returning only once it has ended or sleeps again
        // makes the next endPause or check see a settled state.
        ASSERT_TRUE(waitUntil([&] { return wait->finished || clock.sleepers() == 1; }));
    }

    // Must stay above the arbiter: members are initialised in declaration order, and the arbiter
    // is built from the clock.
    VirtualClock clock;
    CallMediaArbiter arbiter{clock};
};

TEST_F(CallMediaArbiterWaitTest, WithoutARecordingTheWaitEndsAtOnceWithoutAPause) {
    ASSERT_TRUE(arbiter.reserveForCall(kTabA, kCallX));
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX));
    ASSERT_TRUE(waitUntil([&] { return wait->finished; }));
    EXPECT_TRUE(wait->ok());
    EXPECT_EQ(clock.sleepers(), 0u);
}

// Who waits without holding the call fails at once, before any pause.
struct NotHolderCase {
    const char* name;
    std::optional<QUuid> reservedCall;
    // Read only when reservedCall has a value.
    QUuid reservedBy;
};

class CallMediaArbiterNotHolderTest : public ::testing::TestWithParam<NotHolderCase> {};

// The waiter is tab A with call X in every case, so each row breaks the match in its own way: no
// hold, the right tab with the wrong call, or the right call with the wrong tab.
const NotHolderCase kNotHolders[] = {
    {"NothingReserved", std::nullopt, {}},
    {"AnotherCallHolds", kCallY, kTabA},
    {"AnotherTabHoldsTheSameCall", kCallX, kTabB},
};

TEST_P(CallMediaArbiterNotHolderTest, WaitFailsAtOnceAsCancelledWithoutAPause) {
    VirtualClock clock;
    CallMediaArbiter arbiter(clock);
    // With a recording in place, a wait that did not check its holder first would go to sleep, and
    // the sleeper count below would show it.
    ASSERT_TRUE(arbiter.reserveForChat());
    if (GetParam().reservedCall) {
        ASSERT_TRUE(arbiter.reserveForCall(GetParam().reservedBy, *GetParam().reservedCall));
    }
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX));
    ASSERT_TRUE(waitUntil([&] { return wait->finished; }));
    EXPECT_NE(wait->errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(clock.sleepers(), 0u);
    // The failed wait must leave another holder's reservation as it was.
    EXPECT_EQ(arbiter.callOwnerID(), GetParam().reservedCall);
}

INSTANTIATE_TEST_SUITE_P(Holders, CallMediaArbiterNotHolderTest, ::testing::ValuesIn(kNotHolders),
                         [](const ::testing::TestParamInfo<NotHolderCase>& info) {
                             return std::string(info.param.name);
                         });

// The recording lets go after some pauses, or never; the wait looks after each of the first 99.
struct ReleaseCase {
    const char* name;
    // Counts completed pauses, so 2 means the release falls inside the third pause; empty means it
    // never comes.
    std::optional<int> releasedAfterPauses;
    int pausesUntilTheEnd;
    bool returns;
};

class CallMediaArbiterReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

// The wait looks at the recording between pauses. A release after 2 completed pauses is seen when
// the third ends, at 3 × 50 ms = 150 ms. After 98 it is seen at the end of pause 99, but after 99
// it falls into the hundredth pause, whose end brings the failure without another look.
const ReleaseCase kReleases[] = {
    {"ReleasedDuringTheThirdPauseReturnsAfter150ms", 2, 3, true},
    {"ReleasedDuringTheNinetyNinthPauseReturnsAtItsEnd", 98, 99, true},
    {"ReleasedDuringTheHundredthPauseIsNotLookedAtAndFails", 99, 100, false},
    {"NeverReleasedFailsAfterAHundredPauses", std::nullopt, 100, false},
};

TEST_P(CallMediaArbiterReleaseTest, WaitEndsAfterTheExpectedPauses) {
    VirtualClock clock;
    CallMediaArbiter arbiter(clock);
    const std::optional<QUuid> token = arbiter.reserveForChat();
    ASSERT_TRUE(arbiter.reserveForCall(kTabA, kCallX));
    const auto begin = clock.now();
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX));
    // The first pause must have begun before the loop advances the clock.
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));

    int pauses = 0;
    while (!wait->finished) {
        // Well above the longest expected 100 pauses, so a wait without an end fails here instead
        // of looping forever.
        ASSERT_LT(pauses, 200) << "the wait never ended";
        // An empty optional equals no number, so the never-released case skips this on each round.
        // The release comes before the advance, which places it inside the current pause.
        if (GetParam().releasedAfterPauses == pauses) {
            arbiter.releaseChat(*token);
        }
        ASSERT_EQ(clock.sleepers(), 1u);
        clock.advance(CallMediaArbiter::kReleasePause);
        ++pauses;
        // Same settling as in endPause: without it the next round could advance before the wait
        // sleeps again.
        ASSERT_TRUE(waitUntil([&] { return wait->finished || clock.sleepers() == 1; }));
    }
    EXPECT_EQ(pauses, GetParam().pausesUntilTheEnd);
    EXPECT_EQ(clock.now() - begin, CallMediaArbiter::kReleasePause * GetParam().pausesUntilTheEnd);
    if (GetParam().returns) {
        EXPECT_TRUE(wait->ok());
    } else {
        const auto* error = wait->errorAs<CallMediaArbiterError>();
        // Stops here when the wait ended in some other way, since the lines below dereference the
        // pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), CallMediaArbiterError::Kind::ChatMediaDidNotStop);
        EXPECT_EQ(error->description(),
                  QStringLiteral("Не удалось освободить камеру или микрофон от записи сообщения."));
    }
    // Giving the hold back after a failed wait is the caller's job.
    EXPECT_EQ(arbiter.callOwnerID(), kCallX);
}

INSTANTIATE_TEST_SUITE_P(Releases, CallMediaArbiterReleaseTest, ::testing::ValuesIn(kReleases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CallMediaArbiterWaitTest, CallReleasedDuringAPauseFailsAsCancelledWhenThatPauseEnds) {
    ASSERT_TRUE(arbiter.reserveForChat());
    ASSERT_TRUE(arbiter.reserveForCall(kTabA, kCallX));
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX));
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));

    // 20 ms and 30 ms add up to one 50 ms pause. The release in between does not wake the wait; it
    // finds its hold gone only when the pause is over.
    clock.advance(20ms);
    arbiter.releaseCall(kTabA, kCallX);
    ASSERT_TRUE(waitUntil([] { return true; }));
    EXPECT_FALSE(wait->finished);
    clock.advance(30ms);
    ASSERT_TRUE(waitUntil([&] { return wait->finished; }));
    EXPECT_NE(wait->errorAs<CancellationError>(), nullptr);
}

TEST_F(CallMediaArbiterWaitTest, StoppedDuringAPauseFailsAsCancelledAtOnceAndKeepsTheHold) {
    ASSERT_TRUE(arbiter.reserveForChat());
    ASSERT_TRUE(arbiter.reserveForCall(kTabA, kCallX));
    std::stop_source stop;
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX, stop.get_token()));
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));

    // The clock is not advanced in this test, so only the stop token can end the pause.
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return wait->finished; }));
    EXPECT_NE(wait->errorAs<CancellationError>(), nullptr);
    // Being stopped does not give the hold back; that remains a separate releaseCall.
    EXPECT_TRUE(arbiter.holdsCall(kTabA, kCallX));
}

TEST_F(CallMediaArbiterWaitTest, AnotherTabLeavingTheSharedCallDoesNotEndTheWait) {
    const std::optional<QUuid> token = arbiter.reserveForChat();
    ASSERT_TRUE(arbiter.reserveForCall(kTabA, kCallX));
    ASSERT_TRUE(arbiter.reserveForCall(kTabB, kCallX));
    auto wait = start(arbiter.waitForChatRelease(kTabA, kCallX));
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));

    // Holds are counted per tab, so tab A's wait goes on after B leaves. The first pause ends with
    // the recording still held, the second after its release.
    arbiter.releaseCall(kTabB, kCallX);
    endPause(wait);
    EXPECT_FALSE(wait->finished);
    arbiter.releaseChat(*token);
    endPause(wait);
    EXPECT_TRUE(wait->ok());
}

TEST_F(CallMediaArbiterWaitTest, WaitOutlivingItsArbiterStillEndsWithinItsBound) {
    auto owned = std::make_unique<CallMediaArbiter>(clock);
    ASSERT_TRUE(owned->reserveForChat());
    ASSERT_TRUE(owned->reserveForCall(kTabA, kCallX));
    auto wait = start(owned->waitForChatRelease(kTabA, kCallX));
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));

    // Destroys the arbiter while the wait is suspended in a pause, so the wait has to finish
    // without it.
    owned.reset();
    // Stops early once the wait has finished, because endPause requires a sleeper.
    for (int pause = 0; pause < CallMediaArbiter::kMaximumReleasePauses && !wait->finished; ++pause) {
        endPause(wait);
    }
    ASSERT_TRUE(wait->finished);
    // With the arbiter gone the wait ends with the arbiter's own error rather than as cancelled.
    EXPECT_NE(wait->errorAs<CallMediaArbiterError>(), nullptr);
}

} // namespace
