/*
 * Turns the client's signalling values into protobuf bytes ready to send. Each public function
 * builds a fresh SignalRequest, makes one kind of request present through its mutable_ accessor,
 * fills it and serialises it, so calls share no state. The file-local helpers convert Qt text to
 * UTF-8 and map the protobuf-free enums and structs to their wire counterparts.
 */
#include "calls/livekit/LiveKitSignalRequests.h"

#include "livekit_signal.pb.h"

namespace livekit::requests {

namespace {

namespace pb = velarin::livekit;

std::string bytes(const QString& text) {
    return text.toStdString();
}

// The string's length is carried over, so zero bytes inside the binary message survive.
QByteArray serialized(const pb::SignalRequest& request) {
    return QByteArray::fromStdString(request.SerializeAsString());
}

void fill(pb::SessionDescription& wire, const SessionDescription& description) {
    wire.set_type(bytes(description.type));
    wire.set_sdp(bytes(description.sdp));
    wire.set_id(description.id);
    // Pairs keep their order, and a repeated mid becomes a second entry rather than replacing the
    // first.
    for (const auto& [mid, trackID] : description.midToTrackID) {
        pb::MidToTrackID* entry = wire.add_mid_to_track_id();
        entry->set_key(bytes(mid));
        entry->set_value(bytes(trackID));
    }
}

// Two-way choice: a kind of Other goes out as AUDIO.
pb::TrackType trackType(TrackKind kind) {
    return kind == TrackKind::Video ? pb::VIDEO : pb::AUDIO;
}

pb::TrackSource trackSource(TrackSource source) {
    switch (source) {
    case TrackSource::Camera:
        return pb::CAMERA;
    case TrackSource::Microphone:
        return pb::MICROPHONE;
    case TrackSource::Other:
        break;
    }
    // Reached by Other; without a default label the compiler can warn when a new source is added
    // to the enum.
    return pb::UNKNOWN;
}

// The wire form is coarser than TrackInfo: a kind of Other is written as AUDIO and an encryption
// of Other as NONE.
void fill(pb::TrackInfo& wire, const TrackInfo& track) {
    wire.set_sid(bytes(track.sid));
    wire.set_type(track.kind == TrackKind::Video ? pb::VIDEO : pb::AUDIO);
    wire.set_source(trackSource(track.source));
    wire.set_encryption(track.encryption == TrackEncryption::Gcm ? pb::Encryption::GCM
                                                                 : pb::Encryption::NONE);
    wire.set_name(bytes(track.name));
    wire.set_mid(bytes(track.mid));
    wire.set_muted(track.muted);
}

} // namespace

QByteArray offer(const SessionDescription& offer) {
    pb::SignalRequest request;
    fill(*request.mutable_offer(), offer);
    return serialized(request);
}

QByteArray answer(const SessionDescription& answer) {
    pb::SignalRequest request;
    fill(*request.mutable_answer(), answer);
    return serialized(request);
}

QByteArray trickle(const QString& candidateInit, SignalTarget target) {
    pb::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(bytes(candidateInit));
    // The accessor returns the same submessage each time, so this adds to the candidate set above.
    request.mutable_trickle()->set_target(target == SignalTarget::Publisher ? pb::PUBLISHER : pb::SUBSCRIBER);
    return serialized(request);
}

QByteArray addTrack(const AddTrack& track) {
    pb::SignalRequest request;
    pb::AddTrackRequest& wire = *request.mutable_add_track();
    wire.set_cid(bytes(track.cid));
    wire.set_name(bytes(track.name));
    wire.set_type(trackType(track.kind));
    wire.set_source(trackSource(track.source));
    wire.set_muted(track.muted);
    // Fixed here because AddTrack has no encryption field a caller could set.
    wire.set_encryption(pb::Encryption::GCM);
    if (track.kind == TrackKind::Video) {
        wire.set_width(track.width);
        wire.set_height(track.height);
        // With simulcast the server learns the three layers; without, the one full-size layer.
        const int layers = track.simulcast ? 3 : 1;
        for (int i = 0; i < layers; ++i) {
            // Halvings for this layer, smallest first. A 1280x720 track with simulcast gets shifts
            // 2, 1, 0, hence 320x180, 640x360 and 1280x720; without it the single layer has shift
            // 0 and keeps full size. Odd sizes round down: 853 >> 2 is 213.
            const int shift = layers - 1 - i;
            pb::VideoLayer* layer = wire.add_layers();
            // The cast relies on the enum numbering its qualities 0, 1, 2 from smallest to
            // largest, in step with the sizes below.
            layer->set_quality(static_cast<pb::VideoQuality>(track.simulcast ? i : int(pb::HIGH)));
            layer->set_width(track.width >> shift);
            layer->set_height(track.height >> shift);
        }
        // Added with or without simulcast, under the same cid as the track itself.
        pb::SimulcastCodec* codec = wire.add_simulcast_codecs();
        codec->set_codec("vp8");
        codec->set_cid(bytes(track.cid));
    } else {
        // The feature is a negative one: with dtx at its default of true the list stays empty.
        if (!track.dtx) {
            wire.add_audio_features(pb::TF_NO_DTX);
        }
        // The wire flag is the inverse of the field, so the default red = true sends false.
        wire.set_disable_red(!track.red);
    }
    return serialized(request);
}

QByteArray subscription(const QStringList& trackSids, bool subscribe) {
    pb::SignalRequest request;
    pb::UpdateSubscription& wire = *request.mutable_subscription();
    for (const QString& sid : trackSids) {
        wire.add_track_sids(bytes(sid));
    }
    wire.set_subscribe(subscribe);
    return serialized(request);
}

QByteArray mute(const QString& trackSid, bool muted) {
    pb::SignalRequest request;
    request.mutable_mute()->set_sid(bytes(trackSid));
    request.mutable_mute()->set_muted(muted);
    return serialized(request);
}

QByteArray leave() {
    pb::SignalRequest request;
    request.mutable_leave()->set_action(pb::LeaveRequest::DISCONNECT);
    request.mutable_leave()->set_reason(1); // the client initiated it
    return serialized(request);
}

QByteArray ping(qint64 timestamp, qint64 rtt) {
    pb::SignalRequest request;
    request.mutable_ping_req()->set_timestamp(timestamp);
    request.mutable_ping_req()->set_rtt(rtt);
    return serialized(request);
}

QByteArray syncState(const SyncState& state) {
    pb::SignalRequest request;
    pb::SyncState& wire = *request.mutable_sync_state();
    // An empty SDP means there was no such description. The test must come before
    // mutable_answer(), which would make the field present even if nothing were filled in.
    if (!state.answer.sdp.isEmpty()) {
        fill(*wire.mutable_answer(), state.answer);
    }
    if (!state.offer.sdp.isEmpty()) {
        fill(*wire.mutable_offer(), state.offer);
    }
    for (const QString& sid : state.subscribedTracks) {
        wire.mutable_subscription()->add_track_sids(bytes(sid));
    }
    // Outside the loop, so the subscription is present even when no track was subscribed.
    wire.mutable_subscription()->set_subscribe(true);
    for (const TrackPublished& published : state.publishedTracks) {
        pb::TrackPublishedResponse* entry = wire.add_publish_tracks();
        entry->set_cid(bytes(published.cid));
        fill(*entry->mutable_track(), published.track);
    }
    return serialized(request);
}

} // namespace livekit::requests
