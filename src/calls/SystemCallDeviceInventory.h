#pragma once

#include "calls/CallDeviceInventory.h"

#include <memory>

class MediaBackendWarmUp;

// The devices the desktop's multimedia backend lists (PulseAudio or PipeWire, V4L2), read afresh on
// every call. Given the process's warm-up, nothing is listed before it has loaded the backend, so a
// list never loads it on the main thread; without one the backend loads with the first list.
class SystemCallDeviceInventory final : public CallDeviceInventory {
public:
    explicit SystemCallDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend = {});
    ~SystemCallDeviceInventory() override;

    [[nodiscard]] QList<CallMediaDevice> microphones() const override;
    [[nodiscard]] QList<CallMediaDevice> speakers() const override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;
    [[nodiscard]] bool isListed() const override;
    [[nodiscard]] QCoro::Task<void> whenListed(std::stop_token stop) const override;

private:
    const std::shared_ptr<MediaBackendWarmUp> m_backend;
};
