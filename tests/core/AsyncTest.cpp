/*
 * Pins down how coroutine tasks wait, get cancelled, report failures and end with their owner.
 * Most tests start a task on a virtual clock, move time by hand, and then let the event loop run
 * through waitUntil or runPosted before they look at the outcome. The reporter for unhandled
 * errors is state shared beyond a single test, so the tests about escaping failures swap it
 * through RecordingReporter and put it back on leaving.
 */
#include "core/Async.h"
#include "core/Clock.h"

#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

QCoro::Task<int> sleepThenValue(Clock& clock, Clock::Duration d, std::stop_token token, int value) {
    co_await clock.sleep(d, token);
    co_return value;
}

TEST(VirtualClockTest, SleepEndsOnlyWhenTimeIsAdvancedPastItsDeadline) {
    VirtualClock clock;
    std::stop_source stop;
    auto out = start(sleepThenValue(clock, 30s, stop.get_token(), 7));
    // One second short of the 30 s deadline. The queue is run before the check, so a resumption
    // posted too early would show up as a finished task.
    clock.advance(29s);
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_FALSE(out->finished);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    EXPECT_EQ(out->value, 7);
}

// A sleep begins only after the one before it has ended, so the deadlines form a chain: 30 s, 60 s
// and so on up to 600 s.
QCoro::Task<void> loop(Clock& clock, std::stop_token token, std::vector<Clock::Duration>& ticks) {
    for (int i = 0; i < 20; ++i) {
        co_await clock.sleep(30s, token);
        ticks.push_back(clock.now());
    }
}

TEST(VirtualClockTest, ChainedSleepsFireAtTheirOwnDeadlinesWithinOneAdvance) {
    VirtualClock clock;
    std::vector<Clock::Duration> ticks;
    const auto startTime = clock.now();
    auto out = start(loop(clock, std::stop_token{}, ticks));
    // Covers all 20 sleeps at once, though the last is not even requested until 570 s. If the
    // clock jumped straight to the end, the first tick would read 600 s instead of 30 s.
    clock.advance(600s);
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_EQ(ticks.size(), 20u);
    EXPECT_EQ(ticks.front() - startTime, 30s);
    EXPECT_EQ(ticks.back() - startTime, 600s);
}

TEST(CancellationTest, StoppingTheTokenEndsAPendingWaitWithCancellationAndIsPosted) {
    VirtualClock clock;
    std::stop_source stop;
    auto out = start(sleepThenValue(clock, 30s, stop.get_token(), 1));
    stop.request_stop();
    // The resumption is queued, never run inside request_stop().
    EXPECT_FALSE(out->finished);
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    EXPECT_TRUE(out->errorAs<CancellationError>());
    // The cancelled wait must also leave the clock, not just resume its task.
    EXPECT_EQ(clock.sleepers(), 0u);
}

QCoro::Task<void> twoTurns(std::stop_token token, std::vector<int>& order) {
    order.push_back(1);
    auto turnEnds = async::nextTurn(token);
    co_await std::move(turnEnds);
    order.push_back(3);
}

TEST(NextTurnTest, WhatWasPostedRunsBetweenTheTurnsAndAStopEndsTheWaitWithCancellation) {
    std::vector<int> order;
    // Posted before the task starts, yet 1 comes first: the task's body runs at once up to its
    // first wait. Its next turn is then queued behind this call, which gives 1, 2, 3.
    async::post([&] { order.push_back(2); });
    auto resumed = start(twoTurns({}, order));
    ASSERT_TRUE(waitUntil([&] { return resumed->finished; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(resumed->ok());

    order.clear();
    std::stop_source stop;
    auto stopped = start(twoTurns(stop.get_token(), order));
    // The task has already recorded 1 and is waiting. The wait ends by throwing, so 3 is not
    // reached.
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return stopped->finished; }));
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_NE(stopped->errorAs<CancellationError>(), nullptr);
}

