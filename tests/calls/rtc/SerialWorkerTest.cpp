#include "calls/rtc/SerialWorker_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Sinks are taken off their source through the worker and freed by the task that does it: a task
// left unrun, or run out of order, leaves the source calling a freed sink.
TEST(SerialWorkerTest, RunsEveryTaskInOrderOffTheCallersThreadEvenWhenDestroyedAtOnce) {
    for (const int count : {0, 1, 200}) {
        SCOPED_TRACE(count);
        std::vector<int> ran;
        std::vector<std::thread::id> threads;
        {
            SerialWorker worker;
            for (int i = 0; i < count; ++i) {
                worker.post([&ran, &threads, i] {
                    if (i == 0) {
                        // The first task is slow: the destructor arrives with the rest queued.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    ran.push_back(i);
                    threads.push_back(std::this_thread::get_id());
                });
            }
        }
        ASSERT_EQ(int(ran.size()), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(ran[size_t(i)], i);
            EXPECT_NE(threads[size_t(i)], std::this_thread::get_id());
        }
    }
}

} // namespace
