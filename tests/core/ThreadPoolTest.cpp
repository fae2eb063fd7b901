#include "core/ThreadPool.h"

#include "core/Errors.h"
#include "support/Coro.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <utility>

using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

// Outside the anonymous namespace: the test helper's coroutine frame holds it.
struct PoolThreads {
    QThread* work = nullptr;
    QThread* resumed = nullptr;
    int value = 0;
};

namespace {

class ThreadPoolTest : public ::testing::Test {
protected:
    ~ThreadPoolTest() override {
        gate->release(100);
        pool.waitForDone();
    }

    QThread* mainThread() const { return QCoreApplication::instance()->thread(); }

    QThreadPool pool;
    // Holds work on the pool until the test opens it; shared, since the work may outlive its awaiter.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
};

QCoro::Task<PoolThreads> computeOnPool(QThreadPool* pool) {
    auto [value, work] = co_await async::runInThreadPool(
        [] { return std::make_pair(42, QThread::currentThread()); }, {}, pool);
    co_return PoolThreads{work, QThread::currentThread(), value};
}

TEST_F(ThreadPoolTest, TheWorkRunsOnThePoolAndItsValueComesBackOnTheMainThread) {
    auto result = run(computeOnPool(&pool));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value->value, 42);
    EXPECT_NE(result.value->work, nullptr);
    EXPECT_NE(result.value->work, mainThread());
    EXPECT_EQ(result.value->resumed, mainThread());
}

TEST_F(ThreadPoolTest, AnExceptionOfTheWorkCrossesToTheAwaiterWithItsType) {
    auto failed = run(async::runInThreadPool(
        []() -> int { throw DecodingError(DecodingError::Kind::Corrupted, QStringLiteral("chunk")); }, {},
        &pool));
    ASSERT_TRUE(failed.errorAs<DecodingError>());
    EXPECT_EQ(failed.errorAs<DecodingError>()->path(), QStringLiteral("chunk"));

    auto done = run(async::runInThreadPool([] {}, {}, &pool));
    EXPECT_TRUE(done.ok());
}

TEST_F(ThreadPoolTest, AStoppedTokenEndsTheWaitAtOnceAndTheLateResultIsDropped) {
    auto result = std::make_shared<int>(5);
    std::weak_ptr<int> watched = result;
    std::stop_source stop;
    auto pending = start(async::runInThreadPool(
        [gate = gate, result = std::move(result)]() mutable {
            gate->acquire();
            return std::move(result);
        },
        stop.get_token(), &pool));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; })); // the work is still held at the gate
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_FALSE(watched.expired());

    gate->release();
    pool.waitForDone();
    ASSERT_TRUE(waitUntil([&] { return watched.expired(); }));
}

TEST_F(ThreadPoolTest, WorkThePoolDropsUnrunEndsWithCancellation) {
    pool.setMaxThreadCount(1);
    auto blocker = start(async::runInThreadPool([gate = gate] { gate->acquire(); }, {}, &pool));
    auto queued = start(async::runInThreadPool([] { return 1; }, {}, &pool));
    pool.clear();
    ASSERT_TRUE(waitUntil([&] { return queued->finished; }));
    EXPECT_TRUE(queued->errorAs<CancellationError>());
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return blocker->finished; }));
    EXPECT_TRUE(blocker->ok());
}

TEST_F(ThreadPoolTest, AnAlreadyStoppedTokenNeverStartsTheWork) {
    std::stop_source stop;
    stop.request_stop();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto result = run(async::runInThreadPool([ran] { ran->store(true); }, stop.get_token(), &pool));
    EXPECT_TRUE(result.errorAs<CancellationError>());
    pool.waitForDone();
    EXPECT_FALSE(ran->load());
}

// What the crypto library's error queue of a thread still holds as the thread exits: the last of
// the thread's code, after its finish, which is all that the end of a pool waits for.
struct ErrorQueueAtExit {
    std::atomic<unsigned long> pending{0};
    std::binary_semaphore exited{0};
};

void leaveCryptoErrorAndWatchExit(std::shared_ptr<ErrorQueueAtExit> watch) {
    struct Probe {
        ~Probe() {
            if (watch) {
                watch->pending = ERR_peek_error();
                watch->exited.release();
            }
        }
        std::shared_ptr<ErrorQueueAtExit> watch;
    };
    thread_local Probe probe;
    probe.watch = std::move(watch);
    ERR_raise(ERR_LIB_USER, 1);
}

// The library's state of a pool thread (its error queue, its random generators) is released as the
// thread finishes, which the pool's end waits for; left to the thread's exit, a process leaving at
// once may overtake it after the library's own exit clean-up has gone. The work given to the pool
// directly shows the probe sees a state the thread still holds.
TEST(ThreadPoolCryptoStateTest, APoolThreadReleasesTheCryptoLibrarysStateAsItFinishes) {
    using namespace std::chrono_literals;
    for (const bool asJob : {true, false}) {
        SCOPED_TRACE(asJob ? "through runInThreadPool" : "given to the pool directly");
        auto watch = std::make_shared<ErrorQueueAtExit>();
        {
            QThreadPool pool;
            if (asJob) {
                auto done =
                    run(async::runInThreadPool([watch] { leaveCryptoErrorAndWatchExit(watch); }, {}, &pool));
                ASSERT_TRUE(done.ok());
            } else {
                pool.start([watch] { leaveCryptoErrorAndWatchExit(watch); });
            }
        } // the pool's end waits for its thread to finish
        ASSERT_TRUE(watch->exited.try_acquire_for(10s)) << "the pool thread never exited";
        if (asJob) {
            EXPECT_EQ(watch->pending.load(), 0UL);
        } else {
            EXPECT_NE(watch->pending.load(), 0UL);
        }
    }
}

} // namespace
