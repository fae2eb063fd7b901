#pragma once

#include "calls/e2ee/FrameCryptor.h"
#include "calls/rtc/RtcTypes.h"
#include "calls/rtc/RtcVideo.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <stop_token>

// One transport to the media server (or, in tests, straight to another peer):
//
//   caller (main thread)                       RtcPeer
//   addAudioTrack / addVideoTrack      ──▶     local tracks, frames sealed with the key ring
//   createOffer / createAnswer         ──▶     SDP text
//   setLocalDescription / setRemote…   ──▶     applied; candidates held until a remote description
//   addIceCandidate                    ──▶
//                                      ◀──     iceCandidateGathered, remoteTrackAdded/Removed,
//                                              connectionStateChanged, negotiationNeeded,
//                                              encryptionStateChanged
//
// Every signal is emitted on the main thread: the engine's callbacks are posted there and none of
// its threads ever waits for the main thread. The asynchronous steps are coroutines on the main
// thread; a stopped token ends them with CancellationError, a failed step with RtcError.
class RtcPeer final : public QObject {
    Q_OBJECT

public:
    struct Private;
    RtcPeer(std::unique_ptr<Private> d, QObject* parent);
    // Closes the transport.
    ~RtcPeer() override;

    [[nodiscard]] QCoro::Task<RtcSessionDescription> createOffer(std::stop_token stop,
                                                                 bool iceRestart = false);
    [[nodiscard]] QCoro::Task<RtcSessionDescription> createAnswer(std::stop_token stop);
    [[nodiscard]] QCoro::Task<void> setLocalDescription(RtcSessionDescription description,
                                                        std::stop_token stop);
    [[nodiscard]] QCoro::Task<void> setRemoteDescription(RtcSessionDescription description,
                                                         std::stop_token stop);
    // A candidate that arrives before the remote description waits for it. Throws
    // RtcError(CandidateRefused) for one the engine cannot read; one it cannot apply is dropped.
    void addIceCandidate(const RtcIceCandidate& candidate);

    // Local tracks under the id the signalling announces (the track part of their msid). Throws
    // RtcError(TrackRefused). Video is sent as VP8, the codec whose clear header the frame layout knows.
    void addAudioTrack(const QString& trackID, const QString& streamID, const RtcAudioOptions& options = {});
    void addVideoTrack(const QString& trackID, const QString& streamID,
                       std::shared_ptr<RtcVideoSource> source);
    // The same, the track made and sent on the engine's signalling thread while the main thread goes
    // on. Also throws CancellationError when `stop` is requested or the peer closes first.
    [[nodiscard]] QCoro::Task<void> addAudioTrackLater(QString trackID, QString streamID,
                                                       RtcAudioOptions options, std::stop_token stop);
    [[nodiscard]] QCoro::Task<void> addVideoTrackLater(QString trackID, QString streamID,
                                                       std::shared_ptr<RtcVideoSource> source,
                                                       std::stop_token stop);
    // Muting: a disabled track sends silence or black frames, from when the steps asked before are
    // done. False for an unknown track.
    bool setTrackEnabled(const QString& trackID, bool enabled);
    bool removeTrack(const QString& trackID);

    // Decoded frames of a remote video track go to `sink` until detached or closed; false for a
    // track not (or no longer) received. No frame starts reaching the sink once detachVideoSink or
    // close returns. A sink attached by pointer must outlive the attachment, and detaching it waits
    // for a frame being handed to it; one attached shared is kept as long as the engine needs it (it
    // may still be finishing a frame), and detaching it never waits.
    bool attachVideoSink(const QString& trackID, RtcVideoSink* sink);
    bool attachVideoSink(const QString& trackID, const std::shared_ptr<RtcVideoSink>& sink);
    void detachVideoSink(const QString& trackID, RtcVideoSink* sink);

    // The STUN and TURN servers the transport gathers through from now on (what it gathered stays),
    // applied on the engine's signalling thread after the steps started before. Servers the engine
    // refuses leave it with those it had.
    void setIceServers(const QList<RtcIceServer>& servers);
    // What the transport gathers through, once what was asked before has been applied.
    [[nodiscard]] QList<RtcIceServer> iceServers() const;

    // Ends the transport; no signal follows, and a step under way ends with CancellationError. The
    // engine may be destroyed right after. Idempotent.
    void close();
    [[nodiscard]] RtcConnectionState connectionState() const;

Q_SIGNALS:
    void iceCandidateGathered(const RtcIceCandidate& candidate);
    void remoteTrackAdded(const RtcRemoteTrack& track);
    void remoteTrackRemoved(const QString& trackID);
    void connectionStateChanged(RtcConnectionState state);
    void negotiationNeeded();
    // A track's frame encryption changed state: its first frame sealed or opened (Ok), a frame that
    // did not open once a key was there (DecryptionFailed, MissingKey), … `local` tells a sent track
    // from a received one. Only transitions are reported.
    void encryptionStateChanged(const QString& trackID, bool local, CallE2EE::FrameCryptorState state);

private:
    std::unique_ptr<Private> m_d;
};
