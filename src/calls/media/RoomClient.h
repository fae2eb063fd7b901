#pragma once

#include "calls/CallMediaSession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The real-time room client the call media session drives: one LiveKit room per object, joined with
// frame encryption, plus the process-wide devices it captures from and plays to. Only Qt and the
// call layer's own types appear here; WebRTC, protobuf and the signalling socket stay behind it.
//
//   session                                   room client
//   -------                                   -----------
//   factory.makeRoom(roomOptions)     ──▶     a new room, not connected; key provider keyed
//   room.connect(url, token, opts)    ──▶     returns once joined (auto-subscribe is off)
//   room.setSubscribed(pub, true)     ──▶     per remote publication, after the session checked it
//   room.setMicrophoneEnabled(true)   ──▶     publishes; encryptionStateChanged(ok) follows
//                                     ◀──     participant/track/reconnect/recording signals
//   room.disconnect()                 ──▶     leaves; may still emit disconnected(), which is stale
//
// Threading: every call is made on the main thread and every signal is emitted on the main thread,
// never from inside a call of the session (post first). A signal is emitted only once the room's
// accessors already show the change it reports (a published track is listed, an unpublished one is
// gone). Failures are VelarinErrors whose description() is shown to the user.

// Identity of one publication object. A publication that is replaced (unpublished and published
// again, or republished by a full reconnect) gets a new id even when the server keeps its track id;
// ids are never reused within the process, so a late report about a replaced publication cannot be
// mistaken for one about its successor.
using RoomPublicationID = quint64;

// Other: a kind this client does not know (always refused).
enum class RoomTrackKind { Audio, Video, Other };

// Where a track comes from. Only Microphone and Camera are ever admitted in a call.
enum class RoomTrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };

// The frame-encryption scheme a publication announces. Only Gcm is admitted; Custom stands for any
// other scheme, one this client does not know included.
enum class RoomEncryptionType { None, Gcm, Custom };

// End-to-end encryption state of one publication's frame cryptor, as the client reports it. A state
// the engine adds later is reported as InternalError.
enum class RoomEncryptionState {
    New,
    Ok,
    KeyRatcheted,
    MissingKey,
    EncryptionFailed,
    DecryptionFailed,
    InternalError
};

// Full: the signalling session and both transports are rebuilt and local tracks republished (new
// publication ids). Quick: the socket is resumed and ICE restarted; publications stay.
enum class RoomReconnectMode { Quick, Full };

// One track publication at one moment (a value: read the room again for the current state).
struct RoomPublication {
    RoomPublicationID id = 0;
    RoomTrackKind kind = RoomTrackKind::Audio;
    RoomTrackSource source = RoomTrackSource::Unknown;
    RoomEncryptionType encryption = RoomEncryptionType::None;
    // Published by a remote participant (false for the local participant's own).
    bool remote = false;
    // A media track is attached: always for a live local publication, after subscribing for a
    // remote one.
    bool hasTrack = false;
    // Remote only: the session asked for the track and the server granted it.
    bool subscribed = false;
    friend bool operator==(const RoomPublication&, const RoomPublication&) = default;
};

// A participant at one moment. The identity is the one the join token carries (for a call, the
// chat device id as UUID text); none when the server sent none.
struct RoomParticipant {
    std::optional<QString> identity;
    QList<RoomPublication> publications;
    friend bool operator==(const RoomParticipant&, const RoomParticipant&) = default;
};

// The trailer this client puts on a frame it sends in the clear on purpose (none in a call); a
// receiver that finds it must not treat the frame as encrypted.
inline constexpr char kRoomDefaultUncryptedMagicBytes[] = "LK-ROCKS";

// Key derivation of the frame key from the shared key; values as on the wire of the key provider.
enum class RoomKeyDerivation { Pbkdf2 = 0, Hkdf = 1 };

// How the key provider turns the shared key into frame keys and how it treats frames.
struct RoomKeyProviderOptions {
    // One key for every participant of the room.
    bool sharedKey = false;
    // Enters the derivation of every frame key: both sides must use the same bytes.
    QByteArray ratchetSalt;
    // How many ratchet steps a receiver tries on a decryption failure; 0 tries none.
    int ratchetWindowSize = 0;
    // A frame ending with these bytes was sent in the clear (the receiver must not play it).
    QByteArray uncryptedMagicBytes;
    // Decryption failures tolerated before the cryptor reports a failure; -1 tolerates any.
    int failureTolerance = -1;
    int keyRingSize = 16;
    // Drop frames, rather than passing them on, while no key is set.
    bool discardFrameWhenCryptorNotReady = true;
    RoomKeyDerivation keyDerivation = RoomKeyDerivation::Pbkdf2;
    friend bool operator==(const RoomKeyProviderOptions&, const RoomKeyProviderOptions&) = default;
};

