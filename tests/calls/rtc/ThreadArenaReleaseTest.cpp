#include "calls/rtc/ThreadArenaRelease_p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

// The process's resident memory, in MiB, counted exactly (the status file's figure lags behind).
double residentMiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            return std::stod(line.substr(4)) / 1024.0;
        }
    }
    return 0;
}

// A call's worth of codec memory on a thread of its own, written to and freed before the thread
// ends, as a call's queue threads do.
void holdAndFree(bool releaseAtExit) {
    std::thread thread([releaseAtExit] {
        if (releaseAtExit) {
            releaseThreadArenaAtExit();
        }
        std::vector<void*> blocks;
        for (int index = 0; index < 16; ++index) {
            const std::size_t bytes = std::size_t(1 + index % 3) << 20;
            void* block = std::malloc(bytes);
            std::memset(block, 1, bytes);
            blocks.push_back(block);
        }
        for (void* block : blocks) {
            std::free(block);
        }
    });
    thread.join();
    malloc_trim(0);
}

TEST(ThreadArenaReleaseTest, AThreadGivesWhatItFreedBackAsItEndsAfterTheProcessFreedALargePicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the sanitizer's allocator, with its quarantine of freed memory, stands in for the C library's";
#endif
    // A large picture decoded and let go before: the allocator now keeps tens of megabytes free in
    // each thread's arena.
    {
        const std::size_t bytes = std::size_t(24) << 20;
        void* volatile picture = std::malloc(bytes);
        std::memset(picture, 1, bytes);
        std::free(picture);
    }
    const double before = residentMiB();
    holdAndFree(false);
    const double keptWithout = residentMiB() - before;
    if (keptWithout < 16) {
        GTEST_SKIP() << "this C library gives a thread's free memory back by itself (" << keptWithout
                     << " MiB kept)";
    }

    // The next thread takes the arena the last one left, with what that one kept.
    holdAndFree(true);
    EXPECT_LT(residentMiB() - before, 4.0) << "the threads' arena kept what they freed";
}

} // namespace
