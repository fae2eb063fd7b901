#pragma once

#include "calls/livekit/LiveKitSignalSocket.h"
#include "calls/media/RoomClient.h"
#include "calls/room/RoomCameraFeed.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;
class RoomDeviceUse;
class RtcAudioCapturer;
class RtcAudioRenderer;
class RtcEngine;
struct RtcEngineOptions;

// Rooms over one media engine, made when the first room needs it (its threads start then, not at
// launch), and the devices rooms capture from and play to: their streams are open while some room's
// media are live.
class LiveKitRoomClientFactory final : public RoomClientFactory {
public:
    using EngineMaker = std::function<std::shared_ptr<RtcEngine>()>;
    using Route = std::function<QUrl(const QUrl&)>;

    LiveKitRoomClientFactory(Clock& clock, std::unique_ptr<RoomMediaDevices> devices, EngineMaker makeEngine,
                             RoomCameraOpener openCamera, livekit::SignalSocketMaker makeSocket,
                             Route route = {});
    ~LiveKitRoomClientFactory() override;

    [[nodiscard]] RoomMediaDevices& devices() override { return *m_devices; }
    // An engine that does not start fails the room's join with RtcError.
    [[nodiscard]] std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override;

private:
    Clock* const m_clock;
    std::unique_ptr<RoomMediaDevices> m_devices;
    const std::shared_ptr<RoomDeviceUse> m_deviceUse;
    EngineMaker m_makeEngine;
    RoomCameraOpener m_openCamera;
    livekit::SignalSocketMaker m_makeSocket;
    Route m_route;
    std::shared_ptr<RtcEngine> m_engine;
};

// What rooms take from the machine: its devices, the engine's ends of its microphone and speaker, its
// camera and the signalling's socket.
struct RoomMediaParts {
    std::unique_ptr<RoomMediaDevices> devices;
    std::function<std::unique_ptr<RtcAudioCapturer>()> makeCapturer;
    std::function<std::unique_ptr<RtcAudioRenderer>()> makeRenderer;
    RoomCameraOpener openCamera;
    livekit::SignalSocketMaker makeSocket;
};

// Rooms over `parts`, their engine made with `options` when the first room needs it.
[[nodiscard]] std::shared_ptr<RoomClientFactory> makeRoomClients(Clock& clock, RoomMediaParts parts,
                                                                 const RtcEngineOptions& options,
                                                                 LiveKitRoomClientFactory::Route route = {});
