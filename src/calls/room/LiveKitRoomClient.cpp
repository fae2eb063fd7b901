/*
 * Runs one room from join to leave. Signalling events enter through onSignal, change the member
 * lists at once, and reach listeners mostly as Qt signals queued by later(), with values copied at
 * the time of the change. connect() has to come first, as it makes the signalling client, then the
 * transports, and only then opens the session. disconnect() sets m_left, after which neither
 * incoming events nor queued emissions have an effect. A full reconnect replaces the transports
 * and publication ids but keeps the local tracks and the key ring.
 */
#include "calls/room/LiveKitRoomClient.h"

#include "calls/e2ee/FrameKeyRing.h"
#include "calls/livekit/LiveKitSignalClient.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcPeer.h"
#include "core/Async.h"
#include "core/Errors.h"

#include <QMetaObject>

#include <atomic>

namespace {

// Never reused in the process, so a late report about a replaced publication names nothing current.
RoomPublicationID nextPublicationID() {
    // One counter serves all rooms. fetch_add returns the value before the increment, so the first
    // publication gets 1 and the next 2.
    static std::atomic<RoomPublicationID> next{1};
    return next.fetch_add(1);
}

RoomTrackKind kindOf(livekit::TrackKind kind) {
    switch (kind) {
    case livekit::TrackKind::Audio:
        return RoomTrackKind::Audio;
    case livekit::TrackKind::Video:
        return RoomTrackKind::Video;
    case livekit::TrackKind::Other:
        break;
    }
    return RoomTrackKind::Other;
}

RoomTrackSource sourceOf(livekit::TrackSource source) {
    switch (source) {
    case livekit::TrackSource::Camera:
        return RoomTrackSource::Camera;
    case livekit::TrackSource::Microphone:
        return RoomTrackSource::Microphone;
    case livekit::TrackSource::Other:
        break;
    }
    return RoomTrackSource::Unknown;
}

// Whatever is neither None nor Gcm becomes Custom, so an unrecognised scheme is never reported as
// unencrypted.
RoomEncryptionType encryptionOf(livekit::TrackEncryption encryption) {
    switch (encryption) {
    case livekit::TrackEncryption::None:
        return RoomEncryptionType::None;
    case livekit::TrackEncryption::Gcm:
        return RoomEncryptionType::Gcm;
    case livekit::TrackEncryption::Other:
        break;
    }
    return RoomEncryptionType::Custom;
}

// The signalling types carry an absent value as an empty string; applyJoin uses this for the room
// name as well as for identities.
std::optional<QString> identityOf(const QString& identity) {
    return identity.isEmpty() ? std::nullopt : std::optional<QString>(identity);
}

} // namespace

LiveKitRoomClient::LiveKitRoomClient(Context context, RoomOptions options, QObject* parent)
    : RoomClient(parent)
    , m_context(std::move(context))
    , m_options(std::move(options)) {
    // Without encryption options m_keyRing stays null, which later code checks before touching it.
    if (m_options.encryption) {
        const RoomKeyProviderOptions& provider = m_options.encryption->keyProvider;
        CallE2EE::FrameKeyRingOptions ringOptions;
        ringOptions.ratchetSalt = provider.ratchetSalt.toStdString();
        ringOptions.unencryptedMagicBytes = provider.uncryptedMagicBytes.toStdString();
        ringOptions.ringSize = provider.keyRingSize;
        m_keyRing = std::make_shared<CallE2EE::FrameKeyRing>(ringOptions);
        // A reference, so the span below views bytes owned by m_options, which is const and lives
        // as long as the room.
        const QByteArray& key = m_options.encryption->sharedKey;
        m_keyRing->setKey(
            std::span(reinterpret_cast<const std::uint8_t*>(key.constData()), std::size_t(key.size())),
            m_options.encryption->keyIndex);
    }
}