TEST(CancellationTest, AnAlreadyStoppedTokenFailsBeforeWaiting) {
    VirtualClock clock;
    std::stop_source stop;
    stop.request_stop();
    // Nothing advances the clock, so the sleep cannot end by time; the result has to come from the
    // token.
    auto result = run(sleepThenValue(clock, 1s, stop.get_token(), 1));
    EXPECT_TRUE(result.errorAs<CancellationError>());
}

TEST(TaskHandleTest, CancelAndDestroyStopTheTaskAndMarkItFinished) {
    VirtualClock clock;
    int iterations = 0;
    // The loop has no exit of its own: only the exception from a cancelled sleep ends it.
    auto body = [&](std::stop_token token) -> QCoro::Task<void> {
        for (;;) {
            co_await clock.sleep(2s, token);
            ++iterations;
        }
    };
    auto handle = async::TaskHandle::start(body);
    // Sleeps end at 2 s and 4 s, which makes two iterations, and the third is left pending until 6
    // s for the cancel to hit.
    clock.advance(4s);
    EXPECT_EQ(iterations, 2);
    EXPECT_TRUE(handle.isRunning());
    handle.cancel();
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    clock.advance(10s);
    EXPECT_EQ(iterations, 2);

    { auto scoped = async::TaskHandle::start(body); }
    // The handle went out of scope just above without a cancel() call. Its task would have fitted
    // five iterations into these 10 s, so an unchanged count shows that destruction alone stops
    // it.
    clock.advance(10s);
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_EQ(iterations, 2);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClockTest, CountsBootTimeAndSleepsShortly) {
    SystemClock clock;
    const auto before = clock.now();
    auto result = run(sleepThenValue(clock, 5ms, std::stop_token{}, 3));
    EXPECT_EQ(result.value, 3);
    // Only a lower bound is checked, because a loaded machine may wake the task much later than
    // asked.
    EXPECT_GE(clock.now() - before, 5ms);

    std::stop_source stop;
    // An hour of real time: the test can finish only if the stop ends the sleep.
    auto pending = start(sleepThenValue(clock, 1h, stop.get_token(), 0));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
}

} // namespace

namespace {

QCoro::Task<void> awaitWithCapturedOwner(std::shared_ptr<int> owner, std::stop_token token) {
    // The first callable completes the waiter on the spot, so the wait has nothing left to wait
    // for. The second does nothing and exists here to hold another copy of the owner.
    async::WaitAwaitable completed(
        token, [owner](const std::shared_ptr<async::Waiter>& waiter) { waiter->complete(); }, [owner] {});
    co_await std::move(completed);
}

TEST(WaitAwaitableTest, CallablesCapturingOwnersAreReleasedExactlyOnce) {
    auto owner = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
        auto result = run(awaitWithCapturedOwner(owner, {}));
        ASSERT_TRUE(result.ok());
    }
    ASSERT_TRUE(testing_support::runPosted());
    // Each round copies the pointer into the parameter and into both callables. Back at 1 after
    // three rounds, no copy has been left behind; a leak would add up from round to round.
    EXPECT_EQ(owner.use_count(), 1);
}

} // namespace

namespace {

// Swaps the test main's reporter (which fails the test) for one that records, for the test's span.
class RecordingReporter {
public:
    RecordingReporter()
        : m_previous(async::setUnhandledErrorReporter(
              [this](std::exception_ptr error) { errors.push_back(std::move(error)); })) {}
    ~RecordingReporter() { async::setUnhandledErrorReporter(std::move(m_previous)); }
    // The installed reporter captures this, so a copy would leave it writing into the first object
    // while both destructors try to restore the previous reporter.
    RecordingReporter(const RecordingReporter&) = delete;
    RecordingReporter& operator=(const RecordingReporter&) = delete;

    [[nodiscard]] bool replacedAReporter() const { return static_cast<bool>(m_previous); }

