/*
 * Parses the server's protobuf messages and turns each into at most one event, or into
 * InputRefused when a check fails. handle() looks at size, wire format and phase; a join or resume
 * answer moves the phase to Joined, after which sessionMessage() takes the offers, updates and
 * other session messages. The helpers convert one part of a message each and refuse it by
 * throwing, so no half-converted value leaves handle(). The announced tracks, the subscriptions
 * and the pending cids are kept between messages, and later offers and published tracks are held
 * against them.
 */
#include "calls/livekit/LiveKitSignalHandler.h"

#include <algorithm>

#include "livekit_signal.pb.h"

#include <QStringDecoder>

namespace livekit {

namespace {

namespace pb = velarin::livekit;

// Thrown by refuse() and caught in handle(), so it never reaches a caller of the class; it carries
// just the reason that InputRefused reports.
struct Refused {
    Refusal reason;
};

[[noreturn]] void refuse(Refusal reason) {
    throw Refused{reason};
}

// Strict UTF-8: a replacement character would let two different byte strings name the same track.
QString text(const std::string& bytes, qsizetype limit = LiveKitSignalHandler::kMaxIdBytes) {
    // The limit counts UTF-8 bytes, not characters, so "é" uses up two. It is checked first, so
    // that an oversized string is not decoded at all.
    if (qsizetype(bytes.size()) > limit) {
        refuse(Refusal::BadText);
    }
    // Stateless makes a sequence cut off at the end of the string an error; otherwise the decoder
    // would hold it back for a next call. U+0000 is valid UTF-8 and needs the check of its own
    // below.
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString result = decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decode.hasError() || result.contains(QChar(0))) {
        refuse(Refusal::BadText);
    }
    return result;
}

// For text that must be present. Protobuf reads an absent string field as empty, so a missing sid
// is refused here, while text() lets an empty name or mid through.
QString id(const std::string& bytes) {
    QString value = text(bytes);
    if (value.isEmpty()) {
        refuse(Refusal::Malformed);
    }
    return value;
}

void limit(int count, int most) {
    if (count > most) {
        refuse(Refusal::TooMany);
    }
}

TrackInfo track(const pb::TrackInfo& wire) {
    TrackInfo info;
    info.sid = id(wire.sid());
    info.name = text(wire.name());
    info.mid = text(wire.mid());
    info.muted = wire.muted();
    // Values this client does not know become Other: the room client refuses such a track by its
    // own rules, which is the decision to make, not the parser's.
    switch (wire.type()) {
    case pb::AUDIO:
        info.kind = TrackKind::Audio;
        break;
    case pb::VIDEO:
        info.kind = TrackKind::Video;
        break;
    default:
        info.kind = TrackKind::Other;
    }
    switch (wire.source()) {
    case pb::CAMERA:
        info.source = TrackSource::Camera;
        break;
    case pb::MICROPHONE:
        info.source = TrackSource::Microphone;
        break;
    default:
        info.source = TrackSource::Other;
    }
    switch (wire.encryption()) {
    case pb::Encryption::NONE:
        info.encryption = TrackEncryption::None;
        break;
    case pb::Encryption::GCM:
        info.encryption = TrackEncryption::Gcm;
        break;
    default:
        info.encryption = TrackEncryption::Other;
    }
    return info;
}

ParticipantInfo participant(const pb::ParticipantInfo& wire) {
    // Checked before the loop, so an oversized list is refused without converting any entry. A
    // count equal to the limit still passes.
    limit(wire.tracks_size(), LiveKitSignalHandler::kMaxTracksPerParticipant);
    ParticipantInfo info;
    info.sid = id(wire.sid());
    info.identity = text(wire.identity());
    info.disconnected = wire.state() == pb::ParticipantInfo::DISCONNECTED;
    info.version = wire.version();
    for (const pb::TrackInfo& each : wire.tracks()) {
        info.tracks.append(track(each));
    }
    return info;
}

QList<IceServer> iceServers(const google::protobuf::RepeatedPtrField<pb::ICEServer>& wire) {
    limit(wire.size(), LiveKitSignalHandler::kMaxIceServers);
    QList<IceServer> servers;
    for (const pb::ICEServer& each : wire) {
        limit(each.urls_size(), LiveKitSignalHandler::kMaxIceServerUrls);
        IceServer server;
        for (const std::string& url : each.urls()) {
            // One bad address refuses the whole message, not just its server entry. The prefixes
            // match in lower case only, so "TURN:host" is refused like an http address.
            const QString address = id(url);
            // Only STUN and TURN: a server must not point the transports anywhere else.
            if (!address.startsWith(u"stun:") && !address.startsWith(u"turn:") &&
                !address.startsWith(u"turns:")) {
                refuse(Refusal::Malformed);
            }
            server.urls.append(address);
        }
        server.username = text(each.username());
        server.credential = text(each.credential());
        servers.append(std::move(server));
    }
    return servers;
}

// 0 passes, which is also what an absent field reads as; the signal client then sends no pings.
std::chrono::seconds pingSeconds(std::int32_t value) {
    if (value < 0 || value > LiveKitSignalHandler::kMaxPingSeconds) {
        refuse(Refusal::Malformed);
    }
    return std::chrono::seconds(value);
}

SessionDescription description(const pb::SessionDescription& wire, QStringView expectedType) {
    limit(wire.mid_to_track_id_size(), LiveKitSignalHandler::kMaxMediaSections);
    SessionDescription result;
    result.type = text(wire.type());
    // The type text must agree with the field the description came in, or an answer could be
    // handed on as an offer.
    if (result.type != expectedType) {
        refuse(Refusal::Malformed);
    }
    result.sdp = text(wire.sdp(), LiveKitSignalHandler::kMaxSdpBytes);
    if (result.sdp.isEmpty()) {
        refuse(Refusal::Malformed);
    }
    result.id = wire.id();
    for (const pb::MidToTrackID& entry : wire.mid_to_track_id()) {
        result.midToTrackID.append({text(entry.key()), id(entry.value())});
    }
    return result;
}

// Every track an offer carries: the server's own map and the SDP's msid lines ("<stream> <track>"),
// whose stream part may be "<participant>|<track>".
QStringList offeredTracks(const SessionDescription& offer) {
    QStringList tracks;
    for (const auto& [mid, trackID] : offer.midToTrackID) {
        tracks.append(trackID);
    }
    int sections = 0;
    for (QStringView line : QStringView(offer.sdp).split(u'\n')) {
        // Also removes the carriage return of a CRLF line end, which would otherwise stick to the
        // track name and keep it from matching an announced sid.
        line = line.trimmed();
        if (line.startsWith(u"m=")) {
            ++sections;
        }
        // The section's msid, or the older per-source form "a=ssrc:<n> msid:<stream> <track>", which
        // names the track just as well.
        QStringView msid;
        if (line.startsWith(u"a=msid:")) {
            msid = line.mid(7);
        } else if (line.startsWith(u"a=ssrc:") && line.indexOf(u" msid:") > 0) {
            msid = line.mid(line.indexOf(u" msid:") + 6);
        } else {
            continue;
        }
        const QList<QStringView> parts = msid.split(u' ', Qt::SkipEmptyParts);
        // A stream without a track name is refused, because the caller could not check a track
        // that has no name here.
        if (parts.size() != 2) {
            refuse(Refusal::Malformed);
        }
        // For "PA_1|TR_2 TR_2" the stream part gives TR_2 and the second part gives TR_2 again.
        // Both are collected, so a stream part naming a different track is checked too; duplicates
        // do no harm, as the caller only looks each one up.
        const qsizetype bar = parts[0].indexOf(u'|');
        if (bar >= 0) {
            tracks.append(parts[0].mid(bar + 1).toString());
        }
        tracks.append(parts[1].toString());
    }
    limit(sections, LiveKitSignalHandler::kMaxMediaSections);
    return tracks;
}

LeaveAction leaveAction(const pb::LeaveRequest& wire) {
    switch (wire.action()) {
    case pb::LeaveRequest::RESUME:
        return LeaveAction::Resume;
    case pb::LeaveRequest::RECONNECT:
        return LeaveAction::Reconnect;
    default:
        // The server wants this client gone; an action it does not know must not keep it in.
        return LeaveAction::Disconnect;
    }
}

JoinInfo joinInfo(const pb::JoinResponse& join) {
    limit(join.other_participants_size(), LiveKitSignalHandler::kMaxParticipants);
    // Without its own participant entry the client would have no sid to resume with or to tell
    // itself from the others by.
    if (!join.has_participant() || join.sif_trailer().size() > 64) {
        refuse(Refusal::Malformed);
    }
    JoinInfo info;
    info.roomSid = text(join.room().sid());
    info.roomName = text(join.room().name());
    info.recording = join.room().active_recording();
    info.local = participant(join.participant());
    for (const pb::ParticipantInfo& other : join.other_participants()) {
        info.others.append(participant(other));
        // An entry with the client's own sid would enter its tracks among the remote ones that an
        // offer may name.
        if (info.others.last().sid == info.local.sid) {
            refuse(Refusal::Malformed);
        }
    }
    info.subscriberPrimary = join.subscriber_primary();
    info.iceServers = iceServers(join.ice_servers());
    info.pingInterval = pingSeconds(join.ping_interval());
    info.pingTimeout = pingSeconds(join.ping_timeout());
    info.serverInjectedFrameTrailer = QByteArray::fromStdString(join.sif_trailer());
    return info;
}

Candidate candidate(const pb::TrickleRequest& trickle) {
    // Without this check the conditional at the end would take any unknown target for Subscriber.
    if (trickle.target() != pb::PUBLISHER && trickle.target() != pb::SUBSCRIBER) {
        refuse(Refusal::UnknownValue);
    }
    QString line = text(trickle.candidateinit(), LiveKitSignalHandler::kMaxCandidateBytes);
    if (line.isEmpty()) {
        refuse(Refusal::Malformed);
    }
    return Candidate{std::move(line),
                     trickle.target() == pb::PUBLISHER ? SignalTarget::Publisher : SignalTarget::Subscriber};
}

} // namespace