// Frame encryption of the room: the key provider's options with the shared key set into it.
struct RoomEncryptionOptions {
    RoomKeyProviderOptions keyProvider;
    // Secret: the call's media key. Never logged or shown.
    QByteArray sharedKey;
    // Ring slot for the shared key; none takes the provider's current index (0 on a new provider).
    std::optional<int> keyIndex;
    RoomEncryptionType type = RoomEncryptionType::Gcm;
    friend bool operator==(const RoomEncryptionOptions&, const RoomEncryptionOptions&) = default;
};

struct RoomCameraCaptureOptions {
    // The camera's id as RoomMediaDevices::cameras() lists it; none lets the client take its default.
    std::optional<QString> deviceID;
    int width = 0;
    int height = 0;
    int fps = 0;
    friend bool operator==(const RoomCameraCaptureOptions&, const RoomCameraCaptureOptions&) = default;
};

// Kept for completeness of the room defaults: a call never shares a screen.
struct RoomScreenShareCaptureOptions {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool showCursor = false;
    bool appAudio = false;
    bool includeCurrentApplication = false;
    friend bool operator==(const RoomScreenShareCaptureOptions&,
                           const RoomScreenShareCaptureOptions&) = default;
};

struct RoomAudioCaptureOptions {
    bool echoCancellation = false;
    bool autoGainControl = false;
    bool noiseSuppression = false;
    bool highpassFilter = false;
    bool typingNoiseDetection = false;
    friend bool operator==(const RoomAudioCaptureOptions&, const RoomAudioCaptureOptions&) = default;
};

struct RoomVideoPublishOptions {
    bool simulcast = false;
    friend bool operator==(const RoomVideoPublishOptions&, const RoomVideoPublishOptions&) = default;
};

struct RoomAudioPublishOptions {
    // Discontinuous transmission and redundant audio (RED).
    bool dtx = false;
    bool red = false;
    friend bool operator==(const RoomAudioPublishOptions&, const RoomAudioPublishOptions&) = default;
};

struct RoomDataPublishOptions {
    bool reliable = false;
    friend bool operator==(const RoomDataPublishOptions&, const RoomDataPublishOptions&) = default;
};

// Fixed for the room's life; given when the room is made.
struct RoomOptions {
    RoomCameraCaptureOptions defaultCameraCapture;
    RoomScreenShareCaptureOptions defaultScreenShareCapture;
    RoomAudioCaptureOptions defaultAudioCapture;
    RoomVideoPublishOptions defaultVideoPublish;
    RoomAudioPublishOptions defaultAudioPublish;
    RoomDataPublishOptions defaultDataPublish;
    bool adaptiveStream = false;
    bool dynacast = false;
    bool stopLocalTrackOnUnpublish = false;
    bool suspendLocalVideoTracksInBackground = false;
    // None joins without frame encryption (a call never does).
    std::optional<RoomEncryptionOptions> encryption;
    bool reportRemoteTrackStatistics = false;
    bool singlePeerConnection = false;
    friend bool operator==(const RoomOptions&, const RoomOptions&) = default;
};

enum class RoomIceTransportPolicy { Default, Relay, All };

struct RoomConnectOptions {
    // Off: no remote track is received before the session has checked and subscribed to it.
    bool autoSubscribe = true;
    int reconnectAttempts = 0;
    std::chrono::milliseconds reconnectAttemptDelay{0};
    std::chrono::milliseconds reconnectMaxDelay{0};
    std::chrono::milliseconds socketConnectTimeout{0};
    std::chrono::milliseconds primaryTransportConnectTimeout{0};
    std::chrono::milliseconds publisherTransportConnectTimeout{0};
    // Extra ICE servers (URLs); empty uses those the server hands out.
    QList<QString> iceServers;
    RoomIceTransportPolicy iceTransportPolicy = RoomIceTransportPolicy::Default;
    bool dscp = false;
    // Publish the microphone while joining; the session publishes it itself afterwards.
    bool enableMicrophone = false;
    // Signalling protocol version sent in the join request.
    int protocolVersion = 0;
    // Client protocol version sent in the join request.
    int clientProtocol = 0;
    friend bool operator==(const RoomConnectOptions&, const RoomConnectOptions&) = default;
};

