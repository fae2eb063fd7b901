#include "calls/room/RoomVideoBridge_p.h"

#include "calls/rtc/RtcVideoImage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <cstring>

RoomVideoBridge::RoomVideoBridge(CallVideoFrameSource* target)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->target = target;
}

RoomVideoBridge::~RoomVideoBridge() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->target = nullptr;
}

namespace {

void copyPlane(std::uint8_t* to, const std::uint8_t* from, int stride, int rowBytes, int rows) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(to + std::size_t(row) * std::size_t(rowBytes), from + std::ptrdiff_t(row) * stride,
                    std::size_t(rowBytes));
    }
}

} // namespace

RoomVideoBridge::Planes::Planes(const RtcVideoFrame& frame, PictureBufferPool& pool)
    : m_width(frame.width)
    , m_height(frame.height)
    , m_chromaWidth((frame.width + 1) / 2)
    , m_chromaHeight((frame.height + 1) / 2) {
    const std::size_t luma = std::size_t(m_width) * std::size_t(m_height);
    const std::size_t chroma = std::size_t(m_chromaWidth) * std::size_t(m_chromaHeight);
    m_memory = pool.take(luma + 2 * chroma);
    std::uint8_t* const y = m_memory.get();
    copyPlane(y, frame.y, frame.strideY, m_width, m_height);
    copyPlane(y + luma, frame.u, frame.strideU, m_chromaWidth, m_chromaHeight);
    copyPlane(y + luma + chroma, frame.v, frame.strideV, m_chromaWidth, m_chromaHeight);
}

RtcVideoFrame RoomVideoBridge::Planes::view() const {
    const std::uint8_t* const y = m_memory.get();
    const std::size_t luma = std::size_t(m_width) * std::size_t(m_height);
    const std::size_t chroma = std::size_t(m_chromaWidth) * std::size_t(m_chromaHeight);
    return RtcVideoFrame{m_width,       m_height,      y, y + luma, y + luma + chroma, m_width,
                         m_chromaWidth, m_chromaWidth, 0};
}

void RoomVideoBridge::onVideoFrame(const RtcVideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || !frame.y || !frame.u || !frame.v) {
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        // Only whether it is gone: the target may be mid-destruction on the main thread, where
        // casting the pointer back to it would name an object that is no longer one.
        if (m_shared->inFlight || m_shared->target.isNull()) {
            return;
        }
        m_shared->inFlight = true;
    }
    // The engine holds its source's lock while its sinks take a frame, and whoever attaches a sink
    // to that source meanwhile (the main thread, as a call connects) waits: only the planes are
    // copied here. A pool thread converts them, and the main thread only hands the frame on.
    auto planes = std::make_shared<const Planes>(frame, *m_shared->planes);
    QThreadPool::globalInstance()->start([shared = m_shared, planes]() mutable {
        QImage picture = toImage(planes->view(), shared->pictures.get());
        // The copy's memory is free for the next picture from here.
        planes.reset();
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            return;
        }
        // The application as context: the target may go on the main thread meanwhile.
        QMetaObject::invokeMethod(
            application,
            [shared, picture = std::move(picture)] {
                QPointer<CallVideoFrameSource> target;
                {
                    std::lock_guard lock(shared->mutex);
                    shared->inFlight = false;
                    target = shared->target;
                }
                if (target && !picture.isNull()) {
                    target->present(picture);
                }
            },
            Qt::QueuedConnection);
    });
}

QImage RoomVideoBridge::toImage(const RtcVideoFrame& frame, PictureBufferPool* pool) {
    if (frame.width <= 0 || frame.height <= 0) {
        return {};
    }
    QImage picture = pool ? pool->takeImage(frame.width, frame.height)
                          : QImage(frame.width, frame.height, QImage::Format_RGB32);
    if (picture.isNull()) {
        return {};
    }
    return rtcFrameToRgb32(frame, picture.bits(), int(picture.bytesPerLine())) ? picture : QImage();
}
