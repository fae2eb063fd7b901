/*
 * Picks a camera and the default microphone, then returns a session that is already configured.
 * Missing devices and configuration failures reach the caller as exceptions.
 */
#include "chat/capture/QtChatCameraDevices.h"

#include "chat/capture/QtChatCameraSession_p.h"

#include <QMediaDevices>

std::unique_ptr<ChatCameraSession> QtChatCameraDevices::makeSession(const Limits&) {
    // The recorder has no duration or size limit of its own: the capture's counter applies both.
    QCameraDevice camera;
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    for (const QCameraDevice& candidate : cameras) {
        if (candidate.position() == QCameraDevice::FrontFace) {
            camera = candidate;
            break;
        }
    }
    // Covers both an empty camera list and cameras of which none reports a front position.
    if (camera.isNull()) {
        camera = QMediaDevices::defaultVideoInput();
    }
    const QAudioDevice microphone = QMediaDevices::defaultAudioInput();
    if (camera.isNull() || microphone.isNull()) {
        throw ChatCameraSetupError(ChatCameraSetupError::Kind::DevicesMissing);
    }
    auto session = std::make_unique<QtChatCameraSession>(camera, microphone);
    // If this throws, the unique_ptr destroys the half-prepared session.
    session->configure();
    return session;
}
