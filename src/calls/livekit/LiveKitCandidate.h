#pragma once

#include <QString>

#include <optional>

// The signalling carries an ICE candidate as the JSON text of a candidate init:
// {"candidate": "candidate:…", "sdpMid": "0", "sdpMLineIndex": 0}.
namespace livekit {

struct IceCandidate {
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;

    friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

[[nodiscard]] QString encodeCandidate(const IceCandidate& candidate);
// Nothing for text that is not one candidate line with its media section (an end-of-candidates
// marker included): such a candidate is dropped, never handed to the transport.
[[nodiscard]] std::optional<IceCandidate> decodeCandidate(const QString& candidateInit);

} // namespace livekit
