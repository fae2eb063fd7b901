#include "calls/SystemCallDeviceInventory.h"

#include "calls/MediaBackendWarmUp.h"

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

SystemCallDeviceInventory::SystemCallDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend)
    : m_backend(std::move(backend)) {}

SystemCallDeviceInventory::~SystemCallDeviceInventory() = default;

QList<CallMediaDevice> SystemCallDeviceInventory::microphones() const {
    return isListed() ? listed(QMediaDevices::audioInputs()) : QList<CallMediaDevice>();
}

QList<CallMediaDevice> SystemCallDeviceInventory::speakers() const {
    return isListed() ? listed(QMediaDevices::audioOutputs()) : QList<CallMediaDevice>();
}

QList<CallMediaDevice> SystemCallDeviceInventory::cameras() const {
    return isListed() ? listed(QMediaDevices::videoInputs()) : QList<CallMediaDevice>();
}

bool SystemCallDeviceInventory::isListed() const {
    return !m_backend || m_backend->isFinished();
}

QCoro::Task<void> SystemCallDeviceInventory::whenListed(std::stop_token stop) const {
    if (m_backend) {
        auto loading = m_backend->ready(std::move(stop));
        co_await std::move(loading);
    }
}
