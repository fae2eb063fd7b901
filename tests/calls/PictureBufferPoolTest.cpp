/*
 * Checks that pictures draw their memory from a pool and give it back when their last copy goes.
 * The tests compare pixel addresses to see reuse and use freeCount() to see what waits in the
 * pool. They also cover a change of size and buffers that outlive the pool.
 */
#include "calls/PictureBufferPool.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

// constBits() does not detach, so copies of one picture report the same address.
const std::uint8_t* memoryOf(const QImage& image) {
    return image.constBits();
}

TEST(PictureBufferPoolTest, ABufferComesBackOnlyWhenTheLastCopyOfItsPictureGoes) {
    const auto pool = PictureBufferPool::create(3);
    std::optional<QImage> shown = pool->takeImage(8, 4);
    ASSERT_FALSE(shown->isNull());
    EXPECT_EQ(shown->format(), QImage::Format_RGB32);
    const std::uint8_t* const memory = memoryOf(*shown);
    std::optional<QImage> copy = *shown;
    shown.reset();
    EXPECT_EQ(pool->freeCount(), 0U) << "a copy still shows the picture";

    // While a picture is held, every other picture gets memory of its own.
    const QImage next = pool->takeImage(8, 4);
    EXPECT_NE(memoryOf(next), memory);

    copy.reset();
    ASSERT_EQ(pool->freeCount(), 1U);
    const QImage reused = pool->takeImage(8, 4);
    EXPECT_EQ(memoryOf(reused), memory);
    EXPECT_EQ(pool->freeCount(), 0U);
}

TEST(PictureBufferPoolTest, PicturesHeldAtOnceNeverShareMemoryAndOnlyTheKeptFewWaitFree) {
    const auto pool = PictureBufferPool::create(2);
    std::vector<QImage> held;
    std::set<const std::uint8_t*> memories;
    // Five pictures from a pool made for two: the number limits the buffers kept free, not the
    // pictures held at once.
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool->takeImage(16, 16));
        held.back().fill(Qt::black);
        memories.insert(memoryOf(held.back()));
    }
    EXPECT_EQ(memories.size(), 5U);
    held.clear();
    EXPECT_EQ(pool->freeCount(), 2U);
}

TEST(PictureBufferPoolTest, ANewSizeLetsTheOldBuffersGoAndAPictureMayOutliveItsPool) {
    auto pool = PictureBufferPool::create(3);
    { const QImage small = pool->takeImage(4, 4); }
    ASSERT_EQ(pool->freeCount(), 1U);
    QImage larger = pool->takeImage(8, 8);
    EXPECT_EQ(pool->freeCount(), 0U) << "the old size's buffer is of no use any more";
    std::shared_ptr<std::uint8_t> planes = pool->take(100);
    EXPECT_TRUE(pool->takeImage(0, 8).isNull());

    // The track goes before its last picture is off the screen.
    pool.reset();
    // The buffer must stay writable without its pool.
    larger.fill(Qt::white);
    EXPECT_EQ(larger.pixel(7, 7), qRgb(255, 255, 255));
    // Picture and planes return their memory last, when no pool is left to take it.
    larger = QImage();
    planes.reset();
}

} // namespace