// Works like disconnect() but emits nothing. The tasks are told to stop and the signalling events
// are cut off before close(), so nothing close() still reports can reach a room that is being
// destroyed.
LiveKitRoomClient::~LiveKitRoomClient() {
    m_stop.request_stop();
    if (m_signal) {
        QObject::disconnect(m_signal.get(), nullptr, this, nullptr);
        m_signal->close();
    }
    closePeers();
}

QCoro::Task<void> LiveKitRoomClient::connect(QString url, QString token, RoomConnectOptions options) {
    // Taken before the first suspension. The room can be left or destroyed while a co_await below
    // is pending, so check() must follow each one before a member is used again.
    const async::Staleness current = staleness(m_stop.get_token());
    // After disconnect() a join ends here, before devices are held or a socket is made.
    if (m_left) {
        throw CancellationError();
    }
    // The call's media start here: a join that fails is left by its caller, which closes them again.
    if (m_context.devices && !m_deviceHold) {
        m_deviceHold = m_context.devices->hold();
    }
    m_connectOptions = options;
    // useServerIceServers keeps the earlier servers when an answer brings none, so a new join has
    // to start from an empty list.
    m_serverIceServers.clear();
    livekit::SignalOptions signal;
    signal.autoSubscribe = options.autoSubscribe;
    signal.adaptiveStream = m_options.adaptiveStream;
    // Zero or less means "not set" here and for the durations below, and leaves the default of
    // SignalOptions in place. reconnectAttempts is passed on as it is, so there a zero counts.
    if (options.protocolVersion > 0) {
        signal.protocolVersion = options.protocolVersion;
    }
    signal.reconnectAttempts = options.reconnectAttempts;
    if (options.reconnectAttemptDelay.count() > 0) {
        signal.reconnectDelay = options.reconnectAttemptDelay;
    }
    if (options.reconnectMaxDelay.count() > 0) {
        signal.reconnectMaxDelay = options.reconnectMaxDelay;
    }
    if (options.socketConnectTimeout.count() > 0) {
        signal.socketConnectTimeout = options.socketConnectTimeout;
    }
    m_signal = std::make_unique<livekit::LiveKitSignalClient>(*m_context.clock, m_context.makeSocket, signal,
                                                              m_context.route);
    // Connected before the session opens, so that its first events are not missed.
    QObject::connect(m_signal.get(), &livekit::LiveKitSignalClient::event, this,
                     [this](const livekit::Event& event) { onSignal(event); });
    // The engine, made just before on a call's first join, takes several milliseconds: a turn of its
    // own keeps the main thread answering.
    auto enginesTurnEnds = async::nextTurn(m_stop.get_token());
    co_await std::move(enginesTurnEnds);
    current.check();
    // The transports have to exist before signalling starts: a first join does not make them in
    // applyJoin, and an offer may follow it directly.
    auto making = makePeersLater(m_stop.get_token());
    co_await std::move(making);
    current.check();
    auto joining = m_signal->connect(QUrl(url), token, m_stop.get_token());
    co_await std::move(joining);
    current.check();
}

// Never suspends, and a second call returns at once. It is also the owner's way out after a lost
// connection, where the transports and devices are already closed.
QCoro::Task<void> LiveKitRoomClient::disconnect() {
    if (m_left) {
        co_return;
    }
    // Set before anything is closed, so emissions already queued by later() are dropped when their
    // turn comes.
    m_left = true;
    // Stops the running tasks before the transports they use are closed.
    m_stop.request_stop();
    if (m_signal) {
        QObject::disconnect(m_signal.get(), nullptr, this, nullptr);
        m_signal->close();
    }
    closePeers();
    m_localTracks.clear();
    releaseDevices();
    // Comes last, once the transports, tracks, camera and device hold have been let go.
    if (m_context.engine) {
        m_context.engine->releaseFreedMemory();
    }
    co_return;
}

// Resetting an empty pointer does nothing, so this may run on Disconnected and again when the
// owner leaves.
void LiveKitRoomClient::releaseDevices() {
    m_camera.reset();
    m_deviceHold.reset();
}

