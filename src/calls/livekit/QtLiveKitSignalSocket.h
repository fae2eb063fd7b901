#pragma once

#include "calls/livekit/LiveKitSignalSocket.h"

namespace livekit {

// Qt's WebSocket as the signalling's socket.
[[nodiscard]] std::unique_ptr<LiveKitSignalSocket> makeQtSignalSocket();

} // namespace livekit
