#include "calls/rtc/ThreadArenaRelease_p.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <malloc.h>

namespace {

// Below the smallest mmap threshold the library ever uses (128 KiB): always carved from the arena.
constexpr std::size_t kGrowthBlock = 120 * 1024;
// Above the highest trim threshold it ever sets by itself (twice its 32 MiB mmap ceiling).
constexpr std::size_t kGrowth = std::size_t(66) << 20;

struct ReleaseAtExit {
    ~ReleaseAtExit() { releaseThreadArena(); }
};

} // namespace

void releaseThreadArena() {
    std::vector<void*> blocks;
    blocks.reserve(kGrowth / kGrowthBlock + 1);
    for (std::size_t grown = 0; grown < kGrowth; grown += kGrowthBlock) {
        void* block = std::malloc(kGrowthBlock);
        if (block == nullptr) {
            break;
        }
        blocks.push_back(block);
    }
    // In order: each block joins the free one before it, and only the last reaches the top, which is
    // then trimmed once.
    for (void* block : blocks) {
        std::free(block);
    }
    malloc_trim(0);
}

void releaseThreadArenaAtExit() {
    thread_local ReleaseAtExit release;
    (void)release;
}