RoomParticipant LiveKitRoomClient::localParticipant() const {
    RoomParticipant participant;
    participant.identity = m_localIdentity;
    for (const LocalTrack& track : m_localTracks) {
        // The sid is empty until the server acknowledges the track, and again after a full
        // reconnect until the new acknowledgement. Such a track is left out of the list.
        if (!track.sid.isEmpty()) {
            participant.publications.append(track.publication);
        }
    }
    return participant;
}

QList<RoomParticipant> LiveKitRoomClient::remoteParticipants() const {
    QList<RoomParticipant> participants;
    for (const Remote& remote : m_remotes) {
        participants.append(participantValue(remote));
    }
    return participants;
}

RoomParticipant LiveKitRoomClient::participantValue(const Remote& remote) const {
    RoomParticipant participant;
    participant.identity = remote.identity;
    for (const RemoteTrack& track : remote.tracks) {
        participant.publications.append(track.publication);
    }
    return participant;
}

// Takes a new id on each call, so it must be called once per announced track; calling it again for
// a known track would orphan the id listeners hold. The subscribed and hasTrack flags keep their
// defaults.
RoomPublication LiveKitRoomClient::remotePublication(const livekit::TrackInfo& track) const {
    RoomPublication publication;
    publication.id = nextPublicationID();
    publication.kind = kindOf(track.kind);
    publication.source = sourceOf(track.source);
    publication.encryption = encryptionOf(track.encryption);
    publication.remote = true;
    return publication;
}

QCoro::Task<void> LiveKitRoomClient::setSubscribed(RoomPublicationID publication, bool subscribed) {
    for (Remote& remote : m_remotes) {
        for (RemoteTrack& track : remote.tracks) {
            if (track.publication.id != publication) {
                continue;
            }
            // Without a signalling client, or once left, no request goes out, but the wanted state
            // is still recorded below.
            if (m_signal && !m_left) {
                m_signal->sendSubscription({track.sid}, subscribed);
            }
            // Records what was asked for, not that media arrived; hasTrack tells that.
            track.publication.subscribed = subscribed;
            co_return;
        }
    }
    throw LiveError(QStringLiteral("Медиапоток не найден."));
}

// The emission runs in a later turn of the event loop, in the order queued. By then the room's
// state may have moved on, so callers capture the values they want to report instead of reading
// members.
void LiveKitRoomClient::later(std::function<void(LiveKitRoomClient&)> emission) {
    QPointer<LiveKitRoomClient> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, emission = std::move(emission)] {
            // Checked when the emission runs, not when it is queued: the room may have been
            // destroyed or left in between.
            if (self && !self->m_left) {
                emission(*self);
            }
        },
        Qt::QueuedConnection);
}

