#include "dev/launcher/ScreenTourCapture.h"

#include "calls/CallNotificationBus.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/LinuxCallPermissionController.h"
#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "dev/launcher/DevelopmentCallDevices.h"

#include <memory>

namespace devlauncher {

namespace {

// Accepts any duration and reports success, while the elapsed time stays at 0, so a voice message
// on screen does not depend on how long the walk takes.
class SilentVoiceRecorder final : public ChatVoiceRecorder {
public:
    explicit SilentVoiceRecorder(QString path)
        : m_path(std::move(path)) {}
    [[nodiscard]] QString path() const override { return m_path; }
    [[nodiscard]] bool record(std::chrono::seconds) override { return true; }
    void stop() override {}
    [[nodiscard]] double currentTime() const override { return 0; }

private:
    QString m_path;
};

// A camera that shows no picture: recording starts at once and leaves an empty file.
class DarkCameraSession final : public ChatCameraSession {
public:
    QCoro::Task<void> startRunning() override {
        m_running = true;
        co_return;
    }
    QCoro::Task<void> stopRunning() override {
        // Ends a running recording first, so recordingFinished is emitted while the session still
        // counts as running.
        stopRecording();
        m_running = false;
        co_return;
    }
    [[nodiscard]] bool isRunning() const override { return m_running; }
    void startRecording(const QString& path) override {
        m_path = path;
        // Set before the signal, so a slot that asks isRecording() already gets true.
        m_recording = true;
        Q_EMIT recordingStarted();
    }
    void stopRecording() override {
        // Emits one finish for each start: after stopRecording(), a stopRunning() finds the flag
        // cleared and stays silent.
        if (m_recording) {
            m_recording = false;
            Q_EMIT recordingFinished(m_path, ChatRecordingEnd{});
        }
    }
    [[nodiscard]] bool isRecording() const override { return m_recording; }
    CallVideoRenderSource& preview() override { return m_preview; }

private:
    bool m_running = false;
    bool m_recording = false;
    QString m_path;
    CallVideoFrameSource m_preview;
};

class DarkCameraDevices final : public ChatCameraDevices {
public:
    [[nodiscard]] std::unique_ptr<ChatCameraSession> makeSession(const Limits&) override {
        return std::make_unique<DarkCameraSession>();
    }
};

class SilentVoiceRecording final : public ChatVoiceRecording {
public:
    [[nodiscard]] std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) override {
        return std::make_unique<SilentVoiceRecorder>(path);
    }
};

} // namespace

void useSilentChatCapture(SessionFactory::Services& services) {
    // A bus that is already there is kept, so captures and calls share it. This comes before the
    // lambda, which copies the pointer as it is at that moment.
    if (!services.callBus) {
        services.callBus = std::make_shared<CallNotificationBus>();
    }
    services.chatMediaCaptureFactory = [clock = services.clock, arbiter = services.mediaArbiter,
                                        bus = services.callBus] {
        ChatMediaCapture::Environment environment;
        environment.clock = clock;
        environment.arbiter = arbiter.get();
        // The environment gets a plain pointer; the shared pointer captured by the factory keeps
        // the bus alive, so the factory must outlive the captures it makes.
        environment.bus = bus.get();
        environment.permissions =
            std::make_shared<LinuxCallPermissionController>(std::make_shared<DevelopmentCallDevices>());
        environment.voice = std::make_shared<SilentVoiceRecording>();
        environment.camera = std::make_shared<DarkCameraDevices>();
        return std::make_unique<ChatMediaCapture>(std::move(environment));
    };
}

} // namespace devlauncher
