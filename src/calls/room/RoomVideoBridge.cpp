#include "calls/room/RoomVideoBridge_p.h"

#include "calls/rtc/RtcVideoImage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <cstring>
#include <vector>

RoomVideoBridge::RoomVideoBridge(CallVideoFrameSource* target)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->target = target;
}

RoomVideoBridge::~RoomVideoBridge() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->target = nullptr;
}

namespace {

// An I420 picture's planes, copied out of the engine's frame, which is valid only during the call.
struct PlaneCopy {
    explicit PlaneCopy(const RtcVideoFrame& frame)
        : width(frame.width)
        , height(frame.height)
        , chromaWidth((frame.width + 1) / 2)
        , chromaHeight((frame.height + 1) / 2) {
        copyPlane(y, frame.y, frame.strideY, width, height);
        copyPlane(u, frame.u, frame.strideU, chromaWidth, chromaHeight);
        copyPlane(v, frame.v, frame.strideV, chromaWidth, chromaHeight);
    }
    [[nodiscard]] RtcVideoFrame view() const {
        return RtcVideoFrame{width, height, y.data(), u.data(), v.data(), width, chromaWidth, chromaWidth, 0};
    }

    int width;
    int height;
    int chromaWidth;
    int chromaHeight;
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;

private:
    static void copyPlane(std::vector<std::uint8_t>& to, const std::uint8_t* from, int stride, int rowBytes,
                          int rows) {
        to.resize(std::size_t(rowBytes) * std::size_t(rows));
        for (int row = 0; row < rows; ++row) {
            std::memcpy(to.data() + std::size_t(row) * std::size_t(rowBytes),
                        from + std::ptrdiff_t(row) * stride, std::size_t(rowBytes));
        }
    }
};

} // namespace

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
    auto planes = std::make_shared<const PlaneCopy>(frame);
    QThreadPool::globalInstance()->start([shared = m_shared, planes] {
        QImage picture = toImage(planes->view());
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

QImage RoomVideoBridge::toImage(const RtcVideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        return {};
    }
    QImage picture(frame.width, frame.height, QImage::Format_RGB32);
    if (picture.isNull()) {
        return {};
    }
    return rtcFrameToRgb32(frame, picture.bits(), int(picture.bytesPerLine())) ? picture : QImage();
}
