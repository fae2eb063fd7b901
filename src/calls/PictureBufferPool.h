#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Memory for one stream's pictures (a call's track, a played video), reused from picture to picture.
// A stream converts a picture of megabytes many times a second, and the main thread lets it go:
// bought from the allocator each time, every picture cost fresh pages from the system or piled up in
// the thread arenas. A buffer comes back only when its last holder lets go of it, so a picture still shown is
// never written over. The buffers are mapped from the system directly, outside the allocator's
// arenas: what a call's tracks kept goes back whole when the call ends, whichever threads it passed
// through. Any thread.
class PictureBufferPool final : public std::enable_shared_from_this<PictureBufferPool> {
public:
    // At most `kept` free buffers are kept for the next pictures; any more in use at once come and
    // go with their pictures.
    [[nodiscard]] static std::shared_ptr<PictureBufferPool> create(std::size_t kept);

    // `bytes` of memory, not cleared: a free buffer of that size, or a new one. Free buffers of
    // another size (the track's pictures changed size) are let go.
    [[nodiscard]] std::shared_ptr<std::uint8_t> take(std::size_t bytes);
    // A 32-bit RGB picture over a buffer of the pool, which comes back when the last copy of the
    // picture goes; a null image for an empty size.
    [[nodiscard]] QImage takeImage(int width, int height);

    // Buffers waiting for the next picture.
    [[nodiscard]] std::size_t freeCount() const;

private:
    struct Unmap {
        std::size_t bytes = 0;
        void operator()(std::uint8_t* buffer) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t, Unmap>;

    explicit PictureBufferPool(std::size_t kept);
    [[nodiscard]] static Buffer map(std::size_t bytes);
    void giveBack(Buffer buffer);

    const std::size_t m_kept;
    mutable std::mutex m_mutex;
    std::vector<Buffer> m_free;
};
