#pragma once

#include "calls/livekit/LiveKitSignalSocket.h"
#include "calls/livekit/LiveKitSignalTypes.h"
#include "calls/media/RoomClient.h"
#include "calls/room/RoomCameraFeed.h"
#include "calls/room/RoomDeviceUse.h"
#include "calls/rtc/RtcTypes.h"
#include "core/Async.h"
#include "core/Staleness.h"

#include <QHash>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>

class Clock;
class RtcPeer;
struct RtcPeerConfig;
class RtcEngine;
class RoomVideoBridge;

namespace CallE2EE {
class FrameKeyRing;
enum class FrameCryptorState;
} // namespace CallE2EE

namespace livekit {
class LiveKitSignalClient;
} // namespace livekit

// A room over the LiveKit signalling and two WebRTC transports: the publisher sends this client's
// tracks, the subscriber receives the tracks the session subscribed to. Frames are sealed and opened
// with the room's key ring.
class LiveKitRoomClient final : public RoomClient {
    Q_OBJECT
public:
    struct Context {
        Clock* clock = nullptr;
        std::shared_ptr<RtcEngine> engine;
        RoomCameraOpener openCamera;
        // Where the signalling socket for a server URL really goes (identity when empty).
        std::function<QUrl(const QUrl&)> route;
        // Makes each signalling socket.
        livekit::SignalSocketMaker makeSocket;
        // The microphone and speaker, held open from the join until the room is left or lost; none
        // leaves them to the engine's owner.
        std::shared_ptr<RoomDeviceUse> devices;
    };

    LiveKitRoomClient(Context context, RoomOptions options, QObject* parent = nullptr);
    ~LiveKitRoomClient() override;

    QCoro::Task<void> connect(QString url, QString token, RoomConnectOptions options) override;
    QCoro::Task<void> disconnect() override;
    [[nodiscard]] std::optional<QString> name() const override { return m_name; }
    [[nodiscard]] bool isRecording() const override { return m_recording; }
    [[nodiscard]] RoomParticipant localParticipant() const override;
    [[nodiscard]] QList<RoomParticipant> remoteParticipants() const override;
    QCoro::Task<void> setSubscribed(RoomPublicationID publication, bool subscribed) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled, std::optional<RoomAudioCaptureOptions> capture,
                                           std::optional<RoomAudioPublishOptions> publish) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::optional<RoomCameraCaptureOptions> capture,
                                       std::optional<RoomVideoPublishOptions> publish) override;
    [[nodiscard]] bool hasCameraCapturer() const override;
    QCoro::Task<void> setCameraCaptureOptions(RoomCameraCaptureOptions options) override;
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource>
    makeVideoSource(RoomPublicationID publication) override;

    // The STUN and TURN servers each transport gathers through: the media server's, then those the
    // connect options add. Empty without transports.
    [[nodiscard]] QList<RtcIceServer> publisherIceServers() const;
    [[nodiscard]] QList<RtcIceServer> subscriberIceServers() const;

    // The ring every transport's frames are sealed and opened with; null without encryption.
    [[nodiscard]] std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing() const { return m_keyRing; }

    // Adds opus DTX to every Opus format of an SDP (the publisher's offer when DTX is on).
    [[nodiscard]] static QString withOpusDtx(const QString& sdp);

Q_SIGNALS:
    // A track this client asked to publish was accepted under its client id.
    void localTrackAcknowledged(const QString& cid);

