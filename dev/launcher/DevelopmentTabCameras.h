#pragma once

#include "calls/media/RoomClient.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace devlauncher {

// Which tabs of velarin-dev run as a computer without a camera: their rooms list none, so their video
// calls send no picture and still show the other tab's. Tabs are named by their titles.
class DevelopmentTabCameras final {
public:
    void setAbsent(const QString& tabTitle, bool absent);
    [[nodiscard]] bool isAbsent(const QString& tabTitle) const { return m_absent->contains(tabTitle); }

    // `rooms` as the tab whose title `tabTitle` reads sees them: the same rooms and devices, its
    // cameras hidden while it runs without one.
    [[nodiscard]] std::shared_ptr<RoomClientFactory> roomsFor(std::shared_ptr<RoomClientFactory> rooms,
                                                              std::function<QString()> tabTitle) const;

private:
    // Shared with the tabs' rooms, which may outlive this record.
    const std::shared_ptr<QSet<QString>> m_absent = std::make_shared<QSet<QString>>();
};

} // namespace devlauncher
