#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <variant>

// The values the LiveKit signalling carries, free of protobuf: what the signal client hands to the
// room client and what the room client asks it to send. SDP and ICE candidates stay opaque text.
namespace livekit {

enum class SignalTarget { Publisher, Subscriber };
enum class TrackKind { Audio, Video, Other };
enum class TrackSource { Camera, Microphone, Other };
enum class TrackEncryption { None, Gcm, Other };

struct TrackInfo {
    QString sid;
    TrackKind kind = TrackKind::Other;
    TrackSource source = TrackSource::Other;
    TrackEncryption encryption = TrackEncryption::Other;
    QString name;
    QString mid;
    bool muted = false;

    friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

struct ParticipantInfo {
    QString sid;
    QString identity;
    bool disconnected = false;
    QList<TrackInfo> tracks;
    quint32 version = 0;

    friend bool operator==(const ParticipantInfo&, const ParticipantInfo&) = default;
};

struct SessionDescription {
    QString type; // "offer" or "answer"
    QString sdp;
    quint32 id = 0;
    // The offer's media sections with the track each carries, as the server named them.
    QList<std::pair<QString, QString>> midToTrackID;

    friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

// A STUN or TURN server the media server hands out. The credential is a secret: kept in memory only.
struct IceServer {
    QStringList urls;
    QString username;
    QString credential;

    friend bool operator==(const IceServer&, const IceServer&) = default;
};

struct JoinInfo {
    QString roomSid;
    QString roomName;
    bool recording = false;
    ParticipantInfo local;
    QList<ParticipantInfo> others;
    bool subscriberPrimary = false;
    QList<IceServer> iceServers;
    std::chrono::seconds pingInterval{0};
    std::chrono::seconds pingTimeout{0};
    // The trailer of frames the server injects unencrypted (empty when it sends none).
    QByteArray serverInjectedFrameTrailer;
};

enum class LeaveAction { Disconnect, Resume, Reconnect };

// A track the client asks to publish. Frame encryption is always GCM: the room client publishes
// nothing else.
struct AddTrack {
    QString cid;
    QString name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Microphone;
    quint32 width = 0;
    quint32 height = 0;
    bool muted = false;
    // Audio: discontinuous transmission and redundant encoding, both on by default.
    bool dtx = true;
    bool red = true;
    // Video: three simulcast layers at 1/4, 1/2 and full size.
    bool simulcast = true;
};

// Why a message from the server was dropped.
enum class Refusal {
    Malformed,        // not a message of the protocol (truncated, wrong wire type, too large)
    BadText,          // a text field is not UTF-8 or is too long
    TooMany,          // a repeated field over its limit
    UnknownValue,     // an enum value this client does not know where it decides something
    OutOfOrder,       // a message that has no place in the session's current state
    UnannouncedTrack, // an offer for a track never announced or not subscribed
    UnknownTrack,     // a publish answer for a track never requested
};

// --- events -------------------------------------------------------------------------------------

struct Joined {
    JoinInfo info;
    bool afterFullReconnect = false;
};
struct Resumed {
    QList<IceServer> iceServers;
};
struct SubscriberOffer {
    SessionDescription offer;
};
struct PublisherAnswer {
    SessionDescription answer;
};
struct Candidate {
    QString candidateInit;
    SignalTarget target = SignalTarget::Publisher;
};
struct ParticipantsUpdated {
    QList<ParticipantInfo> participants;
};
struct TrackPublished {
    QString cid;
    TrackInfo track;
};
struct TrackUnpublished {
    QString sid;
};
struct RecordingChanged {
    bool recording = false;
};
struct MuteRequested {
    QString sid;
    bool muted = false;
};
struct Left {
    LeaveAction action = LeaveAction::Disconnect;
};
struct Pong {
    qint64 lastPingTimestamp = 0;
};
struct InputRefused {
    Refusal reason = Refusal::Malformed;
};
// The client lost the server and is trying again: quick (resume) or full (a new join).
struct Reconnecting {
    bool full = false;
};
// The connection ended for good; `reason` is empty after a leave the client asked for.
struct Disconnected {
    QString reason;
};

using Event = std::variant<Joined, Resumed, SubscriberOffer, PublisherAnswer, Candidate, ParticipantsUpdated,
                           TrackPublished, TrackUnpublished, RecordingChanged, MuteRequested, Left, Pong,
                           InputRefused, Reconnecting, Disconnected>;

} // namespace livekit
