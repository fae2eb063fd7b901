#pragma once

#include "calls/media/RoomClient.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;
class MediaBackendWarmUp;

// The product's room client: the machine's microphone, speaker and camera, the engine's own network
// discovery. Its devices are listed once `backend` has loaded Qt Multimedia's back end (at once
// without one).
[[nodiscard]] std::shared_ptr<RoomClientFactory>
makeProductRoomClients(Clock& clock, std::shared_ptr<MediaBackendWarmUp> backend = {});

// A room client for a media server on this machine (development): ICE on loopback, the machine's
// sound when it has a microphone (else a test tone), its camera when it has one (else a test
// picture). `route` maps a grant's media server URL onto the local server.
[[nodiscard]] std::shared_ptr<RoomClientFactory>
makeLoopbackRoomClients(Clock& clock, std::function<QUrl(const QUrl&)> route);
