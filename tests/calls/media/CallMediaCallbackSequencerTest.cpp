/*
 * Checks that queued callbacks run one at a time in the order they were enqueued, that a throwing
 * one does not block the next, and that destroying the sequencer drops work that has not started.
 * The tests enqueue coroutines, pump posted events with runPosted(), and read the outcome from a
 * log the coroutines write to.
 */
#include "calls/media/CallMediaCallbackSequencer.h"

#include "core/Async.h"
#include "support/PostedEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An operation that logs its start, waits until the test opens its gate, then logs its end.
struct GatedOperation {
    std::vector<std::string>* log;
    std::string name;
    // The operation is copied when it is enqueued, so the slot is shared through a second pointer:
    // the waiter stored by the running copy is seen by the test. Null means the operation does not
    // wait.
    std::shared_ptr<std::shared_ptr<async::Waiter>> gate;

    QCoro::Task<void> operator()() const {
        log->push_back(name + " start");
        if (gate) {
            auto slot = gate;
            async::WaitAwaitable waiting(
                std::stop_token{}, [slot](const std::shared_ptr<async::Waiter>& waiter) { *slot = waiter; });
            co_await std::move(waiting);
        }
        log->push_back(name + " end");
    }
};

TEST(CallMediaCallbackSequencerTest, OperationsRunInEnqueueOrderEachAfterThePreviousHasFinished) {
    CallMediaCallbackSequencer sequencer;
    std::vector<std::string> log;
    auto gate = std::make_shared<std::shared_ptr<async::Waiter>>();

    sequencer.enqueue(GatedOperation{&log, "first", gate});
    sequencer.enqueue(GatedOperation{&log, "second", nullptr});
    // Nothing runs inside enqueue.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(sequencer.isIdle());

    testing_support::runPosted(8);
    // The first waits; the second must not start meanwhile.
    EXPECT_EQ(log, std::vector<std::string>{"first start"});
    sequencer.enqueue(GatedOperation{&log, "third", nullptr});
    testing_support::runPosted(8);
    EXPECT_EQ(log, std::vector<std::string>{"first start"});

    // The slot is filled only once the first operation has reached its wait, so this must hold
    // before the waiter is completed.
    ASSERT_TRUE(*gate);
    (*gate)->complete();
    testing_support::runPosted(8);
    EXPECT_EQ(log, (std::vector<std::string>{"first start", "first end", "second start", "second end",
                                             "third start", "third end"}));
    EXPECT_TRUE(sequencer.isIdle());
}

TEST(CallMediaCallbackSequencerTest, AFailingOperationDoesNotStopTheOnesBehindIt) {
    CallMediaCallbackSequencer sequencer;
    std::vector<std::string> log;
    // The test main fails a test on an unhandled error: this one is expected.
    int reported = 0;
    const auto previous = async::setUnhandledErrorReporter([&](std::exception_ptr) { ++reported; });
    sequencer.enqueue([]() -> QCoro::Task<void> {
        throw std::runtime_error("broken callback");
        // Makes the lambda a coroutine, so the exception travels through the task instead of
        // leaving the call itself.
        co_return;
    });
    sequencer.enqueue(GatedOperation{&log, "next", nullptr});
    testing_support::runPosted(8);
    // The installed reporter refers to a local of this test, so it must not stay in place after
    // it.
    async::setUnhandledErrorReporter(previous);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"next start", "next end"}));
}

TEST(CallMediaCallbackSequencerTest, OperationsStillQueuedWhenTheSequencerGoesAreDropped) {
    // Declared outside the block because the operation holds a pointer to it and the log is read
    // after the sequencer is gone.
    std::vector<std::string> log;
    {
        CallMediaCallbackSequencer sequencer;
        sequencer.enqueue(GatedOperation{&log, "late", nullptr});
    }
    testing_support::runPosted(8);
    EXPECT_TRUE(log.empty());
}

} // namespace
