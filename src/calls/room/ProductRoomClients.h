#pragma once

#include "calls/media/RoomClient.h"
#include "calls/room/LiveKitRoomClientFactory.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;
class MediaBackendWarmUp;

// What the product's rooms take from the machine: its microphone, speaker and camera through Qt
// Multimedia, listed once `backend` has loaded Qt Multimedia's back end (at once without one), and
// Qt's WebSocket for the signalling.
[[nodiscard]] RoomMediaParts productRoomMedia(std::shared_ptr<MediaBackendWarmUp> backend);

// A room client for a media server on this machine (development): ICE on loopback, the machine's
// sound when it has a microphone (else a test tone), its camera when it has one (else a test
// picture). `route` maps a grant's media server URL onto the local server.
[[nodiscard]] std::shared_ptr<RoomClientFactory>
makeLoopbackRoomClients(Clock& clock, std::function<QUrl(const QUrl&)> route);
