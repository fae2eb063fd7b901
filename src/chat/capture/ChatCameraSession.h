#pragma once

#include "core/Errors.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class CallVideoRenderSource;

// How a movie recording ended. An error with `successfullyFinished` still completed the file (the
// output stopped at one of its own limits).
struct ChatRecordingEnd {
    std::optional<QString> error;
    bool successfullyFinished = false;
};

// One camera capture: camera and microphone inputs, one movie output and a live preview. Starting
// and stopping take a while and never block the main thread; the two recording signals may come
// from any thread and only report.
class ChatCameraSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChatCameraSession() override = default;

    // Ends once the session runs or could not start (isRunning() tells which).
    [[nodiscard]] virtual QCoro::Task<void> startRunning() = 0;
    // Ends once the session stopped; a recording under way ends first and reports its finish. Ends
    // a pending startRunning() too.
    [[nodiscard]] virtual QCoro::Task<void> stopRunning() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

    // Records a QuickTime movie to `path`; reports recordingStarted() once frames are written and
    // recordingFinished() once the file is closed.
    virtual void startRecording(const QString& path) = 0;
    // Ignored when not recording.
    virtual void stopRecording() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;

    // The live picture of the camera while the session exists.
    [[nodiscard]] virtual CallVideoRenderSource& preview() = 0;

Q_SIGNALS:
    void recordingStarted();
    void recordingFinished(const QString& path, const ChatRecordingEnd& end);
};

// Builds configured camera sessions: the front camera when one is reported, else the default one,
// and the default microphone.
class ChatCameraDevices {
public:
    struct Limits {
        std::chrono::milliseconds maximumDuration{0};
        qint64 maximumFileSize = 0;
    };

    virtual ~ChatCameraDevices() = default;
    // A configured session that is not running yet. Fails with ChatCameraSetupError when a device
    // is missing or the session cannot take an input or the output, and with the system's error when
    // a device input cannot be made.
    [[nodiscard]] virtual std::unique_ptr<ChatCameraSession> makeSession(const Limits& limits) = 0;
};

// A camera session that could not be built; the description is the text shown.
class ChatCameraSetupError final : public VelarinError {
public:
    enum class Kind {
        DevicesMissing,  // "Камера или микрофон недоступны."
        CannotConfigure, // "Не удалось подготовить запись видеокружка."
    };
    explicit ChatCameraSetupError(Kind kind)
        : m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};