void LiveKitRoomClient::onSignal(const livekit::Event& event) {
    if (m_left) {
        return;
    }
    std::visit(
        [this](const auto& each) {
            using T = std::decay_t<decltype(each)>;
            if constexpr (std::is_same_v<T, livekit::Joined>) {
                applyJoin(each.info, each.afterFullReconnect);
            } else if constexpr (std::is_same_v<T, livekit::Resumed>) {
                // The socket came back. A transport that lost its path restarts ICE to find a new one;
                // one still connected keeps its media flowing untouched.
                m_reconnecting = false;
                // Comes before the ICE restart below, so that the restart can gather through the
                // servers just handed out.
                useServerIceServers(each.iceServers);
                if (m_publisher && m_publisher->connectionState() != RtcConnectionState::Connected) {
                    negotiatePublisher(true);
                }
                later([](LiveKitRoomClient& room) { Q_EMIT room.reconnectCompleted(); });
            } else if constexpr (std::is_same_v<T, livekit::SubscriberOffer>) {
                onSubscriberOffer(each.offer);
            } else if constexpr (std::is_same_v<T, livekit::PublisherAnswer>) {
                onPublisherAnswer(each.answer);
            } else if constexpr (std::is_same_v<T, livekit::Candidate>) {
                onCandidate(each.candidateInit, each.target == livekit::SignalTarget::Publisher);
            } else if constexpr (std::is_same_v<T, livekit::ParticipantsUpdated>) {
                applyParticipants(each.participants);
            } else if constexpr (std::is_same_v<T, livekit::TrackPublished>) {
                for (LocalTrack& track : m_localTracks) {
                    // Requiring an empty sid makes a repeated acknowledgement do nothing, and the
                    // cid ties the answer to one request.
                    if (track.cid == each.cid && track.sid.isEmpty()) {
                        track.sid = each.track.sid;
                        track.publication.encryption = encryptionOf(each.track.encryption);
                        // Emitted directly, not through later(), so listeners run inside this
                        // loop. The return below matters for that reason too: the loop does not go
                        // on over a list a listener may have changed.
                        Q_EMIT localTrackAcknowledged(each.cid);
                        // Also after a full reconnect, where no publish call waits for it.
                        negotiatePublisher();
                        return;
                    }
                }
            } else if constexpr (std::is_same_v<T, livekit::RecordingChanged>) {
                m_recording = each.recording;
                later([recording = each.recording](LiveKitRoomClient& room) {
                    Q_EMIT room.recordingChanged(recording);
                });
            } else if constexpr (std::is_same_v<T, livekit::Reconnecting>) {
                const RoomReconnectMode mode = each.full ? RoomReconnectMode::Full : RoomReconnectMode::Quick;
                // Decided now, because m_reconnecting may have changed by the time the emission
                // runs. A quick attempt followed by a full one gives reconnectStarted(Quick), then
                // reconnectModeUpdated(Full).
                const bool started = !m_reconnecting;
                m_reconnecting = true;
                later([mode, started](LiveKitRoomClient& room) {
                    if (started) {
                        Q_EMIT room.reconnectStarted(mode);
                    } else {
                        Q_EMIT room.reconnectModeUpdated(mode);
                    }
                });
            } else if constexpr (std::is_same_v<T, livekit::Disconnected>) {
                // m_left stays false here, otherwise later() would drop the disconnected signal
                // queued below.
                closePeers();
                // Lost for good: nothing will be sent or played again, whenever the owner leaves.
                releaseDevices();
                if (m_context.engine) {
                    m_context.engine->releaseFreedMemory();
                }
                later([reason = each.reason](LiveKitRoomClient& room) {
                    Q_EMIT room.disconnected(reason.isEmpty() ? std::nullopt
                                                              : std::optional<QString>(reason));
                });
            }
            // Mute requests from the server, pongs, leaves (the signal client acts on them) and
            // refused input need nothing here.
        },
        event);
}

void LiveKitRoomClient::applyJoin(const livekit::JoinInfo& info, bool afterFullReconnect) {
    m_name = identityOf(info.roomName);
    m_recording = info.recording;
    // Must be set before applyParticipants runs, which uses it to skip this client's own entry.
    m_localSid = info.local.sid;
    m_localIdentity = identityOf(info.local.identity);
    if (m_keyRing) {
        // Every join names the trailer of the server's blank frames, a new session maybe another.
        const QByteArray& trailer = info.serverInjectedFrameTrailer;
        m_keyRing->setServerFrameTrailer(std::span(reinterpret_cast<const std::uint8_t*>(trailer.constData()),
                                                   std::size_t(trailer.size())));
    }
    // A first join uses the transports connect() has just made and has no local tracks to announce
    // again.
    if (!afterFullReconnect) {
        useServerIceServers(info.iceServers);
        m_remotes.clear();
        applyParticipants(info.others);
        return;
    }
    // A new session on the server: new transports, the local tracks published again under new
    // publications, and the others' tracks announced afresh.
    m_reconnecting = false;
    closePeers();
    // A new session's servers replace the old ones, also when it hands out none.
    m_serverIceServers.clear();
    useServerIceServers(info.iceServers);
    makePeers();
    // Clearing emits nothing, so participants still present are reported as connected again, with
    // new publication ids.
    m_remotes.clear();
    applyParticipants(info.others);
    // These belong to the negotiation of the closed publisher; its offer gets no answer on the new
    // one.
    m_offerOutstanding = false;
    m_offerWanted = false;
    for (LocalTrack& track : m_localTracks) {
        track.publication.id = nextPublicationID();
        // With m_nextCid at 3 the track becomes TC_3 and the counter moves to 4. The new cid and
        // the cleared sid let only the new session's acknowledgement match the track.
        track.cid = QStringLiteral("TC_%1").arg(m_nextCid++);
        track.sid.clear();
        startTrack(track);
        sendAddTrack(track);
    }
    // Queued after the emissions of applyParticipants, so listeners know the participants before
    // they hear that the reconnect is complete.
    later([](LiveKitRoomClient& room) { Q_EMIT room.reconnectCompleted(); });
}

