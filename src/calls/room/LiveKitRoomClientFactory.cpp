/*
 * Makes rooms that share one engine, one set of devices and one device use. makeRoomClients packs
 * the platform's parts into an engine maker and a factory, and the factory runs that maker only
 * when the first room is requested.
 */
#include "calls/room/LiveKitRoomClientFactory.h"

#include "calls/room/LiveKitRoomClient.h"
#include "calls/room/RoomDeviceUse.h"
#include "calls/rtc/RtcEngine.h"

// The device use is built over *m_devices, since the devices parameter is null once moved from, so
// m_devices has to be declared before m_deviceUse. The clock is kept as a plain pointer, handed on
// to each room, and must outlive them all.
LiveKitRoomClientFactory::LiveKitRoomClientFactory(Clock& clock, std::unique_ptr<RoomMediaDevices> devices,
                                                   EngineMaker makeEngine, RoomCameraOpener openCamera,
                                                   livekit::SignalSocketMaker makeSocket, Route route)
    : m_clock(&clock)
    , m_devices(std::move(devices))
    , m_deviceUse(RoomDeviceUse::over(*m_devices))
    , m_makeEngine(std::move(makeEngine))
    , m_openCamera(std::move(openCamera))
    , m_makeSocket(std::move(makeSocket))
    , m_route(std::move(route)) {}

LiveKitRoomClientFactory::~LiveKitRoomClientFactory() = default;

std::shared_ptr<RoomClient> LiveKitRoomClientFactory::makeRoom(const RoomOptions& options) {
    // The engine is kept for later rooms, so only the first one pays for making it.
    if (!m_engine) {
        m_engine = m_makeEngine();
    }
    // Filled by position, so the order must follow the fields of Context. The members are copied,
    // not moved, because the next room needs them too.
    LiveKitRoomClient::Context context{m_clock, m_engine, m_openCamera, m_route, m_makeSocket, m_deviceUse};
    return std::make_shared<LiveKitRoomClient>(std::move(context), options);
}

std::shared_ptr<RoomClientFactory> makeRoomClients(Clock& clock, RoomMediaParts parts,
                                                   const RtcEngineOptions& options,
                                                   LiveKitRoomClientFactory::Route route) {
    // The microphone and speaker open when a room's media start (see RoomDeviceUse), not here.
    auto engine = [options, capturer = std::move(parts.makeCapturer),
                   renderer = std::move(parts.makeRenderer)] {
        return std::make_shared<RtcEngine>(options, capturer(), renderer());
    };
    return std::make_shared<LiveKitRoomClientFactory>(clock, std::move(parts.devices), std::move(engine),
                                                      std::move(parts.openCamera),
                                                      std::move(parts.makeSocket), std::move(route));
}
