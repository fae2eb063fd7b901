/*
 * Drives inline playback of chat attachments through loading, starting, seeking, polling, ending,
 * failing and giving way to calls, with a fake player and a clock the test moves by hand.
 * Playbacks share one group, which holds the active one and passes on whether a call has the
 * media. A toggle runs the load closure if there is no player yet, rewinds when near the end and
 * starts the player; a monitor then reads the fake's state on each poll. Tests therefore change
 * the fake's fields first, poll, and then look at the playback. Table-driven tests at the start
 * and end check the rate cycle and the clock text.
 */
#include "chat/media/playback/ChatInlinePlayback.h"

#include "calls/CallNotificationBus.h"
#include "chat/media/playback/ChatClock.h"
#include "chat/media/playback/ChatInlinePlaybackGroup.h"

#include "chat/media/playback/PlaybackTestSupport.h"
#include "chat/media/support/FakeChatMediaPlayer.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using testing_support::run;
using testing_support::runPosted;

namespace {

// NaN stands for an unknown length or position. It is unequal even to itself and fails ordered
// comparisons, so the result tables expect a finite number wherever NaN goes in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class ChatInlinePlaybackTest : public ::testing::Test {
protected:
    // Players are indexed in the order of their creation, not of their playbacks: one whose load
    // failed or has not run takes no index. The state outlives the player it describes, which lets
    // a test read `destroyed` after the playback is gone.
    FakeChatMediaPlayerState& player(std::size_t index = 0) { return *players.created.at(index); }

    // Waits for the whole toggle, so it suits neither a held load nor a held seek; those tests use
    // `start` instead. A failed load still gives an ok outcome, as the failure is told through
    // `error()`. The ASSERT leaves just this helper, and the calling test goes on.
    void toggle(ChatInlinePlayback& playback, double fallback = 10) {
        const auto outcome = run(playback.toggle(fallback, load.closure()));
        ASSERT_TRUE(outcome.ok());
    }
    void prepare(ChatInlinePlayback& playback, double fallback = 10) {
        const auto outcome = run(playback.prepare(fallback, load.closure()));
        ASSERT_TRUE(outcome.ok());
    }
    // One poll interval of virtual time.
    void poll() {
        // The order matters: the clock moves first to end the monitor's sleep, then posted events
        // run so that the work this wakes is done before the test looks.
        clock.advance(180ms);
        runPosted();
    }

    // The clock and the factory are declared before the group because it is constructed from both;
    // members are destroyed in reverse, so the group goes before them. Playbacks are locals of a
    // test body and are gone before any of these.
    VirtualClock clock;
    FakeChatMediaPlayerFactory players;
    ChatInlinePlaybackGroup group{clock, players};
    CountedLoad load;
};

// --- rate ----------------------------------------------------------------------------------------

struct RateRow {
    // Becomes the suffix of the test's name in the row tables here, so it must be unique within
    // its table and made of letters, digits or underscores.
    const char* name;
    float from;
    float to;
};

class ChatInlinePlaybackRateTest : public ::testing::TestWithParam<RateRow> {};