// A new session starts empty: entries left from the old one would let an offer name tracks that
// this session has not announced.
void LiveKitSignalHandler::beginJoin() {
    m_phase = Phase::AwaitingJoin;
    m_localSid.clear();
    m_recording = false;
    m_announced.clear();
    m_subscribed.clear();
    m_pendingCids.clear();
}

// Only the phase changes. The resume answer is read for ICE servers alone, so the sid, the
// announced tracks and the subscriptions have to carry over from before.
void LiveKitSignalHandler::beginResume() {
    m_phase = Phase::AwaitingResume;
}

void LiveKitSignalHandler::noteSubscription(const QStringList& trackSids, bool subscribe) {
    for (const QString& sid : trackSids) {
        if (subscribe) {
            m_subscribed.insert(sid);
        } else {
            m_subscribed.remove(sid);
        }
    }
}

// m_announced maps a track's sid to its participant's sid. The participant's entries are erased
// and then entered anew from the list, while a subscription is removed only when its track is
// gone. If T1 and T2 were subscribed and the update lists T2 and T3, T1 loses its subscription, T2
// keeps it, and T3 is announced but still has to be subscribed.
void LiveKitSignalHandler::announce(const ParticipantInfo& participant) {
    // The participant's list is whole: a track no longer listed was unpublished.
    for (auto it = m_announced.begin(); it != m_announced.end();) {
        if (it.value() == participant.sid) {
            // A subscription ends only with its track: an update listing it again keeps it.
            const bool listed = !participant.disconnected &&
                                std::any_of(participant.tracks.begin(), participant.tracks.end(),
                                            [&](const TrackInfo& each) { return each.sid == it.key(); });
            if (!listed) {
                m_subscribed.remove(it.key());
            }
            it = m_announced.erase(it);
        } else {
            ++it;
        }
    }
    if (participant.disconnected) {
        return;
    }
    for (const TrackInfo& each : participant.tracks) {
        m_announced.insert(each.sid, participant.sid);
    }
}

