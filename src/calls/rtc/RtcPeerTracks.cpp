/*
 * Adds, mutes and removes a peer's local tracks, attaches sinks to its remote ones, and reads
 * track ids out of session descriptions. Adding a track gathers everything into a SenderJob that
 * runs on the signalling thread, with the caller either blocked (addSender) or suspended
 * (addSenderLater); the resulting sender is then stored in d.senders, where muting and removal
 * look it up. Sinks are wrapped in adapters kept in d.sinks, and tasks posted to that same thread
 * put them on and take them off, so an attach runs before the detach that follows it.
 */
#include "calls/rtc/RtcPeerPrivate_p.h"

#include "calls/rtc/RtcFrameTransformer_p.h"
#include "calls/rtc/RtcVideoSourcePrivate_p.h"

#include <api/media_types.h>
#include <api/rtp_parameters.h>
#include <api/video/i420_buffer.h>
#include <media/base/media_constants.h>

#include <QStringList>

#include <functional>

namespace {

// Sends video as VP8 only: the clear header of the frame layout is VP8's.
void preferVp8(webrtc::PeerConnectionFactoryInterface& factory, webrtc::PeerConnectionInterface& connection,
               const rtc::scoped_refptr<webrtc::RtpSenderInterface>& sender) {
    // The entries are picked from the engine's own capabilities because codec preferences must
    // match codecs it lists.
    const webrtc::RtpCapabilities capabilities = factory.GetRtpSenderCapabilities(cricket::MEDIA_TYPE_VIDEO);
    std::vector<webrtc::RtpCodecCapability> vp8;
    for (const webrtc::RtpCodecCapability& codec : capabilities.codecs) {
        if (codec.name == cricket::kVp8CodecName) {
            vp8.push_back(codec);
        }
    }
    // The transceiver is found through its sender, since AddTrack returns only the latter.
    // Preferences shape the next offer or answer, so they are set in the same job that adds the
    // track.
    for (const auto& transceiver : connection.GetTransceivers()) {
        if (transceiver->sender() == sender) {
            transceiver->SetCodecPreferences(vp8);
        }
    }
}

} // namespace

rtc::scoped_refptr<RtcFrameTransformer>
makeReportingTransformer(RtcMediaKind kind, bool local, std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing,
                         std::shared_ptr<MainThreadGate> gate, RtcPeer* peer, const QString& trackID) {
    // The callback shares ownership of the gate but holds the peer as a bare pointer, so `peer`
    // may be used only in what the gate runs. The track id and direction are bound here because
    // the reported state carries neither.
    return rtc::make_ref_counted<RtcFrameTransformer>(
        kind, local, std::move(keyRing),
        [gate = std::move(gate), peer, trackID, local](CallE2EE::FrameCryptorState state) {
            gate->post([peer, trackID, local, state] {
                Q_EMIT peer->encryptionStateChanged(trackID, local, state);
            });
        });
}

namespace {

// Adding one local track, with everything it needs held by value: it runs on the signalling thread
// (from the main thread each of the engine's calls would be a wait of its own for that thread).
struct SenderJob {
    using Make = std::function<rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(
        webrtc::PeerConnectionFactoryInterface& factory)>;

    // Makes the track and sends it under the signalled ids, its frames sealed. Signalling thread
    // only. Throws RtcError(TrackRefused).
    [[nodiscard]] rtc::scoped_refptr<webrtc::RtpSenderInterface> run() const {
        const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = make(*factory);
        // A track that could not be made becomes an error value, so it takes the same path to
        // TrackRefused as one the connection refuses.
        auto added = track ? connection->AddTrack(track, {streamID.toStdString()})
                           : webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>>(
                                 webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER));
        if (!added.ok()) {
            throw RtcError(RtcError::Case::TrackRefused);
        }
        const auto sender = added.MoveValue();
        if (kind == RtcMediaKind::Video) {
            preferVp8(*factory, *connection, sender);
        }
        // Set in the same task as AddTrack, so no later signalling step can come between them and
        // find the sender without its transformer. Without a key ring, none is installed.
        if (keyRing) {
            sender->SetEncoderToPacketizerFrameTransformer(
                makeReportingTransformer(kind, true, keyRing, gate, peer, trackID));
        }
        return sender;
    }