TEST_P(ChatInlinePlaybackRateTest, CycleStepsOneToOneAndAHalfToTwoAndBack) {
    // Exact comparison of floats is fine here: 1, 1.25, 1.5 and 2 have exact binary forms. The
    // rows 1.25 and 0 show that a rate outside the cycle falls back to 1.
    EXPECT_EQ(ChatInlinePlayback::nextRate(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(Rates, ChatInlinePlaybackRateTest,
                         ::testing::Values(RateRow{"One", 1.0F, 1.5F}, RateRow{"OneAndAHalf", 1.5F, 2.0F},
                                           RateRow{"Two", 2.0F, 1.0F}, RateRow{"Other", 1.25F, 1.0F},
                                           RateRow{"Zero", 0.0F, 1.0F}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatInlinePlaybackTest, RateChangedWhilePausedTakesEffectAtTheNextStartAndWhilePlayingAtOnce) {
    ChatInlinePlayback playback(group);
    playback.cycleRate(); // no player yet: only the value
    EXPECT_EQ(playback.rate(), 1.5F);
    toggle(playback);
    // Comparing the whole list, not just its last entry, also proves that the first start sent no
    // rewind and no separate rate call.
    EXPECT_EQ(player().calls, QStringList{QStringLiteral("play 1.5")});
    playback.cycleRate();
    EXPECT_EQ(player().calls.last(), QStringLiteral("rate 2"));
    toggle(playback); // pause
    playback.cycleRate();
    // The rate has gone from 2 back to 1 in the playback, but the paused player hears nothing: its
    // last call is still the pause and its own rate is still 2. The new value travels with the
    // next play call.
    EXPECT_EQ(player().calls.last(), QStringLiteral("pause"));
    EXPECT_EQ(player().rate, 2.0F);
    toggle(playback);
    EXPECT_EQ(player().calls.last(), QStringLiteral("play 1"));
}

// --- starting: rewind margin --------------------------------------------------------------------

struct RewindRow {
    const char* name;
    double position;
    // With a length of 10, the rows place the switch between 9.8, which plays on, and 9.9, which
    // rewinds. A position past the end, such as 12, rewinds too.
    bool rewinds;
};

// The fixture already derives from `Test`, so the parameter comes from `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class ChatInlinePlaybackRewindTest : public ChatInlinePlaybackTest,
                                     public ::testing::WithParamInterface<RewindRow> {};

TEST_P(ChatInlinePlaybackRewindTest, StartNearTheEndRewindsFirstElsePlaysOn) {
    ChatInlinePlayback playback(group);
    // Creates the player without starting it. A seek before that would be ignored and the position
    // would stay 0.
    prepare(playback, 10);
    playback.seek(GetParam().position);
    // Drops the record of the seek above, so the list compared below holds just what the start
    // itself did.
    player().calls.clear();
    toggle(playback);
    if (GetParam().rewinds) {
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(player().calls, (QStringList{QStringLiteral("seekToStart"), QStringLiteral("play 1")}));
        EXPECT_EQ(playback.currentTime(), 0);
    } else {
        EXPECT_EQ(player().calls, QStringList{QStringLiteral("play 1")});
        EXPECT_EQ(playback.currentTime(), GetParam().position);
    }
    EXPECT_TRUE(playback.isPlaying());
}

INSTANTIATE_TEST_SUITE_P(Margins, ChatInlinePlaybackRewindTest,
                         ::testing::Values(RewindRow{"TenthBeforeEnd", 9.9, true},
                                           RewindRow{"AtTheEnd", 10.0, true}, RewindRow{"Beyond", 12.0, true},
                                           RewindRow{"FifthBeforeEnd", 9.8, false},
                                           RewindRow{"Middle", 5.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatInlinePlaybackTest, StartWaitsForTheRewindToFinish) {
    ChatInlinePlayback playback(group);
    prepare(playback, 10);
    playback.seek(9.95);
    // Set after the seek to 9.95, so that what stays pending is the rewind made by the toggle.
    // Until it finishes, the toggle is suspended, the player is silent and the shown position
    // stays 9.95.
    player().holdSeeks = true;
    auto outcome = testing_support::start(playback.toggle(10, load.closure()));
    runPosted();
    EXPECT_FALSE(outcome->finished);
    EXPECT_FALSE(player().playing);
    EXPECT_EQ(playback.currentTime(), 9.95);
    player().finishSeek();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(player().playing);
    EXPECT_EQ(playback.currentTime(), 0);
}

TEST_F(ChatInlinePlaybackTest, PlaybackDestroyedDuringTheRewindEndsTheWaitQuietly) {
    // Held by pointer so that it can be destroyed while its own toggle is suspended in the rewind.
    // The coroutine must then finish without the playback, and with an ok outcome rather than an
    // error.
    auto playback = std::make_unique<ChatInlinePlayback>(group);
    prepare(*playback, 10);
    playback->seek(10);
    player().holdSeeks = true;
    auto outcome = testing_support::start(playback->toggle(10, load.closure()));
    runPosted();
    playback.reset();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->ok());
    EXPECT_TRUE(player().destroyed);
}

// --- monitor: position, length, end -------------------------------------------------------------

TEST_F(ChatInlinePlaybackTest, EndIsDeclaredOnlyWhenStoppedWithinTheEndMarginOfAKnownLength) {
    ChatInlinePlayback playback(group);
    QSignalSpy completions(&playback, &ChatInlinePlayback::completionCountChanged);
    toggle(playback, 0); // no manifest length, item length not known yet
    player().playing = false;
    player().position = 3;
    poll();
    EXPECT_TRUE(playback.isPlaying()) << "no length: the end cannot be declared";
    EXPECT_EQ(playback.currentTime(), 3);
    // One sleeper means the monitor is still waiting for its next poll, although the engine has
    // stopped.
    EXPECT_EQ(clock.sleepers(), 1U);

    player().length = 3.1; // 0.1 before the end: still short of the 0.08 margin
    poll();
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(playback.duration(), 3.1);

    player().playing = true;
    // 3.1 − 3.05 leaves 0.05, inside the margin of 0.08, so now `playing` alone holds back the
    // end. The next poll clears it and the end is declared.
    player().position = 3.05; // within the margin but the engine still plays
    poll();
    EXPECT_TRUE(playback.isPlaying());

    player().playing = false;
    poll();
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(playback.completionCount(), 1);
    EXPECT_EQ(completions.count(), 1);
    EXPECT_EQ(group.activePlayback(), nullptr);
    EXPECT_EQ(clock.sleepers(), 0U) << "the monitor ended";
    EXPECT_FALSE(player().calls.contains(QStringLiteral("seekToStart"))) << "the end does not rewind";
    // A further interval must not count the same end twice.
    poll();
    EXPECT_EQ(playback.completionCount(), 1);

    // The next start rewinds and a second completion counts once more.
    toggle(playback);
    // The toggle passes a fallback of 10, yet the item's length of 3.1 is what decides: 3.05 is
    // near the end of 3.1 but far from that of 10. The position of 0 below shows that the rewind
    // took place.
    EXPECT_EQ(player().calls.last(), QStringLiteral("play 1"));
    EXPECT_EQ(playback.currentTime(), 0);
    player().position = 3.1;
    player().playing = false;
    poll();
    EXPECT_EQ(playback.completionCount(), 2);
}

TEST_F(ChatInlinePlaybackTest, PauseStopAndFailureNeverCountACompletion) {
    ChatInlinePlayback playback(group);
    toggle(playback, 2);
    // No poll follows before the pause, so the monitor gets no chance to take this position for an
    // end.
    player().position = 2;
    toggle(playback); // pause at the very end
    playback.stop();
    EXPECT_EQ(clock.sleepers(), 0U);
    toggle(playback); // rewinds, plays
    player().failed = true;
    poll();
    EXPECT_EQ(playback.completionCount(), 0);
}

struct LengthRow {
    const char* name;
    double fallback;
    double itemLength;
    double expected; // after the first poll
    // Duration right after `prepare`, before the item has reported a length, so it comes from the
    // fallback alone: 6.5 stays 6.5, while −4 and NaN become 0.
    double atCreation;
};

class ChatInlinePlaybackLengthTest : public ChatInlinePlaybackTest,
                                     public ::testing::WithParamInterface<LengthRow> {};

TEST_P(ChatInlinePlaybackLengthTest, FallbackLengthUntilTheItemReportsAFinitePositiveOne) {
    ChatInlinePlayback playback(group);
    prepare(playback, GetParam().fallback);
    EXPECT_EQ(playback.duration(), GetParam().atCreation);
    // Set after the first duration check and before the start. In the first row the duration thus
    // goes from 6.5 to 7.25; an infinite, zero or negative item length leaves it at 6.5.
    player().length = GetParam().itemLength;
    toggle(playback, GetParam().fallback); // the first poll runs at once
    EXPECT_EQ(playback.duration(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChatInlinePlaybackLengthTest,
                         ::testing::Values(LengthRow{"ManifestThenItem", 6.5, 7.25, 7.25, 6.5},
                                           LengthRow{"NegativeFallbackIsZero", -4, kNaN, 0, 0},
                                           LengthRow{"NotANumberFallbackIsZero", kNaN, kNaN, 0, 0},
                                           LengthRow{"InfiniteItemIgnored", 6.5, kInfinity, 6.5, 6.5},
                                           LengthRow{"ZeroItemIgnored", 6.5, 0, 6.5, 6.5},
                                           LengthRow{"NegativeItemIgnored", 6.5, -1, 6.5, 6.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatInlinePlaybackTest, PositionIsNeverNegativeAndUnknownPositionKeepsTheLastOne) {
    ChatInlinePlayback playback(group);
    toggle(playback, 10);
    player().position = 4;
    poll();
    // An unknown position must not reset the display, so 4 stays. A negative one is a real reading
    // and is raised to 0.
    player().position = kNaN;
    poll();
    EXPECT_EQ(playback.currentTime(), 4);
    player().position = -0.5;
    poll();
    EXPECT_EQ(playback.currentTime(), 0);
}

// --- seeking ----------------------------------------------------------------------------------

TEST_F(ChatInlinePlaybackTest, SeekClampsBelowZeroPassesBeyondTheLengthAndIgnoresNonFiniteTargets) {
    ChatInlinePlayback playback(group);
    playback.seek(3); // no player: nothing
    EXPECT_EQ(playback.currentTime(), 0);
    prepare(playback, 10);
    playback.seek(-3);
    EXPECT_EQ(playback.currentTime(), 0);
    playback.seek(kNaN);
    playback.seek(kInfinity);
    // A single entry for three seeks: −3 reached the player as 0, while NaN and infinity were
    // dropped before it.
    EXPECT_EQ(player().calls, QStringList{QStringLiteral("seek 0")});
    playback.seek(25);
    EXPECT_EQ(player().calls.last(), QStringLiteral("seek 25"));
    EXPECT_EQ(playback.currentTime(), 25);
}

// --- exclusivity ------------------------------------------------------------------------------

TEST_F(ChatInlinePlaybackTest, StartingAnotherPausesTheOneThatPlayedAndKeepsItsPosition) {
    ChatInlinePlayback a(group);
    ChatInlinePlayback b(group);
    toggle(a);
    player(0).position = 2.5;
    // Lets the monitor take over 2.5 before the other playback starts.
    poll();
    EXPECT_EQ(group.activePlayback(), &a);
    toggle(b);
    EXPECT_FALSE(a.isPlaying());
    EXPECT_FALSE(player(0).playing);
    EXPECT_EQ(a.currentTime(), 2.5);
    EXPECT_TRUE(b.isPlaying());
    EXPECT_EQ(group.activePlayback(), &b);
    EXPECT_EQ(clock.sleepers(), 1U) << "only b polls";
    // Stopping a playback that is not the active one must leave the group's active pointer alone.
    a.stop();
    EXPECT_EQ(group.activePlayback(), &b);
    // Resuming a continues where it paused and pauses b in turn.
    toggle(a);
    EXPECT_EQ(player(0).calls.last(), QStringLiteral("play 1"));
    EXPECT_FALSE(b.isPlaying());
    EXPECT_EQ(group.activePlayback(), &a);
}

TEST_F(ChatInlinePlaybackTest, ADestroyedPlaybackIsNoLongerActiveAndItsMonitorEnds) {
    // The group refers to the active playback by pointer, so destruction has to clear that entry
    // or it would dangle. The monitor was asleep at that moment; the poll below wakes it so that
    // it can end.
    auto a = std::make_unique<ChatInlinePlayback>(group);
    toggle(*a);
    a.reset();
    EXPECT_EQ(group.activePlayback(), nullptr);
    poll();
    EXPECT_EQ(clock.sleepers(), 0U);
    ChatInlinePlayback b(group);
    toggle(b);
    EXPECT_TRUE(b.isPlaying());
}

// --- loading and failures -----------------------------------------------------------------------

TEST_F(ChatInlinePlaybackTest, FailedLoadShowsItsTextAndTheNextStartRetriesClearingIt) {
    ChatInlinePlayback playback(group);
    // An empty answer is how a load closure reports failure. No player is created, which is why
    // the next start loads again.
    load.answer.reset();
    toggle(playback);
    EXPECT_EQ(playback.error(), QStringLiteral("Не удалось загрузить вложение."));
    EXPECT_FALSE(playback.isLoading());
    EXPECT_EQ(playback.player(), nullptr);
    EXPECT_TRUE(players.created.empty());

    // The closure captures this object's address, so it has to outlive the coroutine that waits on
    // its gate.
    HeldLoad held;
    auto outcome = testing_support::start(playback.toggle(10, held.closure()));
    runPosted();
    EXPECT_TRUE(playback.isLoading());
    EXPECT_FALSE(playback.error().has_value()) << "cleared when the retry begins";
    held.gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(player().file, held.answer);
    // Loaded once: later starts never load again.
    toggle(playback);
    toggle(playback);
    // The one call is the failed load at the top. The two toggles just above also passed this
    // closure, and a needless reload would have made it 2 or more.
    EXPECT_EQ(load.calls, 1);
    EXPECT_EQ(held.calls, 1);
}

TEST_F(ChatInlinePlaybackTest, SecondPressWhileLoadingDoesNothing) {
    ChatInlinePlayback playback(group);
    HeldLoad held;
    auto first = testing_support::start(playback.toggle(10, held.closure()));
    runPosted();
    auto second = testing_support::start(playback.toggle(10, held.closure()));
    auto third = testing_support::start(playback.play(10, held.closure()));
    auto fourth = testing_support::start(playback.prepare(10, held.closure()));
    runPosted();
    // The later presses finish while the first still waits at the gate: they return at once
    // instead of queueing behind it.
    EXPECT_TRUE(second->finished && third->finished && fourth->finished);
    held.gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(players.created.size(), 1U);
    EXPECT_TRUE(playback.isPlaying());
}

TEST_F(ChatInlinePlaybackTest, PlayDoesNothingWhilePlayingAndPrepareStartsNothing) {
    ChatInlinePlayback playback(group);
    prepare(playback);
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_TRUE(player().calls.isEmpty());
    ASSERT_TRUE(run(playback.play(10, load.closure())).ok());
    ASSERT_TRUE(run(playback.play(10, load.closure())).ok()); // a repeated autoplay changes nothing
    EXPECT_TRUE(playback.isPlaying());
    // One entry after two calls to `play`. A second `toggle` would have paused instead, which is
    // why repeated autoplay needs its own method.
    EXPECT_EQ(player().calls, QStringList{QStringLiteral("play 1")});
}

TEST_F(ChatInlinePlaybackTest, ItemFailureShowsItsTextStopsPollingAndTheSamePlayerStartsAgain) {
    ChatInlinePlayback playback(group);
    toggle(playback);
    player().failed = true;
    poll();
    EXPECT_EQ(playback.error(), QStringLiteral("Не удалось воспроизвести вложение."));
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(clock.sleepers(), 0U);

    player().failed = false;
    toggle(playback);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(players.created.size(), 1U);
    EXPECT_TRUE(playback.error().has_value()) << "a restart does not clear the failure text";

    player().failed = true;
    // While the player gives no text of its own, the general message is shown, as above; once it
    // gives one, that text takes its place.
    player().failure = QStringLiteral("decoder missing");
    poll();
    EXPECT_EQ(playback.error(), QStringLiteral("decoder missing"));
}

TEST_F(ChatInlinePlaybackTest, PlaybackDestroyedWhileLoadingLeavesNothingBehind) {
    auto playback = std::make_unique<ChatInlinePlayback>(group);
    HeldLoad held;
    auto outcome = testing_support::start(playback->toggle(10, held.closure()));
    runPosted();
    playback.reset();
    // Opens the gate after the playback is gone. The load still returns a file, but no player may
    // be made from it.
    held.gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(players.created.empty());
}

// --- calls ------------------------------------------------------------------------------------

TEST_F(ChatInlinePlaybackTest, CallMediaStartStopsEveryPlayerAndNothingStartsUntilItEnds) {
    CallNotificationBus bus;
    group.followCalls(bus);
    QSignalSpy usingMedia(&group, &ChatInlinePlaybackGroup::callUsingMediaChanged);
    ChatInlinePlayback a(group);
    ChatInlinePlayback b(group);
    toggle(a);
    // Gives `b` a loaded player, so the refusals below come from the call and not from a missing
    // file.
    prepare(b);
    const QUuid call = QUuid::createUuid();
    bus.postCallMediaWillStart(call);
    EXPECT_TRUE(group.isCallUsingMedia());
    EXPECT_EQ(usingMedia.count(), 1);
    EXPECT_FALSE(a.isPlaying());
    EXPECT_FALSE(player(0).playing);
    EXPECT_EQ(group.activePlayback(), nullptr);

    toggle(b);
    ASSERT_TRUE(run(b.play(10, load.closure())).ok());
    EXPECT_FALSE(b.isPlaying());
    EXPECT_FALSE(player(1).playing);
    // `filter` matches substrings, so a play call at any rate would be found.
    EXPECT_FALSE(player(1).calls.filter(QStringLiteral("play")).size() > 0);

    ChatInlinePlayback c(group);
    toggle(c);
    EXPECT_EQ(players.created.size(), 2U) << "no load while a call uses the media";

    bus.postCallMediaDidEnd(QUuid::createUuid()); // another call's end changes nothing
    EXPECT_TRUE(group.isCallUsingMedia());
    bus.postCallMediaDidEnd(call);
    EXPECT_FALSE(group.isCallUsingMedia());
    // One signal for the start and one for the matching end; the end of the unrelated call sent
    // none.
    EXPECT_EQ(usingMedia.count(), 2);
    toggle(b);
    EXPECT_TRUE(b.isPlaying());
}

TEST_F(ChatInlinePlaybackTest, LoadFinishingAfterACallTookTheMediaDoesNotStart) {
    ChatInlinePlayback playback(group);
    HeldLoad held;
    auto outcome = testing_support::start(playback.toggle(10, held.closure()));
    runPosted();
    // Tells the group directly, without a bus, while the load is in flight. The player is still
    // created and kept, but the check made after the load prevents the start.
    group.callMediaWillStart(QUuid::createUuid());
    held.gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(playback.player(), nullptr);
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_TRUE(player().calls.isEmpty());
}

// --- clock text -------------------------------------------------------------------------------

struct ClockRow {
    const char* name;
    double seconds;
    const char* text;
};

class ChatClockTest : public ::testing::TestWithParam<ClockRow> {};

TEST_P(ChatClockTest, WholeMinutesAndSeconds) {
    // Seconds are cut, not rounded, so 59.9 gives 0:59. Minutes run on past an hour: 4503 = 75 ×
    // 60 + 3 gives 75:03. Negative and non-finite values read 0:00.
    EXPECT_EQ(chatClock(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChatClockTest,
    ::testing::Values(ClockRow{"Zero", 0, "0:00"}, ClockRow{"Fraction", 0.4, "0:00"},
                      ClockRow{"Negative", -1, "0:00"}, ClockRow{"Infinite", kInfinity, "0:00"},
                      ClockRow{"NotANumber", kNaN, "0:00"}, ClockRow{"AlmostAMinute", 59.9, "0:59"},
                      ClockRow{"Minute", 60, "1:00"}, ClockRow{"NoHours", 4503, "75:03"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
