/*
 * Drives async::TaskGroup with children that sleep on a virtual clock, so hours pass at once and
 * the order in which children end is fixed. The group gives each child a stop token and returns a
 * handle whose result can be awaited apart from the group's wait. A failing child stops its
 * siblings and its error comes out of wait; a stopped parent makes wait end with cancellation,
 * while cancelAll lets it succeed. Tests start their waits, move the clock or stop something, and
 * then let waitUntil bring the outcome in.
 */
#include "core/TaskGroup.h"

#include "core/Clock.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::start;
using testing_support::waitUntil;

namespace {

class TaskGroupTest : public ::testing::Test {
protected:
    // A child that sleeps for `after` of virtual time and then returns `value`.
    auto sleeper(Clock::Duration after, int value) {
        // A coroutine lambda reads its captures from the closure, even after it resumes, so the
        // closure must stay alive until the child ends.
        return [this, after, value](std::stop_token token) -> QCoro::Task<int> {
            co_await clock.sleep(after, token);
            co_return value;
        };
    }
    auto failer(Clock::Duration after, QString message) {
        // Declared to give an int, like the sleeper, but it only ever ends by an exception: its
        // own LiveError, or the cancellation of its sleep.
        return [this, after, message](std::stop_token token) -> QCoro::Task<int> {
            co_await clock.sleep(after, token);
            throw LiveError(message);
        };
    }

    // Time moves only through advance. The sleepers count shows whether a stopped child left a
    // sleep behind, so tests expect 0 at the end.
    VirtualClock clock;
};

TEST_F(TaskGroupTest, AFailingChildStopsItsSiblingAndWaitRethrowsThatFailure) {
    async::TaskGroup group;
    auto failing = group.spawn<int>(failer(1s, QStringLiteral("Сбой.")));
    auto waiting = group.spawn<int>(sleeper(1h, 2));
    auto waited = start(group.wait());

    // Only the failing child is due at one second; its sibling sleeps for an hour and so can end
    // only by being stopped.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    const auto* failure = waited->errorAs<LiveError>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message(), QStringLiteral("Сбой."));
    // The wait ends only after the stopped sibling has left too, not at the moment of the failure.
    EXPECT_TRUE(waiting.isFinished());
    EXPECT_EQ(clock.sleepers(), 0u);

    // Each handle reports its own child's end: the sibling was cancelled, and does not repeat the
    // failure that stopped it.
    auto sibling = start(waiting.result());
    ASSERT_TRUE(waitUntil([&] { return sibling->finished; }));
    EXPECT_TRUE(sibling->errorAs<CancellationError>());
    auto first = start(failing.result());
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(first->errorAs<LiveError>());
}

TEST_F(TaskGroupTest, OnlyTheFirstRealFailureCountsNotWhatSiblingsThrowWhileLeaving) {
    async::TaskGroup group;
    group.spawn<int>(failer(1s, QStringLiteral("first")));
    // Turns its cancellation into a new error on the way out, so the group sees a second real
    // failure after the first.
    group.spawn<void>([this](std::stop_token token) -> QCoro::Task<void> {
        try {
            co_await clock.sleep(1h, token);
        } catch (const CancellationError&) {
            throw LiveError(QStringLiteral("second"));
        }
    });
    auto waited = start(group.wait());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    ASSERT_TRUE(waited->errorAs<LiveError>());
    EXPECT_EQ(waited->errorAs<LiveError>()->message(), QStringLiteral("first"));
}

TEST_F(TaskGroupTest, ChildrenThatSucceedGiveTheirValuesBeforeAndAfterTheyEnd) {
    async::TaskGroup group;
    auto early = group.spawn<int>(sleeper(1s, 1));
    auto late = group.spawn<int>(sleeper(2s, 2));
    auto lateResult = start(late.result()); // awaited before the child ends
    auto waited = start(group.wait());
    // One second in, only the first child is due. The second needs two, so the group's wait has to
    // stay pending.
    clock.advance(1s);
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_TRUE(early.isFinished());
    EXPECT_FALSE(late.isFinished());
    EXPECT_FALSE(waited->finished);

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return waited->finished && lateResult->finished; }));
    EXPECT_TRUE(waited->ok());
    EXPECT_EQ(lateResult->value, 2);
    auto earlyResult = start(early.result()); // awaited after the child ended; a copy may ask again
    ASSERT_TRUE(waitUntil([&] { return earlyResult->finished; }));
    EXPECT_EQ(earlyResult->value, 1);
    // The result was already read once through the original handle; a copy still gives 1, so
    // reading does not use the value up.
    auto again = start(async::Child<int>(early).result());
    ASSERT_TRUE(waitUntil([&] { return again->finished; }));
    EXPECT_EQ(again->value, 1);
}