// Compares each entry with what is stored and reports the difference. An entry's track list counts
// as complete, so a stored track missing from it is removed, while a participant missing from the
// whole update is left alone.
void LiveKitRoomClient::applyParticipants(const QList<livekit::ParticipantInfo>& participants) {
    for (const livekit::ParticipantInfo& info : participants) {
        if (info.sid == m_localSid) {
            continue;
        }
        auto found = std::find_if(m_remotes.begin(), m_remotes.end(),
                                  [&](const Remote& remote) { return remote.sid == info.sid; });
        if (info.disconnected) {
            if (found == m_remotes.end()) {
                continue;
            }
            // Copied before the erase, which invalidates the iterator. The value made from it
            // still lists all tracks, and they are reported gone before the participant is.
            Remote gone = *found;
            m_remotes.erase(found);
            const RoomParticipant value = participantValue(gone);
            later([value](LiveKitRoomClient& room) {
                for (const RoomPublication& publication : value.publications) {
                    if (publication.hasTrack) {
                        Q_EMIT room.trackUnsubscribed(value, publication);
                    }
                    Q_EMIT room.trackUnpublished(value, publication);
                }
                Q_EMIT room.participantDisconnected(value);
            });
            continue;
        }
        const bool joined = found == m_remotes.end();
        if (joined) {
            m_remotes.append(Remote{info.sid, identityOf(info.identity), {}});
            // The append may move the list's storage, so the iterator is taken anew.
            found = std::prev(m_remotes.end());
        }
        Remote& remote = *found;
        QList<RoomPublication> added;
        QList<RoomPublication> removed;
        // Goes backwards so that removeAt does not shift entries still to be visited, and prepend
        // restores the order. From A, B, C with only B kept, C goes first, then A, and removed
        // ends as A, C.
        for (qsizetype i = remote.tracks.size() - 1; i >= 0; --i) {
            const bool kept =
                std::any_of(info.tracks.begin(), info.tracks.end(),
                            [&](const livekit::TrackInfo& t) { return t.sid == remote.tracks[i].sid; });
            if (!kept) {
                removed.prepend(remote.tracks[i].publication);
                remote.tracks.removeAt(i);
            }
        }
        for (const livekit::TrackInfo& track : info.tracks) {
            // Searches the stored list, which already holds tracks appended in this loop, so a sid
            // listed twice is added once. A known track keeps its publication and id unchanged.
            const bool known = std::any_of(remote.tracks.begin(), remote.tracks.end(),
                                           [&](const RemoteTrack& t) { return t.sid == track.sid; });
            if (!known) {
                remote.tracks.append(RemoteTrack{track.sid, remotePublication(track)});
                added.append(remote.tracks.last().publication);
            }
        }
        // Taken after both loops: it holds the added publications and no longer the removed ones,
        // which are therefore passed along separately.
        const RoomParticipant value = participantValue(remote);
        later([value, added, removed, joined](LiveKitRoomClient& room) {
            if (joined) {
                Q_EMIT room.participantConnected(value);
            }
            for (const RoomPublication& publication : removed) {
                if (publication.hasTrack) {
                    Q_EMIT room.trackUnsubscribed(value, publication);
                }
                Q_EMIT room.trackUnpublished(value, publication);
            }
            for (const RoomPublication& publication : added) {
                Q_EMIT room.trackPublished(value, publication);
            }
        });
    }
}
