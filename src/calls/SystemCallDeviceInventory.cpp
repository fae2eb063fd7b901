/*
 * Lists microphones, speakers and cameras through Qt Multimedia and, by a separate route, tells
 * whether the system keeps this user from the device nodes. The lists pass a gate on the warm-up
 * and come back empty until it has finished, so a caller that needs a real answer awaits
 * whenListed first. The refusal checks read only the device folder and the permission function;
 * they neither wait for the back end nor load it.
 */
#include "calls/SystemCallDeviceInventory.h"

#include "calls/MediaBackendWarmUp.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>

#include <algorithm>

#include <unistd.h>

namespace {

template <class Device>
QList<CallMediaDevice> listed(const QList<Device>& devices) {
    QList<CallMediaDevice> result;
    result.reserve(devices.size());
    for (const Device& device : devices) {
        // Qt gives the identifier as bytes; it is read as UTF-8 here.
        result.append(CallMediaDevice{QString::fromUtf8(device.id()), device.description()});
    }
    return result;
}

bool mayOpenForReadAndWrite(const QString& path) {
    // Asks the kernel about the permission (ACLs included) without opening: opening a sound node
    // could take the hardware from the sound server for a moment.
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

} // namespace

// An empty `mayOpen` is replaced by the kernel check, so `m_mayOpen` can be called without a test.
SystemCallDeviceInventory::SystemCallDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend,
                                                     QString deviceFolder, NodeAccess mayOpen)
    : m_backend(std::move(backend))
    , m_deviceFolder(std::move(deviceFolder))
    , m_mayOpen(mayOpen ? std::move(mayOpen) : NodeAccess(mayOpenForReadAndWrite)) {}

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

// False only while a given warm-up is unfinished. An empty list therefore means "no device" only
// when this is true.
bool SystemCallDeviceInventory::isListed() const {
    return !m_backend || m_backend->isFinished();
}

// Without a warm-up it completes at once. Nothing of this object is read after the wait.
QCoro::Task<void> SystemCallDeviceInventory::whenListed(std::stop_token stop) const {
    if (m_backend) {
        auto loading = m_backend->ready(std::move(stop));
        co_await std::move(loading);
    }
}

bool SystemCallDeviceInventory::refusesMicrophones() const {
    // ALSA's capture nodes: pcmC<card>D<device>c.
    return refuses(QStringLiteral("snd"), {QStringLiteral("pcmC*D*c")});
}

bool SystemCallDeviceInventory::refusesCameras() const {
    // An empty folder name means the device folder itself.
    return refuses(QString(), {QStringLiteral("video*")});
}

// With video0 closed and video1 open to this user the answer is false; with both closed it is
// true. No node at all is a missing device, not a refusal, hence the test for an empty list.
bool SystemCallDeviceInventory::refuses(const QString& folder, const QStringList& patterns) const {
    const QDir nodes(folder.isEmpty() ? m_deviceFolder : QDir(m_deviceFolder).filePath(folder));
    // Device nodes are neither regular files nor folders, and QDir leaves them out unless
    // QDir::System is given.
    const QStringList found = nodes.entryList(patterns, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    return !found.isEmpty() && std::none_of(found.begin(), found.end(), [&](const QString& name) {
        return m_mayOpen(nodes.filePath(name));
    });
}
