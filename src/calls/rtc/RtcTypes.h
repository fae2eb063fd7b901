#pragma once

#include "core/Errors.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The values that cross the media engine's interfaces: session descriptions and ICE candidates as
// text, remote tracks, ICE servers. Nothing of the engine's own types leaves it.

enum class RtcSdpType { Offer, Answer };

struct RtcSessionDescription {
    RtcSdpType type = RtcSdpType::Offer;
    QString sdp;
    friend bool operator==(const RtcSessionDescription&, const RtcSessionDescription&) = default;
};

struct RtcIceCandidate {
    QString sdpMid;
    int sdpMLineIndex = 0;
    QString candidate;
    friend bool operator==(const RtcIceCandidate&, const RtcIceCandidate&) = default;
};

struct RtcIceServer {
    QList<QString> urls;
    QString username;
    QString credential;
    friend bool operator==(const RtcIceServer&, const RtcIceServer&) = default;
};

enum class RtcMediaKind { Audio, Video };

// A track the remote side sends, as the transport reports it.
struct RtcRemoteTrack {
    // The sender's track id (its msid track part): what the signalling names a publication by.
    QString trackID;
    // The sender's stream id, empty when it gave none.
    QString streamID;
    RtcMediaKind kind = RtcMediaKind::Audio;
    // The transceiver's media id in the session description.
    QString mid;
    friend bool operator==(const RtcRemoteTrack&, const RtcRemoteTrack&) = default;
};

enum class RtcConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };

// Processing of the captured sound; the engine's defaults are those of a call.
struct RtcAudioOptions {
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool noiseSuppression = true;
    bool highpassFilter = false;
};

// A step of the media engine that did not succeed. The message is for the user; what the engine
// said stays inside it, since the product writes no log.
class RtcError final : public VelarinError {
public:
    enum class Case { EngineUnavailable, DescriptionRefused, CandidateRefused, TrackRefused, Closed };

    explicit RtcError(Case failure)
        : m_case(failure) {}
    [[nodiscard]] Case failure() const { return m_case; }
    [[nodiscard]] QString description() const override { return message(m_case); }
    [[nodiscard]] static QString message(Case failure);

private:
    Case m_case;
};

Q_DECLARE_METATYPE(RtcSessionDescription)
Q_DECLARE_METATYPE(RtcIceCandidate)
Q_DECLARE_METATYPE(RtcRemoteTrack)
Q_DECLARE_METATYPE(RtcConnectionState)