// The messages of a joined session.
std::vector<Event> LiveKitSignalHandler::sessionMessage(const pb::SignalResponse& wire) {
    switch (wire.message_case()) {
    case pb::SignalResponse::kOffer: {
        SessionDescription offer = description(wire.offer(), u"offer");
        // Each track must be both announced and subscribed, so the server cannot add media that
        // was not asked for. One track that fails refuses the whole offer.
        for (const QString& trackID : offeredTracks(offer)) {
            if (!m_announced.contains(trackID) || !m_subscribed.contains(trackID)) {
                refuse(Refusal::UnannouncedTrack);
            }
        }
        return {SubscriberOffer{std::move(offer)}};
    }
    case pb::SignalResponse::kAnswer:
        return {PublisherAnswer{description(wire.answer(), u"answer")}};
    case pb::SignalResponse::kTrickle:
        return {candidate(wire.trickle())};
    case pb::SignalResponse::kUpdate: {
        limit(wire.update().participants_size(), kMaxParticipants);
        QList<ParticipantInfo> remote;
        for (const pb::ParticipantInfo& each : wire.update().participants()) {
            ParticipantInfo info = participant(each);
            // The client's own entry stays out of both the event and m_announced, which hold
            // remote participants only.
            if (info.sid != m_localSid) {
                remote.append(std::move(info));
            }
        }
        // A second loop, because participant() may refuse a later entry: announcing while
        // converting would leave the maps changed by a message that was then refused.
        for (const ParticipantInfo& info : remote) {
            announce(info);
        }
        return {ParticipantsUpdated{std::move(remote)}};
    }
    case pb::SignalResponse::kTrackPublished: {
        const QString cid = id(wire.track_published().cid());
        if (!wire.track_published().has_track() || !m_pendingCids.contains(cid)) {
            refuse(Refusal::UnknownTrack);
        }
        TrackInfo info = track(wire.track_published().track());
        // Removed only once track() has accepted the info, so a refused message leaves the cid
        // pending. After that a repeated answer for the same cid is refused as UnknownTrack.
        m_pendingCids.remove(cid);
        return {TrackPublished{cid, std::move(info)}};
    }
    case pb::SignalResponse::kTrackUnpublished:
        return {TrackUnpublished{id(wire.track_unpublished().track_sid())}};
    case pb::SignalResponse::kMute:
        return {MuteRequested{id(wire.mute().sid()), wire.mute().muted()}};
    case pb::SignalResponse::kRoomUpdate: {
        const bool recording = wire.room_update().room().active_recording();
        // Room updates may repeat the same value, so only a change makes an event; the first value
        // came with the join.
        if (recording == m_recording) {
            return {};
        }
        m_recording = recording;
        return {RecordingChanged{recording}};
    }
    case pb::SignalResponse::kPongResp:
        return {Pong{wire.pong_resp().last_ping_timestamp()}};
    default:
        return {};
    }
}