    RtcPeer* peer; // only reached through the gate
    // Counted references: they keep the connection and factory alive while the job waits in the
    // queue, whatever happens to the peer meanwhile.
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::shared_ptr<const CallE2EE::FrameKeyRing> keyRing;
    std::shared_ptr<MainThreadGate> gate;
    RtcMediaKind kind;
    QString trackID;
    QString streamID;
    // Puts off making the track until run(), so the factory is used on the signalling thread.
    Make make;
};

SenderJob senderJob(RtcPeer* peer, const RtcPeer::Private& d, RtcMediaKind kind, const QString& trackID,
                    const QString& streamID, SenderJob::Make make) {
    // Checked before anything is queued, so a closed peer is told apart from a refused track. The
    // job copies its handles out of `d` and does not refer to it afterwards.
    if (d.state == RtcConnectionState::Closed || !d.connection) {
        throw RtcError(RtcError::Case::Closed);
    }
    return SenderJob{peer, d.connection, d.factory, d.keyRing,      d.gate,
                     kind, trackID,      streamID,  std::move(make)};
}

SenderJob::Make audioTrack(const QString& trackID, const RtcAudioOptions& options) {
    cricket::AudioOptions audio;
    audio.echo_cancellation = options.echoCancellation;
    audio.auto_gain_control = options.autoGainControl;
    audio.noise_suppression = options.noiseSuppression;
    audio.highpass_filter = options.highpassFilter;
    // Options and id are captured by value, as the closure may run after the caller's arguments
    // are gone.
    return [audio, id = trackID.toStdString()](webrtc::PeerConnectionFactoryInterface& factory) {
        const auto source = factory.CreateAudioSource(audio);
        return rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(
            factory.CreateAudioTrack(id, source.get()));
    };
}

SenderJob::Make videoTrack(const QString& trackID, const std::shared_ptr<RtcVideoSource>& source) {
    if (!source) {
        throw RtcError(RtcError::Case::TrackRefused);
    }
    // Captures the engine's source handle rather than `source`, so a queued job does not prolong
    // the life of the RtcVideoSource.
    return [handle = source->impl().source,
            id = trackID.toStdString()](webrtc::PeerConnectionFactoryInterface& factory) {
        return rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(
            factory.CreateVideoTrack(id, handle.get()));
    };
}

