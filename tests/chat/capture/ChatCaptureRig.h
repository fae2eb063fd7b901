#pragma once

#include "ChatCaptureFakes.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "chat/capture/ChatMediaCapture.h"
#include "support/VirtualClock.h"

#include <QString>

#include <memory>

namespace capture_fakes {

// The clock, arbiter, bus and fake devices a capture runs over, and the environment that hands
// them to it. Fixtures inherit it, so it outlives the capture they make over it.
struct CaptureRig {
    [[nodiscard]] ChatMediaCapture::Environment environment(const QString& draftsParent) {
        ChatMediaCapture::Environment made;
        made.clock = &clock;
        made.arbiter = &arbiter;
        made.bus = &bus;
        made.permissions = permissions;
        made.voice = voice;
        made.camera = camera;
        made.squarer = squarer;
        made.prober = prober;
        made.draftsParent = draftsParent;
        return made;
    }

    VirtualClock clock;
    CallMediaArbiter arbiter{clock};
    CallNotificationBus bus;
    std::shared_ptr<GatedPermissions> permissions = std::make_shared<GatedPermissions>();
    std::shared_ptr<FakeVoiceRecording> voice = std::make_shared<FakeVoiceRecording>();
    std::shared_ptr<FakeCameraDevices> camera = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeSquarer> squarer = std::make_shared<FakeSquarer>();
    std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
};

} // namespace capture_fakes