// One room of one call. Owned through shared_ptr: a coroutine awaiting one of its operations holds
// it, so a room left behind is never destroyed under a waiting caller.
class RoomClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RoomClient() override = default;

    // Joins `url` with `token`. Returns once the join answer arrived and both transports are up; the
    // remote participants present at the join are then listed (their tracks not subscribed). Fails
    // with the client's error. A disconnect() meanwhile ends it, with an error or normally: the
    // caller decides by its own state.
    virtual QCoro::Task<void> connect(QString url, QString token, RoomConnectOptions options) = 0;
    // Leaves the room and stops local tracks. Never fails; idempotent.
    virtual QCoro::Task<void> disconnect() = 0;

    // The room's name from the join answer; none before joining or when the server sent none.
    [[nodiscard]] virtual std::optional<QString> name() const = 0;
    // The server reports the room as being recorded.
    [[nodiscard]] virtual bool isRecording() const = 0;
    // This client's participant: the identity from the join answer and its own publications.
    [[nodiscard]] virtual RoomParticipant localParticipant() const = 0;
    // The other participants, in the order they joined.
    [[nodiscard]] virtual QList<RoomParticipant> remoteParticipants() const = 0;

    // Subscribes to (or drops) one remote publication; returns once the request is accepted.
    // Subscribing twice is harmless. Fails for an unknown publication or with the client's error.
    virtual QCoro::Task<void> setSubscribed(RoomPublicationID publication, bool subscribed) = 0;

    // Publishes (true) or stops publishing the microphone; none takes the room's defaults. Returns
    // once the client reports completion.
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled,
                                                   std::optional<RoomAudioCaptureOptions> capture,
                                                   std::optional<RoomAudioPublishOptions> publish) = 0;
    // The same for the camera.
    virtual QCoro::Task<void> setCameraEnabled(bool enabled, std::optional<RoomCameraCaptureOptions> capture,
                                               std::optional<RoomVideoPublishOptions> publish) = 0;
    // The local participant's first camera track is captured from a camera this client can re-aim.
    [[nodiscard]] virtual bool hasCameraCapturer() const = 0;
    // Re-aims that camera track (another device, size or rate) without republishing it.
    virtual QCoro::Task<void> setCameraCaptureOptions(RoomCameraCaptureOptions options) = 0;

    // A new render source for the video track of one publication (local or remote); none when the
    // publication has no video track now. Each call makes a new source, even for the same track.
    [[nodiscard]] virtual std::shared_ptr<CallVideoRenderSource>
    makeVideoSource(RoomPublicationID publication) = 0;

Q_SIGNALS:
    // The connection dropped and the client is re-establishing it in `mode`. Emitted while the
    // publications it may replace are still listed.
    void reconnectStarted(RoomReconnectMode mode);
    // A reconnect under way changed its mode (a quick one escalated to full).
    void reconnectModeUpdated(RoomReconnectMode mode);
    // The reconnect finished; after a full one, local tracks are republished (new ids).
    void reconnectCompleted();
    // Joining failed after connect() was called; the client's error text, when it has one.
    void connectFailed(std::optional<QString> error);
    // The room is lost for good (reconnect attempts exhausted, removed by the server, left).
    void disconnected(std::optional<QString> error);
    void participantConnected(RoomParticipant participant);
    void participantDisconnected(RoomParticipant participant);
    // A remote participant published or unpublished a track.
    void trackPublished(RoomParticipant participant, RoomPublication publication);
    void trackUnpublished(RoomParticipant participant, RoomPublication publication);
    // A remote track the session subscribed to arrived, or went.
    void trackSubscribed(RoomParticipant participant, RoomPublication publication);
    void trackUnsubscribed(RoomParticipant participant, RoomPublication publication);
    // The frame cryptor of a publication (local or remote) changed state. Reported on transitions.
    void encryptionStateChanged(RoomPublication publication, RoomEncryptionState state);
    // The server's recording flag of the room changed.
    void recordingChanged(bool recording);
};

// The process-wide microphones, speakers and cameras of the media engine. Ids are stable per device
// and the ones a selection passes back. Change signals come on the main thread.
class RoomMediaDevices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RoomMediaDevices() override = default;

    // In the engine's order.
    [[nodiscard]] virtual QList<CallMediaDevice> audioInputs() const = 0;
    [[nodiscard]] virtual QList<CallMediaDevice> audioOutputs() const = 0;
    // The devices capture and playback use now; none when none is set. The id may name a device that
    // is no longer listed.
    [[nodiscard]] virtual std::optional<QString> currentAudioInput() const = 0;
    [[nodiscard]] virtual std::optional<QString> currentAudioOutput() const = 0;
    // For every tab at once: the devices are the process's. A change emits currentAudioChanged().
    virtual void setCurrentAudioInput(const QString& id) = 0;
    virtual void setCurrentAudioOutput(const QString& id) = 0;
    // Video capture devices in discovery order (the session sorts them for display).
    [[nodiscard]] virtual QList<CallMediaDevice> cameras() const = 0;

    // Opens the current (else the default) microphone and speaker for calls' media, and closes them
    // again. The room client balances the two over every room whose media are live; devices with
    // nothing of the system's to open ignore both.
    virtual void openStreams() {}
    virtual void closeStreams() {}

Q_SIGNALS:
    // An audio input or output appeared or went.
    void audioDevicesChanged();
    // A camera was plugged in or unplugged.
    void camerasChanged();
    // The current input or output was set to another device, by whichever tab set it.
    void currentAudioChanged();
};

// Makes rooms over one media engine and gives its devices. One per process, shared by every tab.
class RoomClientFactory {
public:
    virtual ~RoomClientFactory() = default;

    [[nodiscard]] virtual RoomMediaDevices& devices() = 0;
    // A new room, not connected, with its key provider built and keyed from `options.encryption`.
    [[nodiscard]] virtual std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) = 0;
};
