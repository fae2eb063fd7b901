#include "dev/launcher/ScreenTourCapture.h"

#include "calls/CallNotificationBus.h"
#include "calls/LinuxCallPermissionController.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "dev/launcher/DevelopmentCallDevices.h"

#include <memory>

namespace devlauncher {

namespace {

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

class SilentVoiceRecording final : public ChatVoiceRecording {
public:
    [[nodiscard]] std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) override {
        return std::make_unique<SilentVoiceRecorder>(path);
    }
};

} // namespace

void useSilentChatCapture(SessionFactory::Services& services) {
    if (!services.callBus) {
        services.callBus = std::make_shared<CallNotificationBus>();
    }
    services.chatMediaCaptureFactory = [clock = services.clock, arbiter = services.mediaArbiter,
                                        bus = services.callBus] {
        ChatMediaCapture::Environment environment;
        environment.clock = clock;
        environment.arbiter = arbiter.get();
        environment.bus = bus.get();
        environment.permissions =
            std::make_shared<LinuxCallPermissionController>(std::make_shared<DevelopmentCallDevices>());
        environment.voice = std::make_shared<SilentVoiceRecording>();
        return std::make_unique<ChatMediaCapture>(std::move(environment));
    };
}

} // namespace devlauncher
