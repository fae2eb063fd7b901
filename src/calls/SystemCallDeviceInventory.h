#pragma once

#include "calls/CallDeviceInventory.h"

#include <QString>
#include <QStringList>

#include <functional>

// The devices the desktop's multimedia backend lists (PulseAudio or PipeWire, V4L2), read afresh on
// every call. Whether the system refuses them is read from the device nodes: sound capture nodes and
// video nodes that exist but that this user may not open.
class SystemCallDeviceInventory final : public CallDeviceInventory {
public:
    // Whether this user may open a device node for reading and writing.
    using NodeAccess = std::function<bool(const QString& path)>;

    explicit SystemCallDeviceInventory(QString deviceFolder = QStringLiteral("/dev"),
                                       NodeAccess mayOpen = {});

    [[nodiscard]] QList<CallMediaDevice> microphones() const override;
    [[nodiscard]] QList<CallMediaDevice> speakers() const override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;
    [[nodiscard]] bool refusesMicrophones() const override;
    [[nodiscard]] bool refusesCameras() const override;

private:
    // Nodes matching `pattern` under `folder` (relative to the device folder) exist, and none may be
    // opened.
    [[nodiscard]] bool refuses(const QString& folder, const QStringList& patterns) const;

    const QString m_deviceFolder;
    const NodeAccess m_mayOpen;
};
