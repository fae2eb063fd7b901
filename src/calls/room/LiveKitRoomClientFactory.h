#pragma once

#include "calls/media/RoomClient.h"
#include "calls/room/RoomCameraFeed.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;
class RtcEngine;

// Rooms over one media engine, made when the first room needs it (its threads and audio device
// start then, not at launch), and the devices rooms capture from and play to.
class LiveKitRoomClientFactory final : public RoomClientFactory {
public:
    using EngineMaker = std::function<std::shared_ptr<RtcEngine>()>;
    using Route = std::function<QUrl(const QUrl&)>;

    LiveKitRoomClientFactory(Clock& clock, std::unique_ptr<RoomMediaDevices> devices, EngineMaker makeEngine,
                             RoomCameraOpener openCamera, Route route = {});
    ~LiveKitRoomClientFactory() override;

    [[nodiscard]] RoomMediaDevices& devices() override { return *m_devices; }
    // An engine that does not start fails the room's join with RtcError.
    [[nodiscard]] std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override;

private:
    Clock* const m_clock;
    std::unique_ptr<RoomMediaDevices> m_devices;
    EngineMaker m_makeEngine;
    RoomCameraOpener m_openCamera;
    Route m_route;
    std::shared_ptr<RtcEngine> m_engine;
};
