#pragma once

#include "calls/CallMediaSession.h"

#include <QList>

#include <QCoroTask>

#include <stop_token>

// The capture and output devices this computer has now, in the system's order. A seam so tests and
// the development session can list devices of their own.
class CallDeviceInventory {
public:
    virtual ~CallDeviceInventory() = default;

    [[nodiscard]] virtual QList<CallMediaDevice> microphones() const = 0;
    [[nodiscard]] virtual QList<CallMediaDevice> speakers() const = 0;
    [[nodiscard]] virtual QList<CallMediaDevice> cameras() const = 0;

    // The system has microphones (cameras) but lets this user open none of them: a refusal, unlike a
    // computer that simply has none.
    [[nodiscard]] virtual bool refusesMicrophones() const { return false; }
    [[nodiscard]] virtual bool refusesCameras() const { return false; }

    // Whether the lists can be read now. An inventory whose source loads on first use lists nothing
    // until then; whenListed() starts that load and ends once the lists are read as they are.
    [[nodiscard]] virtual bool isListed() const { return true; }
    [[nodiscard]] virtual QCoro::Task<void> whenListed(std::stop_token stop) const;
};