    // Declared before m_previous, and so constructed first: initializing m_previous already
    // installs the reporter that appends here.
    std::vector<std::exception_ptr> errors;

private:
    async::UnhandledErrorReporter m_previous;
};

TEST(UnhandledErrorTest, AFailureEscapingATaskBodyReachesTheReporterOnce) {
    RecordingReporter reporter;
    EXPECT_TRUE(reporter.replacedAReporter());
    VirtualClock clock;
    // The handle stays in scope until the task has failed, so the error escapes from a running
    // body and not from one being cancelled.
    auto handle = async::TaskHandle::start([&](std::stop_token token) -> QCoro::Task<void> {
        co_await clock.sleep(1s, token);
        throw LiveError(QStringLiteral("Сбой цикла."));
    });
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    ASSERT_EQ(reporter.errors.size(), 1u);
    EXPECT_EQ(describeError(reporter.errors.front()), QStringLiteral("Сбой цикла."));
}

TEST(UnhandledErrorTest, CancelsEndingATaskAreNotReported) {
    RecordingReporter reporter;
    VirtualClock clock;
    auto stopped = async::TaskHandle::start(
        [&](std::stop_token token) -> QCoro::Task<void> { co_await clock.sleep(1h, token); });
    auto requestCancelled = async::TaskHandle::start([&](std::stop_token token) -> QCoro::Task<void> {
        co_await clock.sleep(1s, token);
        // A cancelled request has its own error type but counts as a cancel too, so the reporter
        // has to be spared by meaning and not by the type CancellationError alone.
        throw UrlError(UrlError::kCancelledCode, QStringLiteral("cancelled"));
    });
    stopped.cancel();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !stopped.isRunning() && !requestCancelled.isRunning(); }));
    EXPECT_TRUE(reporter.errors.empty());
}

TEST(UnhandledErrorTest, WithoutAReporterEscapedFailuresAreDropped) {
    // Needed for its destructor, which brings back the reporter that was set before the test; the
    // next line removes the recording one.
    RecordingReporter restoresTheTestReporter;
    async::setUnhandledErrorReporter({});
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the plain call instead of being held by a task.
    auto handle = async::TaskHandle::start([](std::stop_token) -> QCoro::Task<void> {
        throw std::runtime_error("dropped");
        co_return;
    });
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    EXPECT_TRUE(restoresTheTestReporter.errors.empty());
}

} // namespace

namespace {

TEST(DetachTest, TheOwnersDestructionStopsItsTasksWithoutAReport) {
    RecordingReporter reporter;
    VirtualClock clock;
    auto owner = std::make_unique<QObject>();
    int ended = 0;
    bool ranOn = false;
    for (int i = 0; i < 2; ++i) {
        async::detach(*owner, [&](std::stop_token token) -> QCoro::Task<void> {
            // Counts the end of a body however it comes, by return or by exception, as its
            // destructor runs when the coroutine's locals go. ranOn tells the two apart, being set
            // only if the sleep ended normally.
            struct Ended {
                int& count;
                ~Ended() { ++count; }
            } end{ended};
            co_await clock.sleep(1h, token);
            ranOn = true;
        });
    }
    clock.advance(1s);
    ASSERT_TRUE(testing_support::runPosted());
    // No handle was kept, and yet both tasks are still waiting: the living owner is enough to keep
    // them going.
    EXPECT_EQ(ended, 0);

    owner.reset();
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
    // Goes past the one-hour deadline, so a sleep that had survived its owner would now resume and
    // set ranOn.
    clock.advance(2h);
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_FALSE(ranOn);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_TRUE(reporter.errors.empty());
}

// Sleeps with an empty token, so an owner's end cannot cut it short and the failure does happen.
// The message is taken by value, as the coroutine outlives the caller's temporary; the clock is a
// reference and must live on.
QCoro::Task<void> failAfter(Clock& clock, Clock::Duration delay, QString message) {
    co_await clock.sleep(delay, std::stop_token{});
    throw LiveError(message);
}

TEST(DetachTest, AFailureOfADetachedTaskReachesTheReporterAndACancelDoesNot) {
    RecordingReporter reporter;
    VirtualClock clock;
    QObject owner;
    // This form hands over a task that already runs, the two below a body that receives a token.
    // The delays of 1 s, 2 s and 3 s fix the order of the reports.
    async::detach(owner, failAfter(clock, 1s, QStringLiteral("Сбой без ожидающего.")));
    async::detach(owner, [&](std::stop_token token) -> QCoro::Task<void> {
        co_await clock.sleep(2s, token);
        throw LiveError(QStringLiteral("Сбой тела."));
    });
    async::detach(owner, [&](std::stop_token token) -> QCoro::Task<void> {
        co_await clock.sleep(3s, token);
        throw CancellationError();
    });
    clock.advance(3s);
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 0; }));
    ASSERT_TRUE(testing_support::runPosted());
    ASSERT_EQ(reporter.errors.size(), 2u);
    EXPECT_EQ(describeError(reporter.errors[0]), QStringLiteral("Сбой без ожидающего."));
    EXPECT_EQ(describeError(reporter.errors[1]), QStringLiteral("Сбой тела."));
}

