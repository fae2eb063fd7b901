/*
 * Picks a camera format, runs the camera in a capture session and passes each frame the session's
 * sink reports to the engine's video source. start() goes through stop(), so at most one camera is
 * held, and m_camera being set is what lets frames through. Each frame first tries
 * forwardMapped(), which hands over pointers into the mapped frame, and falls back to a QImage
 * when that returns false.
 */
#include "calls/rtc/QtCameraFeed.h"

#include <QCamera>
#include <QImage>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr int kWantedWidth = 1280;
constexpr int kWantedHeight = 720;
constexpr float kWantedFps = 30;

} // namespace

QtCameraFeed::QtCameraFeed(std::shared_ptr<RtcVideoSource> target, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target)) {
    m_session.setVideoSink(&m_sink);
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &QtCameraFeed::forwardFrame);
}

QtCameraFeed::~QtCameraFeed() {
    stop();
}

// Scores each format by how far its pixel count lies from 1280 × 720 = 921600, adding another
// 921600 when it cannot reach 30 fps; the lowest score wins. So 640 × 480 at 30 fps (614400) beats
// 1280 × 720 at 15 fps (921600), which beats 1920 × 1080 at 30 fps (1152000).
QCameraFormat QtCameraFeed::preferredFormat(const QCameraDevice& device) {
    QCameraFormat best;
    long bestScore = std::numeric_limits<long>::max();
    for (const QCameraFormat& format : device.videoFormats()) {
        const QSize size = format.resolution();
        // Size first, then a frame rate that reaches 30 fps.
        long score =
            std::labs(static_cast<long>(size.width()) * size.height() - kWantedWidth * kWantedHeight);
        if (format.maxFrameRate() < kWantedFps) {
            score += kWantedWidth * kWantedHeight;
        }
        // Strictly lower, so of two equal scores the format listed first stays.
        if (score < bestScore) {
            bestScore = score;
            best = format;
        }
    }
    return best;
}

bool QtCameraFeed::start(const QCameraDevice& device) {
    stop();
    const QCameraDevice chosen = device.isNull() ? QMediaDevices::defaultVideoInput() : device;
    if (chosen.isNull()) {
        return false;
    }
    m_camera = std::make_unique<QCamera>(chosen);
    // With no format listed, the choice is left to the camera.
    if (const QCameraFormat format = preferredFormat(chosen); !format.isNull()) {
        m_camera->setCameraFormat(format);
    }
    m_session.setCamera(m_camera.get());
    m_camera->start();
    return true;
}

void QtCameraFeed::stop() {
    if (m_camera) {
        m_camera->stop();
        // The session holds a plain pointer to the camera, so it lets go before the camera is
        // destroyed.
        m_session.setCamera(nullptr);
        m_camera.reset();
    }
}

bool QtCameraFeed::isActive() const {
    return m_camera && m_camera->isActive();
}

void QtCameraFeed::forwardFrame(const QVideoFrame& frame) {
    // A frame reported while no camera is held is dropped.
    if (m_camera) {
        forward(*m_target, frame);
    }
}

namespace {

std::optional<RtcCameraPicture::Layout> layoutOf(QVideoFrameFormat::PixelFormat format) {
    using Layout = RtcCameraPicture::Layout;
    switch (format) {
    // YV12 differs from I420 only in the order of its chroma planes, which forwardMapped() swaps.
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
        return Layout::I420;
    case QVideoFrameFormat::Format_NV12:
        return Layout::Nv12;
    case QVideoFrameFormat::Format_NV21:
        return Layout::Nv21;
    case QVideoFrameFormat::Format_YUYV:
        return Layout::Yuyv;
    case QVideoFrameFormat::Format_UYVY:
        return Layout::Uyvy;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888:
        return Layout::Bgra;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        return Layout::Rgba;
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
    case QVideoFrameFormat::Format_XRGB8888:
        return Layout::Argb;
    // No layout here sends the frame through forward()'s QImage path.
    default:
        return std::nullopt;
    }
}

// The frame read in place; false when its layout is not one the engine reads or it cannot be mapped.
bool forwardMapped(RtcVideoSource& target, const QVideoFrame& frame) {
    const std::optional<RtcCameraPicture::Layout> layout = layoutOf(frame.pixelFormat());
    if (!layout) {
        return false;
    }
    // Mapping needs a non-const frame; this copy shares the picture's data rather than duplicating
    // it.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return false;
    }
    RtcCameraPicture picture;
    picture.layout = *layout;
    picture.width = mapped.width();
    picture.height = mapped.height();
    for (int plane = 0; plane < std::min(mapped.planeCount(), 3); ++plane) {
        picture.planes[plane] = mapped.bits(plane);
        picture.strides[plane] = mapped.bytesPerLine(plane);
    }
    // YV12 stores V before U and I420 the reverse, so planes 1 and 2 trade places along with their
    // strides.
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) {
        std::swap(picture.planes[1], picture.planes[2]);
        std::swap(picture.strides[1], picture.strides[2]);
    }
    // The plane pointers hold only while the frame is mapped, so the push comes before unmap().
    target.pushCameraPicture(picture);
    mapped.unmap();
    return true;
}

} // namespace

void QtCameraFeed::forward(RtcVideoSource& target, const QVideoFrame& frame) {
    if (!frame.isValid() || forwardMapped(target, frame)) {
        return;
    }
    // Qt's own picture, made for this frame (a compressed one, or an unusual layout).
    QImage image = frame.toImage();
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    }
    // Catches both a frame Qt could not turn into a picture and a failed conversion.
    if (image.isNull()) {
        return;
    }
    target.pushArgbFrame(image.constBits(), static_cast<int>(image.bytesPerLine()), image.width(),
                         image.height());
}
