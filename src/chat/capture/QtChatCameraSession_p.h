#pragma once

#include "calls/CallVideoFrameSource.h"
#include "chat/capture/ChatCameraSession.h"
#include "core/Wakeup.h"

#include <QCameraDevice>
#include <QAudioDevice>

#include <memory>

class QAudioInput;
class QCamera;
class QMediaCaptureSession;
class QMediaRecorder;
class QVideoSink;

// One circle's capture session over Qt Multimedia. Qt starts and stops the camera asynchronously on
// the main thread, so the waits below are signal waits, never blocking calls.
class QtChatCameraSession final : public ChatCameraSession {
    Q_OBJECT
public:
    QtChatCameraSession(const QCameraDevice& camera, const QAudioDevice& microphone);
    ~QtChatCameraSession() override;

    // Throws ChatCameraSetupError when the recorder cannot record the format, the system's text when
    // the camera reports an error at once.
    void configure();

    QCoro::Task<void> startRunning() override;
    QCoro::Task<void> stopRunning() override;
    [[nodiscard]] bool isRunning() const override;
    void startRecording(const QString& path) override;
    void stopRecording() override;
    [[nodiscard]] bool isRecording() const override;
    CallVideoRenderSource& preview() override { return m_preview; }

private:
    void recorderStateChanged();

    std::unique_ptr<QMediaCaptureSession> m_session;
    QCamera* m_camera = nullptr;          // child
    QAudioInput* m_microphone = nullptr;  // child
    QMediaRecorder* m_recorder = nullptr; // child
    QVideoSink* m_sink = nullptr;         // child
    CallVideoFrameSource m_preview;
    async::Wakeup m_changed;
    QString m_path;
    std::optional<QString> m_recordingError;
    bool m_started = false;
    bool m_stopping = false;
    bool m_cameraFailed = false;
};
