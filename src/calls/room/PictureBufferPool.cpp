/*
 * Hands out picture memory and takes it back for reuse, so a steady stream of pictures of one size
 * needs no new allocation for each. A buffer returns through its pointer's deleter, which may run
 * on another thread, so the free list is guarded by the mutex.
 */
#include "calls/room/PictureBufferPool.h"

#include <utility>
#include <vector>

// The pool must be owned by a shared_ptr, or weak_from_this() in take() would be empty and no
// buffer would come back.
std::shared_ptr<PictureBufferPool> PictureBufferPool::create(std::size_t kept) {
    return std::shared_ptr<PictureBufferPool>(new PictureBufferPool(kept));
}

PictureBufferPool::PictureBufferPool(std::size_t kept)
    : m_kept(kept) {}

std::shared_ptr<std::uint8_t> PictureBufferPool::take(std::size_t bytes) {
    std::unique_ptr<std::uint8_t[]> buffer;
    // Let go of after the lock.
    std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> stale;
    {
        // Free buffers of another size are given up here: after a change of picture size they
        // would only take up places.
        const std::lock_guard lock(m_mutex);
        for (auto& each : m_free) {
            if (each.second != bytes) {
                stale.push_back(std::move(each));
            }
        }
        std::erase_if(m_free, [](const auto& each) { return !each.first; });
        if (!m_free.empty()) {
            buffer = std::move(m_free.back().first);
            m_free.pop_back();
        }
    }
    if (!buffer) {
        // The memory is not cleared, and a reused buffer still holds its old picture, so the
        // caller has to write every byte.
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    }
    // A picture may outlive its track's pool: its memory is then simply freed.
    return std::shared_ptr<std::uint8_t>(buffer.release(),
                                         [pool = weak_from_this(), bytes](std::uint8_t* released) {
                                             if (const auto still = pool.lock()) {
                                                 still->giveBack(released, bytes);
                                             } else {
                                                 delete[] released;
                                             }
                                         });
}

QImage PictureBufferPool::takeImage(int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    // The image keeps the buffer through this heap copy of the pointer, deleted when its last user
    // lets go. A 640 by 360 picture takes 2560 bytes a line, 921600 in all.
    auto* held = new std::shared_ptr<std::uint8_t>(take(std::size_t(bytesPerLine) * std::size_t(height)));
    return QImage(
        held->get(), width, height, bytesPerLine, QImage::Format_RGB32,
        [](void* info) { delete static_cast<std::shared_ptr<std::uint8_t>*>(info); }, held);
}

std::size_t PictureBufferPool::freeCount() const {
    const std::lock_guard lock(m_mutex);
    return m_free.size();
}

void PictureBufferPool::giveBack(std::uint8_t* buffer, std::size_t bytes) {
    // Declared before the lock, so a buffer beyond m_kept is freed after the mutex is released.
    std::unique_ptr<std::uint8_t[]> owned(buffer);
    const std::lock_guard lock(m_mutex);
    if (m_free.size() < m_kept) {
        m_free.emplace_back(std::move(owned), bytes);
    }
}