QCoro::Task<int> valueAfter(Clock& clock, Clock::Duration delay, int value) {
    co_await clock.sleep(delay, std::stop_token{});
    co_return value;
}

TEST(DetachTest, AContinuationRunsOnTheResultOnlyWhileItsOwnerLives) {
    RecordingReporter reporter;
    VirtualClock clock;
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::vector<int> delivered;
    async::detach(*kept, valueAfter(clock, 1s, 7), [&](int value) { delivered.push_back(value); });
    // Ends at the same moment as the task above, so the owner's life is the only thing that
    // decides between delivering 7 and dropping 8.
    async::detach(*gone, valueAfter(clock, 1s, 8), [&](int value) { delivered.push_back(value); });
    bool voidRan = false;
    async::detach(*gone, failAfter(clock, 2s, QStringLiteral("Сбой после ухода владельца.")),
                  [&] { voidRan = true; });
    // Destroyed while both of its tasks are pending. They still run to their end, as their sleeps
    // take no token; only the continuations are dropped.
    gone.reset();
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 0; }));
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_EQ(delivered, std::vector<int>{7});
    EXPECT_FALSE(voidRan);
    ASSERT_EQ(reporter.errors.size(), 1u) << "the owner's going hides no failure";
    EXPECT_EQ(describeError(reporter.errors[0]), QStringLiteral("Сбой после ухода владельца."));
}

TEST(DetachTest, AFailureOfAContinuationReachesTheReporter) {
    RecordingReporter reporter;
    VirtualClock clock;
    QObject owner;
    // The awaited task succeeds with 1, so the single report can come only from the continuation's
    // own throw.
    async::detach(owner, valueAfter(clock, 1s, 1),
                  [](int) { throw LiveError(QStringLiteral("Сбой продолжения.")); });
    clock.advance(1s);
    ASSERT_TRUE(testing_support::runPosted());
    ASSERT_EQ(reporter.errors.size(), 1u);
    EXPECT_EQ(describeError(reporter.errors[0]), QStringLiteral("Сбой продолжения."));
}

TEST(DetachTest, FinishedTasksReleaseWhatTheyHeldWhileTheOwnerLives) {
    QObject owner;
    auto held = std::make_shared<int>(0);
    async::detach(owner, [held](std::stop_token) -> QCoro::Task<void> { co_return; });
    async::detach(owner, [held](std::stop_token) -> QCoro::Task<void> { co_return; });
    ASSERT_TRUE(testing_support::runPosted());
    // Both bodies captured a copy. Only the local one is left although the owner is still alive,
    // so a finished task does not keep its captures until the owner goes.
    EXPECT_EQ(held.use_count(), 1);
    // Two tasks were detached but one child remains, so children do not pile up with the number of
    // tasks.
    EXPECT_EQ(owner.children().size(), 1);
}

} // namespace
