#include "calls/SystemCallDeviceInventory.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace {

template <class Device>
QList<CallMediaDevice> listed(const QList<Device>& devices) {
    QList<CallMediaDevice> result;
    result.reserve(devices.size());
    for (const Device& device : devices) {
        result.append(CallMediaDevice{QString::fromUtf8(device.id()), device.description()});
    }
    return result;
}

} // namespace

QList<CallMediaDevice> SystemCallDeviceInventory::microphones() const {
    return listed(QMediaDevices::audioInputs());
}

QList<CallMediaDevice> SystemCallDeviceInventory::speakers() const {
    return listed(QMediaDevices::audioOutputs());
}

QList<CallMediaDevice> SystemCallDeviceInventory::cameras() const {
    return listed(QMediaDevices::videoInputs());
}