void addSender(RtcPeer::Private& d, const SenderJob& job) {
    std::exception_ptr failure;
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    // The call returns only once the job has run, which makes capturing locals by reference valid.
    // An exception must not unwind through the engine's thread, so it is carried back and rethrown
    // on the caller's.
    d.signalingThread->BlockingCall([&] {
        try {
            sender = job.run();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    d.senders.insert(job.trackID, sender);
}

// The same as a wait: the job is queued on the signalling thread behind the steps before it. A
// close of the peer meanwhile ends the wait with CancellationError.
QCoro::Task<void> addSenderLater(RtcPeer* peer, RtcPeer::Private* d, SenderJob job, std::stop_token stop) {
    // A stop requested beforehand ends the add here, with nothing recorded or queued.
    async::throwIfCancelled(stop);
    const async::Staleness open = openPeer(peer, d);
    // Only the signalling thread holds the engine's handles: the frame may end after the engine.
    auto added = std::make_shared<RtcPeer::Private::PendingSender>();
    // Recorded before the wait: if the wait is cancelled, the erase below is skipped and the entry
    // stays, so a close can still release a sender the job added.
    d->pendingSenders.push_back(added);
    const QString trackID = job.trackID;
    async::WaitAwaitable wait(stop, [d, added, queued = std::make_shared<SenderJob>(std::move(job))](
                                        const std::shared_ptr<async::Waiter>& waiter) mutable {
        // Registered before the job is posted, so a close can end the wait however far the job has
        // got.
        d->steps.add(waiter);
        // Moving `queued` out leaves the waiting frame without the job, so its engine handles are
        // let go with the task.
        d->signalingThread->PostTask([added, job = std::move(queued), waiter] {
            try {
                added->sender = job->run();
            } catch (...) {
                added->failure = std::current_exception();
            }
            // Posted after `added` is written, so the resumed coroutine can read the outcome
            // without a lock.
            async::post([waiter] { waiter->complete(); });
        });
    });
    co_await std::move(wait);
    // Must come before `d` is touched again: the peer may have been closed or destroyed during the
    // wait.
    open.check();
    std::erase(d->pendingSenders, added);
    if (added->failure) {
        std::rethrow_exception(added->failure);
    }
    // The sender is moved out, so `added` keeps no reference of its own once the map has it.
    d->senders.insert(trackID, std::exchange(added->sender, {}));
}

} // namespace

void RtcPeer::addAudioTrack(const QString& trackID, const QString& streamID, const RtcAudioOptions& options) {
    addSender(*m_d,
              senderJob(this, *m_d, RtcMediaKind::Audio, trackID, streamID, audioTrack(trackID, options)));
}

void RtcPeer::addVideoTrack(const QString& trackID, const QString& streamID,
                            std::shared_ptr<RtcVideoSource> source) {
    // The arguments are evaluated before senderJob's own check, so a null source gives
    // TrackRefused even on a closed peer.
    addSender(*m_d,
              senderJob(this, *m_d, RtcMediaKind::Video, trackID, streamID, videoTrack(trackID, source)));
}

QCoro::Task<void> RtcPeer::addAudioTrackLater(QString trackID, QString streamID, RtcAudioOptions options,
                                              std::stop_token stop) {
    // Inside a coroutine, an exception from senderJob reaches the caller when the task is awaited,
    // not at the call. The parameters are taken by value so that they last across the wait.
    auto adding = addSenderLater(
        this, m_d.get(),
        senderJob(this, *m_d, RtcMediaKind::Audio, trackID, streamID, audioTrack(trackID, options)), stop);
    co_await std::move(adding);
}

QCoro::Task<void> RtcPeer::addVideoTrackLater(QString trackID, QString streamID,
                                              std::shared_ptr<RtcVideoSource> source, std::stop_token stop) {
    auto adding = addSenderLater(
        this, m_d.get(),
        senderJob(this, *m_d, RtcMediaKind::Video, trackID, streamID, videoTrack(trackID, source)), stop);
    co_await std::move(adding);
}

bool RtcPeer::setTrackEnabled(const QString& trackID, bool enabled) {
    auto sender = m_d->senders.value(trackID);
    if (!sender) {
        return false;
    }
    // On the signalling thread, after the steps asked before: through the proxies, the main thread
    // would wait twice for that thread, which is often busy for milliseconds.
    m_d->signalingThread->PostTask([sender = std::move(sender), enabled] {
        // A sender whose track was removed before this task runs has none left to switch.
        if (const auto track = sender->track()) {
            track->set_enabled(enabled);
        }
    });
    // Says only that the track is known; the change itself may still be queued.
    return true;
}

bool RtcPeer::removeTrack(const QString& trackID) {
    // The entry goes first, so the id is unknown afterwards even if the engine refuses the removal
    // and the result is false. An unknown id never reaches the connection.
    const auto sender = m_d->senders.take(trackID);
    return sender && m_d->connection->RemoveTrackOrError(sender).ok();
}

void attachSinkLater(RtcPeer::Private& d, rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                     std::shared_ptr<RtcVideoSinkAdapter> adapter) {
    // The cast relies on the caller having checked that this is a video receiver. The track gets
    // only a bare pointer to the adapter, which is kept alive by d.sinks and later by the detach
    // task.
    d.signalingThread->PostTask([receiver = std::move(receiver), adapter = std::move(adapter)] {
        static_cast<webrtc::VideoTrackInterface*>(receiver->track().get())
            ->AddOrUpdateSink(adapter.get(), rtc::VideoSinkWants());
    });
}

void detachSinkLater(RtcPeer::Private& d, rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                     std::shared_ptr<RtcVideoSinkAdapter> adapter) {
    // Comes first because the track may go on delivering frames to the adapter until the posted
    // removal runs.
    adapter->detach();
    if (!receiver) {
        return;
    }
    // The task's share keeps the adapter alive until RemoveSink is done, although callers erase
    // their map entry right away.
    d.signalingThread->PostTask([receiver = std::move(receiver), adapter = std::move(adapter)] {
        static_cast<webrtc::VideoTrackInterface*>(receiver->track().get())->RemoveSink(adapter.get());
    });
}

namespace {

// Serves both overloads: `key` identifies the attachment, while the type of `sink`, bare or shared
// pointer, decides what the adapter holds.
template <class Sink>
bool attachVideoSinkTo(RtcPeer::Private& d, const QString& trackID, RtcVideoSink* key, const Sink& sink) {
    const auto receiver = d.receivers.value(trackID);
    if (!receiver || key == nullptr || receiver->media_type() != cricket::MEDIA_TYPE_VIDEO) {
        return false;
    }
    // Creates an empty entry if there is none, so it comes after the checks: a refused attach
    // leaves nothing behind. Attaching the same sink to track "t1" twice finds the first adapter,
    // adds no second one and still returns true; a single detach then undoes both.
    auto& adapter = d.sinks[{trackID, key}];
    if (!adapter) {
        adapter = std::make_shared<RtcVideoSinkAdapter>(sink);
        attachSinkLater(d, receiver, adapter);
    }
    return true;
}

} // namespace

bool RtcPeer::attachVideoSink(const QString& trackID, RtcVideoSink* sink) {
    return attachVideoSinkTo(*m_d, trackID, sink, sink);
}

bool RtcPeer::attachVideoSink(const QString& trackID, const std::shared_ptr<RtcVideoSink>& sink) {
    return attachVideoSinkTo(*m_d, trackID, sink.get(), sink);
}

void RtcPeer::detachVideoSink(const QString& trackID, RtcVideoSink* sink) {
    const auto it = m_d->sinks.find({trackID, sink});
    if (it == m_d->sinks.end()) {
        return;
    }
    // If the receiver is no longer recorded, a null handle is passed and the adapter is only
    // stopped. The adapter is passed by value, so the erase below drops just the map's share.
    detachSinkLater(*m_d, m_d->receivers.value(trackID), it->second);
    m_d->sinks.erase(it);
}

// For mid "1", a section with the lines "m=video …", "a=mid:1" and "a=msid:s1 t1" gives ("s1",
// "t1"). The msid is collected whether it comes before or after the mid line, and counts only if
// the mid matched; otherwise both ids are empty.
std::pair<QString, QString> msidOfMedia(const QString& sdp, const QString& mid) {
    // Media sections start at "m="; the one whose a=mid matches carries the msid wanted.
    bool inSection = false;
    bool matched = false;
    std::pair<QString, QString> msid;
    const auto finish = [&] { return matched ? msid : std::pair<QString, QString>{}; };
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        // Also strips the carriage return that SDP's CRLF line ends leave after the split.
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            // The section after the matching one ends the search. Otherwise the ids collected so
            // far belong to another section and are cleared.
            if (matched) {
                return finish();
            }
            inSection = true;
            msid = {};
        } else if (inSection && line == QLatin1String("a=mid:") + mid) {
            matched = true;
        } else if (inSection && line.startsWith(QLatin1String("a=msid:")) && msid.second.isEmpty()) {
            // Skips the 7 characters of "a=msid:". Only a line with exactly two parts is taken, so
            // "a=msid:s1" leaves the ids empty, and the first valid line in a section wins.
            const QStringList parts = line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() == 2) {
                msid = {parts[0], parts[1]};
            }
        }
    }
    // Covers a match in the last section, which no further "m=" line follows.
    return finish();
}
