#include "chat/e2ee/ChatCrypto.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <latch>
#include <limits>
#include <semaphore>
#include <thread>

// Only the sanitizer's allocator counts the heap in use exactly: the C library's count takes what a
// thread's cache holds freed for in use until the thread exits, which is the window looked at here.
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)

constexpr int kThreads = 8;
// Other threads of the process allocate and free meanwhile now and then: the least of a few rounds
// is the state the pool left behind.
constexpr int kRounds = 3;

// Heap bytes in use by the whole process.
std::ptrdiff_t heapInUse() {
    return std::ptrdiff_t(__sanitizer_get_current_allocated_bytes());
}

// Holds each pool thread between its finish, which the pool's end waits for, and its exit, where
// the thread's key destructors would run: the window a process leaving meanwhile falls into.
std::counting_semaphore<kThreads> exitGate(0);
std::atomic<int> passedGate{0};

struct HeldAtExit {
    ~HeldAtExit() {
        exitGate.acquire();
        ++passedGate;
    }
};

// Heap still in use once a pool of `kThreads` threads, each running `work`, has ended, against
// before it started; the threads are held short of their exit meanwhile.
template <class Work>
std::ptrdiff_t heapLeftByEndedPool(const Work& work) {
    const std::ptrdiff_t before = heapInUse();
    {
        QThreadPool pool;
        pool.setMaxThreadCount(kThreads);
        // All jobs at once, so each has a thread of its own.
        std::latch started(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            pool.start([&] {
                thread_local HeldAtExit held;
                static_cast<void>(&held);
                work();
                started.arrive_and_wait();
            });
        }
        pool.waitForDone();
    }
    const std::ptrdiff_t after = heapInUse();
    passedGate = 0;
    exitGate.release(kThreads);
    // No permit is left over for the next pool's threads to slip through.
    while (passedGate < kThreads) {
        std::this_thread::yield();
    }
    return after - before;
}

void useCrypto() {
    const ChatCrypto::SecretBytes key = ChatCrypto::randomSecret(ChatCrypto::kKeySize);
    const QByteArray box = ChatCrypto::seal(key, QByteArrayLiteral("chunk"), QByteArrayLiteral("blob"));
    static_cast<void>(ChatCrypto::open(key, box, QByteArrayLiteral("blob")));
    static_cast<void>(ChatCrypto::sha256(box));
}

#endif

// What the crypto library keeps per thread (random generators, error queue: some kilobytes) is
// released by the time the pool's end has waited for the thread, not left to the thread's exit,
// which a process leaving at once may overtake.
TEST(ChatCryptoThreadStateTest, PoolThreadsHandBackTheLibrarysStateBeforeThePoolsEndReturns) {
#if defined(__SANITIZE_ADDRESS__)
    // The library's shared state is made once, on first use in the process: not this test's concern.
    useCrypto();
    static_cast<void>(heapLeftByEndedPool(useCrypto));
    std::ptrdiff_t left = std::numeric_limits<std::ptrdiff_t>::max();
    for (int round = 0; round < kRounds; ++round) {
        const std::ptrdiff_t idle = heapLeftByEndedPool([] {});
        left = std::min(left, heapLeftByEndedPool(useCrypto) - idle);
    }
    EXPECT_LT(left, std::ptrdiff_t(512) * kThreads)
        << "bytes per thread outliving the pool's end: " << left / kThreads;
#else
    GTEST_SKIP() << "needs the sanitizer's exact count of the heap in use";
#endif
}

} // namespace
