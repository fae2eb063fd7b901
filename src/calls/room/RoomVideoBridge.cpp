#include "calls/room/RoomVideoBridge_p.h"

#include "calls/rtc/RtcVideoImage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVideoFrame>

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
    return rtcFrameToImage(frame);
}
