#pragma once

#include "calls/rtc/RtcVideo.h"

#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QObject>
#include <QVideoSink>

#include <memory>

class QCamera;
class QVideoFrame;

// The product's camera: Qt Multimedia's camera in a capture session, its frames pushed into a video
// source of the engine (made by RtcEngine::createPushedVideoSource()). Main thread.
class QtCameraFeed final : public QObject {
    Q_OBJECT

public:
    explicit QtCameraFeed(std::shared_ptr<RtcVideoSource> target, QObject* parent = nullptr);
    ~QtCameraFeed() override;

    // Starts `device` (a null one: the default camera) in its format nearest 1280 × 720 at 30 fps, in
    // place of the current one. False, with no camera running, when there is none.
    bool start(const QCameraDevice& device);
    void stop();
    [[nodiscard]] bool isActive() const;

    // The format start() picks among `device`'s, or a null one when it lists none.
    [[nodiscard]] static QCameraFormat preferredFormat(const QCameraDevice& device);

    // Hands `frame` to `target`: read in place and converted into the engine's reused memory when
    // its layout is one the engine reads, which a camera's is; through a picture of Qt's otherwise.
    // Main thread, as the camera's frames come.
    static void forward(RtcVideoSource& target, const QVideoFrame& frame);

private:
    void forwardFrame(const QVideoFrame& frame);

    const std::shared_ptr<RtcVideoSource> m_target;
    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    std::unique_ptr<QCamera> m_camera;
};
