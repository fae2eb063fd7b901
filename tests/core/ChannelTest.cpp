/*
 * Covers the two primitives that tasks wait on: a wake-up that remembers at most one notification,
 * and a channel that queues values in order until it is closed. The tests interleave waits, stops,
 * notifications and destruction before the event loop turns, because a waiter resumes later than
 * the call that woke it. What has to hold in that gap is that no value or wake-up gets lost with a
 * cancelled waiter.
 */
#include "core/Channel.h"
#include "core/Wakeup.h"

#include "support/Coro.h"
#include "support/PostedEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

TEST(WakeupTest, ANotifyBeforeTheWaitIsKeptAndEndsOneWaitPosted) {
    async::Wakeup wakeup;
    wakeup.notify();
    wakeup.notify(); // notifications do not count up
    EXPECT_TRUE(wakeup.isNotified());
    auto first = start(wakeup.wait({}));
    EXPECT_FALSE(first->finished); // even a ready wake-up resumes through the event loop
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(first->ok());
    EXPECT_FALSE(wakeup.isNotified());

    // The first wait has used up the flag, and the two early notifications counted as one. This
    // wait therefore stays pending until a new notify().
    auto second = start(wakeup.wait({}));
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_FALSE(second->finished);
    wakeup.notify();
    ASSERT_TRUE(waitUntil([&] { return second->finished; }));
    EXPECT_TRUE(second->ok());
    EXPECT_FALSE(wakeup.isNotified());
}

TEST(WakeupTest, ANotifyAfterACancelledWaitIsNotSpentOnIt) {
    async::Wakeup wakeup;
    std::stop_source stop;
    auto cancelled = start(wakeup.wait(stop.get_token()));
    stop.request_stop();
    // The stopped waiter has not resumed yet. The notification must pass it by and stay set, so
    // that the next wait ends at once.
    wakeup.notify();
    ASSERT_TRUE(waitUntil([&] { return cancelled->finished; }));
    EXPECT_TRUE(cancelled->errorAs<CancellationError>());
    EXPECT_TRUE(wakeup.isNotified());
    auto next = run(wakeup.wait({}));
    EXPECT_TRUE(next.ok());
}

TEST(WakeupTest, EachNotifyWakesTheOldestOfSeveralWaiters) {
    async::Wakeup wakeup;
    auto older = start(wakeup.wait({}));
    auto newer = start(wakeup.wait({}));
    // Two waiters and one notification: only the one that began first may finish, and the other
    // needs a notification of its own.
    wakeup.notify();
    ASSERT_TRUE(waitUntil([&] { return older->finished; }));
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_FALSE(newer->finished);
    wakeup.notify();
    ASSERT_TRUE(waitUntil([&] { return newer->finished; }));
}

TEST(WakeupTest, DestroyingItEndsAPendingWaitWithCancellation) {
    auto wakeup = std::make_unique<async::Wakeup>();
    auto pending = start(wakeup->wait({}));
    wakeup.reset();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
}

// Collects values until receive() yields an empty optional, which means closed with nothing left
// to deliver.
QCoro::Task<std::vector<int>> drain(async::Channel<int>& channel, std::stop_token token) {
    std::vector<int> received;
    for (;;) {
        const std::optional<int> value = co_await channel.receive(token);
        if (!value) {
            co_return received;
        }
        received.push_back(*value);
    }
}

TEST(ChannelTest, DeliversInOrderAcrossWaitsThenEndsOnceClosedAndDrained) {
    async::Channel<int> channel;
    channel.send(1);
    channel.send(2);
    auto received = start(drain(channel, {}));
    // An empty queue with an unfinished drain means that 1 and 2 were taken; 3 and 4 then come in
    // a later wait.
    ASSERT_TRUE(waitUntil([&] { return channel.size() == 0; }));
    EXPECT_FALSE(received->finished);
    channel.send(3);
    channel.send(4);
    // Closing refuses the 5 that follows but keeps 3 and 4, which are still to be received.
    channel.close();
    EXPECT_FALSE(channel.send(5));
    ASSERT_TRUE(waitUntil([&] { return received->finished; }));
    ASSERT_TRUE(received->ok());
    EXPECT_EQ(*received->value, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ChannelTest, AStoppedReceiveLeavesTheValueForTheNextOne) {
    async::Channel<int> channel;
    std::stop_source stop;
    auto pending = start(channel.receive(stop.get_token()));
    stop.request_stop();
    channel.send(7); // arrives after the stop, before the cancelled receiver resumes
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());

    std::stop_source stopped;
    stopped.request_stop();
    // The 7 is already queued, but a stopped token wins over a ready value and leaves it in place.
    EXPECT_TRUE(run(channel.receive(stopped.get_token())).errorAs<CancellationError>());
    auto next = run(channel.receive({}));
    EXPECT_EQ(next.value, std::optional<int>(7));
}

TEST(ChannelTest, AWokenReceiverThatIsStoppedPassesTheWakeUpOn) {
    async::Channel<int> channel;
    std::stop_source stop;
    auto first = start(channel.receive(stop.get_token()));
    // If the wake-up ended with the first receiver, this one would sleep on with 9 waiting in the
    // queue.
    auto second = start(channel.receive({}));
    channel.send(9);     // wakes the first receiver
    stop.request_stop(); // which then leaves without the value
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished; }));
    EXPECT_TRUE(first->errorAs<CancellationError>());
    EXPECT_EQ(second->value, std::optional<int>(9));
}

TEST(ChannelTest, DestroyingTheChannelEndsAPendingReceiveAsClosed) {
    auto channel = std::make_unique<async::Channel<std::unique_ptr<int>>>();
    auto pending = start(channel->receive({}));
    channel.reset();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    // Unlike a destroyed Wakeup, which cancels its waiter, this is a normal end: no error, just an
    // empty optional.
    ASSERT_TRUE(pending->ok());
    EXPECT_FALSE(pending->value->has_value());
}

} // namespace
