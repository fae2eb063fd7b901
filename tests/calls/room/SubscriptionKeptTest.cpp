/*
 * Feeds a signal handler serialized server messages and probes, with made-up offers, which tracks
 * it holds a subscription for. The handler keeps its state between messages, so order matters:
 * begin the join, deliver the join answer, note the subscription, and then send the updates that
 * might disturb it.
 */
#include "calls/livekit/LiveKitSignalHandler.h"

#include "livekit_signal.pb.h"

#include <gtest/gtest.h>

namespace {

namespace pb = velarin::livekit;
using namespace livekit;

QByteArray wire(const pb::SignalResponse& response) {
    return QByteArray::fromStdString(response.SerializeAsString());
}

// Both forms describe the same peer, so an update applies to the participant the join introduced.
// The list is the peer's full set of tracks: leaving one out is how the test unpublishes it.
pb::SignalResponse peerWith(const std::vector<std::string>& tracks, bool join) {
    pb::SignalResponse response;
    pb::ParticipantInfo* peer = nullptr;
    if (join) {
        pb::JoinResponse& answer = *response.mutable_join();
        answer.mutable_room()->set_name("call-1");
        answer.mutable_participant()->set_sid("PA_local");
        answer.mutable_participant()->set_identity("local");
        peer = answer.add_other_participants();
    } else {
        peer = response.mutable_update()->add_participants();
    }
    peer->set_sid("PA_peer");
    peer->set_identity("peer");
    for (const std::string& sid : tracks) {
        pb::TrackInfo* track = peer->add_tracks();
        track->set_sid(sid);
        // The sid alone picks the kind: TR_video becomes a camera track, and other sids become
        // microphone audio.
        track->set_type(sid == "TR_video" ? pb::VIDEO : pb::AUDIO);
        track->set_source(sid == "TR_video" ? pb::CAMERA : pb::MICROPHONE);
        track->set_encryption(pb::Encryption::GCM);
    }
    return response;
}

// Accepted means exactly one event, and that a SubscriberOffer. For TR_audio the stream line reads
// "a=msid:PA_peer|TR_audio TR_audio".
bool offerAccepted(LiveKitSignalHandler& handler, const std::string& track) {
    pb::SignalResponse offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=msid:PA_peer|" +
                                   track + " " + track + "\r\n");
    const std::vector<Event> events = handler.handle(wire(offer));
    return events.size() == 1 && std::holds_alternative<SubscriberOffer>(events.front());
}

// The peer publishing its camera after the microphone was subscribed must not cost that subscription:
// the offer carrying the microphone comes after the update listing both tracks.
TEST(SignalSubscriptionTest, AnUpdateListingASubscribedTrackAgainKeepsItsSubscription) {
    LiveKitSignalHandler handler;
    handler.beginJoin();
    ASSERT_EQ(handler.handle(wire(peerWith({"TR_audio"}, true))).size(), 1u);
    handler.noteSubscription({QStringLiteral("TR_audio")}, true);

    (void)handler.handle(wire(peerWith({"TR_audio", "TR_video"}, false)));
    EXPECT_TRUE(offerAccepted(handler, "TR_audio"));
    // The update announced this track but nobody subscribed to it, and being listed must not count
    // as a subscription.
    EXPECT_FALSE(offerAccepted(handler, "TR_video"));

    // Unpublished, the track's subscription ends with it.
    (void)handler.handle(wire(peerWith({"TR_video"}, false)));
    EXPECT_FALSE(offerAccepted(handler, "TR_audio"));
}

} // namespace
