#pragma once

#include "chat/media/export/ChatSquareGeometry.h"

#include <QString>

#include <atomic>

// One export's cancel switch, shared by the waiting task (which may flip it from any thread) and the
// worker that checks it between frames.
class ChatVideoExportHandle final {
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic_bool m_cancelled{false};
};

struct ChatVideoExportRequest {
    QString source;
    QString output; // must not exist yet
    ChatSquareGeometry geometry;
};

// Writes the squared copy of a movie: upright, cropped to the geometry's square, 30 frames per
// second, H.264, the sound kept, the index at the front. Blocking: it runs on a worker thread.
class ChatVideoExporter {
public:
    virtual ~ChatVideoExporter() = default;
    // Whether the encoder the export needs is there at all.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Either `output` is complete when this returns, or it throws: CancellationError once `handle` was
    // cancelled, a VelarinError that carries its own text, or any other exception for a failure that
    // has none. A failed export may leave a partial `output`; the caller removes it.
    virtual void exportSquare(const ChatVideoExportRequest& request,
                              const ChatVideoExportHandle& handle) const = 0;
};
