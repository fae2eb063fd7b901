#pragma once

#include "calls/CallDeviceInventory.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class MediaBackendWarmUp;

// The devices the desktop's multimedia backend lists (PulseAudio or PipeWire, V4L2), read afresh on
// every call. Given the process's warm-up, nothing is listed before it has loaded the backend, so a
// list never loads it on the main thread; without one the backend loads with the first list. Whether
// the system refuses the devices is read from the device nodes: sound capture nodes and video nodes
// that exist but that this user may not open.
class SystemCallDeviceInventory final : public CallDeviceInventory {
public:
    // Whether this user may open a device node for reading and writing.
    using NodeAccess = std::function<bool(const QString& path)>;

    explicit SystemCallDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend = {},
                                       QString deviceFolder = QStringLiteral("/dev"),
                                       NodeAccess mayOpen = {});
    ~SystemCallDeviceInventory() override;

    [[nodiscard]] QList<CallMediaDevice> microphones() const override;
    [[nodiscard]] QList<CallMediaDevice> speakers() const override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;
    [[nodiscard]] bool refusesMicrophones() const override;
    [[nodiscard]] bool refusesCameras() const override;
    [[nodiscard]] bool isListed() const override;
    [[nodiscard]] QCoro::Task<void> whenListed(std::stop_token stop) const override;

private:
    // Nodes matching `pattern` under `folder` (relative to the device folder) exist, and none may be
    // opened.
    [[nodiscard]] bool refuses(const QString& folder, const QStringList& patterns) const;

    const std::shared_ptr<MediaBackendWarmUp> m_backend;
    const QString m_deviceFolder;
    const NodeAccess m_mayOpen;
};
