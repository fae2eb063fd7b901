/*
 * Builds protobuf signalling messages and packs them into inputs for the signalling fuzz target.
 * liveKitSignalInput defines the layout of a flag byte followed by length-prefixed messages, which
 * the target's loop takes apart again, so the two must change together. The join message serves
 * both as a seed and as the opening message the target can feed by itself. Track and participant
 * IDs are shared between the messages so that later ones refer to what earlier ones announced.
 */
#include "LiveKitSignalSeeds.h"

#include "livekit_signal.pb.h"

namespace {

namespace pb = velarin::livekit;

QByteArray serialized(const pb::SignalResponse& response) {
    // The conversion goes by length, so zero bytes in the serialized message are kept.
    return QByteArray::fromStdString(response.SerializeAsString());
}

} // namespace

// The length goes high byte first: 300 bytes are written as 01 2c. Two bytes hold at most 65535,
// so no message may be longer.
QByteArray liveKitSignalInput(char flags, const QList<QByteArray>& messages) {
    QByteArray input(1, flags);
    for (const QByteArray& message : messages) {
        input.append(char((message.size() >> 8) & 0xff));
        input.append(char(message.size() & 0xff));
        input.append(message);
    }
    return input;
}

QByteArray liveKitJoinMessage() {
    pb::SignalResponse response;
    pb::JoinResponse& join = *response.mutable_join();
    join.mutable_room()->set_name("call-1");
    join.mutable_room()->set_active_recording(false);
    join.mutable_participant()->set_sid("PA_local");
    join.mutable_participant()->set_identity("aaaaaaaa-0000-4000-8000-000000000001");
    pb::ParticipantInfo& peer = *join.add_other_participants();
    peer.set_sid("PA_peer");
    peer.set_identity("bbbbbbbb-0000-4000-8000-000000000002");
    pb::TrackInfo& track = *peer.add_tracks();
    track.set_sid("TR_audio");
    track.set_type(pb::AUDIO);
    track.set_source(pb::MICROPHONE);
    track.set_encryption(pb::Encryption::GCM);
    join.set_ping_interval(5);
    join.set_ping_timeout(15);
    return serialized(response);
}

void writeLiveKitSignalSeeds(const SeedWriter& write) {
    const QString target = QStringLiteral("livekit_signal");
    pb::SignalResponse offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n"
                                   "a=msid:PA_peer|TR_audio TR_audio\r\n");
    // The key is the mid from the SDP line "a=mid:0", and the value is the track the peer
    // announces in the join message.
    pb::MidToTrackID* entry = offer.mutable_offer()->add_mid_to_track_id();
    entry->set_key("0");
    entry->set_value("TR_audio");

    pb::SignalResponse update;
    pb::ParticipantInfo& peer = *update.mutable_update()->add_participants();
    peer.set_sid("PA_peer");
    peer.set_identity("bbbbbbbb-0000-4000-8000-000000000002");
    pb::TrackInfo& video = *peer.add_tracks();
    video.set_sid("TR_video");
    video.set_type(pb::VIDEO);
    video.set_source(pb::CAMERA);
    video.set_encryption(pb::Encryption::GCM);

    pb::SignalResponse trickle;
    trickle.mutable_trickle()->set_candidateinit(
        R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host"})");
    trickle.mutable_trickle()->set_target(pb::SUBSCRIBER);

    pb::SignalResponse published;
    // Matches the "mic" that the target registers under flag 0x2; the mute message below then
    // names the same TR_mine.
    published.mutable_track_published()->set_cid("mic");
    published.mutable_track_published()->mutable_track()->set_sid("TR_mine");

    pb::SignalResponse answer;
    answer.mutable_answer()->set_type("answer");
    answer.mutable_answer()->set_sdp("v=0\r\n");

    pb::SignalResponse leave;
    leave.mutable_leave()->set_action(pb::LeaveRequest::RECONNECT);
    pb::SignalResponse pong;
    pong.mutable_pong_resp()->set_last_ping_timestamp(1);
    pb::SignalResponse recording;
    recording.mutable_room_update()->mutable_room()->set_active_recording(true);
    pb::SignalResponse resumed;
    // Called for its effect: it marks the reconnect answer as present even though no field is set.
    resumed.mutable_reconnect();
    pb::SignalResponse mute;
    mute.mutable_mute()->set_sid("TR_mine");
    mute.mutable_mute()->set_muted(true);

    // 0x7 is 1 + 2 + 4: the join is fed first, "mic" is registered and known tracks are subscribed
    // after each message. TR_audio is thus subscribed before the offer arrives.
    write(target, QStringLiteral("session"),
          liveKitSignalInput(0x7, {serialized(update), serialized(offer), serialized(trickle),
                                   serialized(published), serialized(answer), serialized(mute),
                                   serialized(recording), serialized(pong), serialized(leave)}));
    // With no flags set, the join travels as a framed message and the target subscribes to
    // nothing.
    write(target, QStringLiteral("join"), liveKitSignalInput(0x0, {liveKitJoinMessage(), serialized(offer)}));
    // 0xd is 1 + 4 + 8: the resume begins after the trickle message, just before the reconnect
    // answer.
    write(target, QStringLiteral("resume"),
          liveKitSignalInput(0xd, {serialized(trickle), serialized(resumed), serialized(offer)}));
}
