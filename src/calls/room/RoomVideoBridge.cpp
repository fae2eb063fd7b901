#include "calls/room/RoomVideoBridge_p.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVideoFrame>

#include <algorithm>

RoomVideoBridge::RoomVideoBridge(CallVideoFrameSource* target)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->target = target;
}

RoomVideoBridge::~RoomVideoBridge() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->target = nullptr;
}

void RoomVideoBridge::onVideoFrame(const RtcVideoFrame& frame) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->inFlight || !m_shared->target) {
            return;
        }
        m_shared->inFlight = true;
    }
    // Converted and copied here, on the engine's thread: the main thread only hands the frame on.
    QVideoFrame video = CallVideoFrameSource::frameFromImage(toImage(frame));
    std::shared_ptr<Shared> shared = m_shared;
    // The application as context: the target may go on the main thread meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, video = std::move(video)] {
            QPointer<CallVideoFrameSource> target;
            {
                std::lock_guard lock(shared->mutex);
                shared->inFlight = false;
                target = shared->target;
            }
            if (target && video.isValid()) {
                target->present(video);
            }
        },
        Qt::QueuedConnection);
}

QImage RoomVideoBridge::toImage(const RtcVideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || !frame.y || !frame.u || !frame.v) {
        return {};
    }
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    const auto clamp = [](int value) { return std::clamp(value, 0, 255); };
    for (int row = 0; row < frame.height; ++row) {
        const std::uint8_t* y = frame.y + row * frame.strideY;
        const std::uint8_t* u = frame.u + (row / 2) * frame.strideU;
        const std::uint8_t* v = frame.v + (row / 2) * frame.strideV;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < frame.width; ++column) {
            const int c = 298 * (y[column] - 16);
            const int d = u[column / 2] - 128;
            const int e = v[column / 2] - 128;
            out[column] = qRgb(clamp((c + 409 * e + 128) >> 8), clamp((c - 100 * d - 208 * e + 128) >> 8),
                               clamp((c + 516 * d + 128) >> 8));
        }
    }
    return image;
}