private:
    struct LocalTrack {
        RoomPublication publication;
        QString cid;
        QString sid;
        RoomTrackSource source = RoomTrackSource::Unknown;
        bool muted = false;
        RoomAudioCaptureOptions audio;
        RoomCameraCaptureOptions camera;
        RoomVideoPublishOptions videoPublish;
        RoomAudioPublishOptions audioPublish;
    };
    struct RemoteTrack {
        QString sid;
        RoomPublication publication;
    };
    struct Remote {
        QString sid;
        std::optional<QString> identity;
        QList<RemoteTrack> tracks;
    };

    void onSignal(const livekit::Event& event);
    void applyJoin(const livekit::JoinInfo& info, bool afterFullReconnect);
    void applyParticipants(const QList<livekit::ParticipantInfo>& participants);
    void onSubscriberOffer(const livekit::SessionDescription& offer);
    void onPublisherAnswer(const livekit::SessionDescription& answer);
    void onCandidate(const QString& candidateInit, bool forPublisher);
    [[nodiscard]] RtcPeerConfig peerConfig() const;
    // The publisher and the subscriber: at once (a session replaced while the room lives), or made on
    // the engine's thread while the main thread goes on (joining).
    void makePeers();
    QCoro::Task<void> makePeersLater(std::stop_token stop);
    void wirePeers();
    void closePeers();
    // The room's media are over: no capture or playback stays open for it.
    void releaseDevices();
    // Takes the servers a join or resume answer handed out; an answer without any keeps the ones
    // before.
    void useServerIceServers(const QList<livekit::IceServer>& servers);
    void applyIceServers();
    void negotiatePublisher(bool iceRestart = false);
    void offerWhenSettled();
    QCoro::Task<void> publisherOffer(bool iceRestart, std::stop_token stop);
    QCoro::Task<void> subscriberAnswers(std::stop_token stop);
    QCoro::Task<void> applyPublisherAnswer(RtcSessionDescription answer, std::stop_token stop);
    QCoro::Task<void> publish(RoomTrackSource source, std::optional<RoomAudioCaptureOptions> audio,
                              std::optional<RoomCameraCaptureOptions> camera,
                              std::optional<RoomAudioPublishOptions> audioPublish,
                              std::optional<RoomVideoPublishOptions> videoPublish);
    void startTrack(LocalTrack& track);
    // The same on the engine's signalling thread, while the main thread goes on.
    QCoro::Task<void> startTrackLater(LocalTrack track, std::stop_token stop);
    void sendAddTrack(const LocalTrack& track);
    void setMuted(RoomTrackSource source, bool muted);
    void onRemoteTrackAdded(const RtcRemoteTrack& track);
    void onRemoteTrackRemoved(const QString& trackID);
    void onEncryptionState(const QString& trackID, bool local, CallE2EE::FrameCryptorState state);
    [[nodiscard]] RoomParticipant participantValue(const Remote& remote) const;
    [[nodiscard]] RoomPublication remotePublication(const livekit::TrackInfo& track) const;
    [[nodiscard]] LocalTrack* localTrack(RoomTrackSource source);
    // Emits later, from the event loop: never inside a call of the session.
    void later(std::function<void(LiveKitRoomClient&)> emission);
    // Stale once the room is gone or left, or `stop` was stopped. Closing the transports stops the
    // tasks that use them, so a step past a check may use the transport it began with.
    [[nodiscard]] async::Staleness staleness(std::stop_token stop) const;

    const Context m_context;
    const RoomOptions m_options;
    RoomConnectOptions m_connectOptions;
    QList<RtcIceServer> m_serverIceServers;
    std::shared_ptr<CallE2EE::FrameKeyRing> m_keyRing;
    std::unique_ptr<livekit::LiveKitSignalClient> m_signal;
    std::unique_ptr<RtcPeer> m_publisher;
    std::unique_ptr<RtcPeer> m_subscriber;
    std::stop_source m_stop;
    bool m_left = false;
    bool m_reconnecting = false;
    std::optional<QString> m_name;
    bool m_recording = false;
    QString m_localSid;
    std::optional<QString> m_localIdentity;
    QList<LocalTrack> m_localTracks;
    QList<Remote> m_remotes;
    std::unique_ptr<RoomCameraFeed> m_camera;
    std::unique_ptr<RoomDeviceUse::Hold> m_deviceHold;
    bool m_offerOutstanding = false;
    bool m_offerWanted = false;
    bool m_offerScheduled = false;
    bool m_iceRestartWanted = false;
    QList<std::shared_ptr<livekit::SessionDescription>> m_subscriberOffers;
    bool m_answering = false;
    int m_nextCid = 1;
    async::TaskHandle m_offerTask;
    async::TaskHandle m_answerTask;
    async::TaskHandle m_answerApplyTask;
};
