/*
 * Recycles anonymous memory mappings as picture buffers. take() hands out a free mapping or a new
 * one, and the returned pointer's deleter sends it back through giveBack() while the pool lives.
 * The mutex guards the free list, since the last reference may drop on another thread.
 */
#include "calls/PictureBufferPool.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

void PictureBufferPool::Unmap::operator()(std::uint8_t* buffer) const {
    // The length must match map()'s, which raises zero to one because a mapping of zero length
    // fails.
    munmap(buffer, std::max<std::size_t>(bytes, 1));
}

std::shared_ptr<PictureBufferPool> PictureBufferPool::create(std::size_t kept) {
    return std::shared_ptr<PictureBufferPool>(new PictureBufferPool(kept));
}

PictureBufferPool::PictureBufferPool(std::size_t kept)
    : m_kept(kept) {}

PictureBufferPool::Buffer PictureBufferPool::map(std::size_t bytes) {
    void* const mapped = mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return Buffer(static_cast<std::uint8_t*>(mapped), Unmap{bytes});
}

std::shared_ptr<std::uint8_t> PictureBufferPool::take(std::size_t bytes) {
    Buffer buffer;
    // Let go of after the lock.
    std::vector<Buffer> stale;
    {
        const std::lock_guard lock(m_mutex);
        for (Buffer& each : m_free) {
            // Only one size is kept: going from 1280x720 (3686400 bytes) to 640x360 (921600) drops
            // every free buffer.
            if (each.get_deleter().bytes != bytes) {
                stale.push_back(std::move(each));
            }
        }
        std::erase_if(m_free, [](const Buffer& each) { return !each; });
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!buffer) {
        buffer = map(bytes);
    }
    // A picture may outlive its track's pool: its memory is then simply given back.
    std::uint8_t* const memory = buffer.get();
    // The deleter must be copyable and Buffer is move-only, hence the shared wrapper around it.
    return std::shared_ptr<std::uint8_t>(
        memory, [pool = weak_from_this(),
                 owned = std::make_shared<Buffer>(std::move(buffer))](std::uint8_t*) mutable {
            if (const auto still = pool.lock()) {
                still->giveBack(std::move(*owned));
            } else {
                owned->reset();
            }
        });
}

QImage PictureBufferPool::takeImage(int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    // Widened before multiplying so that large sizes don't overflow int; 1280 pixels give 5120
    // bytes.
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    // QImage's cleanup takes a bare pointer, so the reference lives on the heap until the last
    // image sharing the pixels goes.
    auto* held = new std::shared_ptr<std::uint8_t>(take(std::size_t(bytesPerLine) * std::size_t(height)));
    return QImage(
        held->get(), width, height, bytesPerLine, QImage::Format_RGB32,
        [](void* info) { delete static_cast<std::shared_ptr<std::uint8_t>*>(info); }, held);
}

std::size_t PictureBufferPool::freeCount() const {
    const std::lock_guard lock(m_mutex);
    return m_free.size();
}

void PictureBufferPool::giveBack(Buffer buffer) {
    const std::lock_guard lock(m_mutex);
    // When full, the buffer is unmapped as the parameter dies, after the lock is released.
    if (m_free.size() < m_kept) {
        m_free.push_back(std::move(buffer));
    }
}
