#pragma once

// Whether OpenSSL's libraries, which the engine's DTLS opens on first use, can be opened. The engine
// cannot do without them, and its own checks end the process when a handshake cannot start: an
// engine is not started without them.
[[nodiscard]] bool rtcTlsLibrariesAvailable();
