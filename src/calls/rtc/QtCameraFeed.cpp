#include "calls/rtc/QtCameraFeed.h"

#include <QCamera>
#include <QImage>
#include <QMediaDevices>
#include <QVideoFrame>

#include <cstdlib>
#include <limits>

namespace {

constexpr int kWantedWidth = 1280;
constexpr int kWantedHeight = 720;
constexpr float kWantedFps = 30;

} // namespace

QtCameraFeed::QtCameraFeed(std::shared_ptr<RtcVideoSource> target, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target)) {
    m_session.setVideoSink(&m_sink);
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &QtCameraFeed::forward);
}

QtCameraFeed::~QtCameraFeed() {
    stop();
}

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
        m_session.setCamera(nullptr);
        m_camera.reset();
    }
}

bool QtCameraFeed::isActive() const {
    return m_camera && m_camera->isActive();
}

void QtCameraFeed::forward(const QVideoFrame& frame) {
    if (!m_camera || !frame.isValid()) {
        return;
    }
    const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        return;
    }
    m_target->pushArgbFrame(image.constBits(), static_cast<int>(image.bytesPerLine()), image.width(),
                            image.height());
}