std::vector<Event> LiveKitSignalHandler::handle(const QByteArray& message) {
    // Checked before parsing, so that an oversized message costs no decoding.
    if (message.size() > kMaxMessageBytes) {
        return {InputRefused{Refusal::Malformed}};
    }
    pb::SignalResponse wire;
    if (!wire.ParseFromArray(message.constData(), int(message.size()))) {
        return {InputRefused{Refusal::Malformed}};
    }
    try {
        const auto inPhase = [&](Phase phase) {
            if (m_phase != phase) {
                refuse(Refusal::OutOfOrder);
            }
        };
        switch (wire.message_case()) {
        case pb::SignalResponse::kJoin: {
            inPhase(Phase::AwaitingJoin);
            // Converted before any member changes: if joinInfo() refuses, the phase stays
            // AwaitingJoin and a later valid join is still accepted.
            JoinInfo info = joinInfo(wire.join());
            m_localSid = info.local.sid;
            m_recording = info.recording;
            for (const ParticipantInfo& other : info.others) {
                announce(other);
            }
            m_phase = Phase::Joined;
            // The flag is false here because the handler does not know whether a reconnect came
            // before; the signal client sets it from its own state.
            return {Joined{std::move(info), false}};
        }
        case pb::SignalResponse::kReconnect:
            inPhase(Phase::AwaitingResume);
            {
                // The servers are converted before the phase moves, so a refused answer leaves the
                // handler still waiting for the resume.
                Resumed resumed{iceServers(wire.reconnect().ice_servers())};
                m_phase = Phase::Joined;
                return {std::move(resumed)};
            }
        case pb::SignalResponse::kLeave:
            // Accepted while a join or resume is still awaited as well, since that is how the
            // server turns one down. The phase stays as it is; the signal client moves it on
            // through beginJoin(), beginResume() or close().
            if (m_phase == Phase::Idle) {
                refuse(Refusal::OutOfOrder);
            }
            return {Left{leaveAction(wire.leave())}};
        case pb::SignalResponse::MESSAGE_NOT_SET:
            // A message this client does not use (speaker levels, quality, …): skipped.
            return {};
        default:
            break;
        }
        // What is left needs a joined session: an offer that comes before the join answer is
        // refused as OutOfOrder.
        inPhase(Phase::Joined);
        return sessionMessage(wire);
    } catch (const Refused& refused) {
        // A refusal costs this one message only; the phase and the tracks known so far stay as
        // they were.
        return {InputRefused{refused.reason}};
    }
}

} // namespace livekit
