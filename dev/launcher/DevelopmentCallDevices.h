#pragma once

#include "calls/CallDeviceInventory.h"

namespace devlauncher {

// One pretend microphone, speaker and camera, so calls in velarin-dev work on a machine with no
// devices at all (and never open a real one).
class DevelopmentCallDevices final : public CallDeviceInventory {
public:
    [[nodiscard]] QList<CallMediaDevice> microphones() const override;
    [[nodiscard]] QList<CallMediaDevice> speakers() const override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;
};

} // namespace devlauncher