TEST_F(TaskGroupTest, StoppingTheParentStopsEveryChildAndWaitEndsWithCancellation) {
    std::stop_source parent;
    async::TaskGroup group(parent.get_token());
    auto a = group.spawn<int>(sleeper(1h, 1));
    auto b = group.spawn<int>(sleeper(2h, 2));
    auto waited = start(group.wait());
    parent.request_stop();
    EXPECT_FALSE(waited->finished); // the children leave by their own, posted, paths
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    EXPECT_TRUE(waited->errorAs<CancellationError>());
    EXPECT_TRUE(a.isFinished());
    EXPECT_TRUE(b.isFinished());
    EXPECT_EQ(clock.sleepers(), 0u);

    // A child spawned afterwards starts already stopped.
    auto afterwards = group.spawn<int>(sleeper(1s, 3));
    // The clock is not advanced, so the one-second sleep cannot end by itself and only the stop
    // can finish this child.
    auto result = start(afterwards.result());
    ASSERT_TRUE(waitUntil([&] { return result->finished; }));
    EXPECT_TRUE(result->errorAs<CancellationError>());
}

TEST_F(TaskGroupTest, AnAlreadyStoppedParentStopsChildrenFromTheStart) {
    std::stop_source parent;
    // Stopped before the group exists, so no later stop request is there to notify it; the group
    // has to honour the state it finds.
    parent.request_stop();
    async::TaskGroup group(parent.get_token());
    group.spawn<int>(sleeper(1s, 1));
    auto waited = start(group.wait());
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    EXPECT_TRUE(waited->errorAs<CancellationError>());
}

TEST_F(TaskGroupTest, CancelAllStopsChildrenWithoutMakingWaitFail) {
    async::TaskGroup group;
    auto child = group.spawn<int>(sleeper(1h, 1));
    auto waited = start(group.wait());
    group.cancelAll();
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    // Cancelling the children is not a failure of the group, so its wait succeeds, while the
    // child's own result below is still a cancellation.
    EXPECT_TRUE(waited->ok());
    auto result = start(child.result());
    ASSERT_TRUE(waitUntil([&] { return result->finished; }));
    EXPECT_TRUE(result->errorAs<CancellationError>());
}

TEST_F(TaskGroupTest, DestroyingTheGroupStopsChildrenThatStillRun) {
    // Lives outside the block so that the handle outlasts the group and can still be asked how the
    // child ended.
    std::optional<async::Child<int>> child;
    {
        async::TaskGroup group;
        child = group.spawn<int>(sleeper(1h, 1));
    }
    auto result = start(child->result());
    ASSERT_TRUE(waitUntil([&] { return result->finished; }));
    EXPECT_TRUE(result->errorAs<CancellationError>());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(TaskGroupTest, AChildFailingBeforeItsFirstWaitStillStopsTheOthers) {
    async::TaskGroup group;
    auto waiting = group.spawn<int>(sleeper(1h, 1));
    // This child throws with no wait before it. The clock never moves, so the sleeping sibling can
    // end only through this failure.
    group.spawn<void>([](std::stop_token) -> QCoro::Task<void> {
        throw DecodingError(DecodingError::Kind::Missing, QStringLiteral("x"));
        // Never reached, but it makes the lambda a coroutine; without it the exception would leave
        // the call directly instead of being kept in the task.
        co_return;
    });
    auto waited = start(group.wait());
    ASSERT_TRUE(waitUntil([&] { return waited->finished; }));
    EXPECT_TRUE(waited->errorAs<DecodingError>());
    EXPECT_TRUE(waiting.isFinished());
}

} // namespace
