#include "calls/CallMediaSession.h"

namespace {

QStringList ids(const QList<CallMediaDevice>& devices) {
    QStringList result;
    result.reserve(devices.size());
    for (const CallMediaDevice& device : devices) {
        result.append(device.id);
    }
    return result;
}

} // namespace

CallDeviceState CallDeviceCatalog::reducerValue() const {
    return CallDeviceState{ids(microphones),     ids(speakers),     ids(cameras),
                           selectedMicrophoneID, selectedSpeakerID, selectedCameraID};
}

void CallMediaSession::deliver(const CallMediaSessionEvent& event) const {
    // A copy: the handler may replace itself (a service rebuilt) while it runs.
    const EventHandler handler = m_onEvent;
    if (handler) {
        handler(event);
    }
}
