#pragma once

#include "calls/CallDeviceInventory.h"

// The devices the desktop's multimedia backend lists (PulseAudio or PipeWire, V4L2), read afresh on
// every call.
class SystemCallDeviceInventory final : public CallDeviceInventory {
public:
    [[nodiscard]] QList<CallMediaDevice> microphones() const override;
    [[nodiscard]] QList<CallMediaDevice> speakers() const override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;
};
