#pragma once

#include "calls/media/RoomClient.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;

// The product's room client: the machine's microphone, speaker and camera, the engine's own network
// discovery.
[[nodiscard]] std::shared_ptr<RoomClientFactory> makeProductRoomClients(Clock& clock);

// A room client for a media server on this machine (development): ICE on loopback, the machine's
// sound when it has a microphone (else a test tone), its camera when it has one (else a test
// picture). `route` maps a grant's media server URL onto the local server.
[[nodiscard]] std::shared_ptr<RoomClientFactory>
makeLoopbackRoomClients(Clock& clock, std::function<QUrl(const QUrl&)> route);
