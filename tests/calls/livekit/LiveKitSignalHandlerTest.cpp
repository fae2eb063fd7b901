/*
 * Feeds LiveKitSignalHandler serialized server messages and checks the events that handle returns,
 * along with the phase, announced tracks and subscriptions the handler keeps between calls.
 * Helpers build valid messages, a test changes one detail, and the result is turned into bytes, so
 * the parser is driven from raw input. A handler needs beginJoin before it takes a join answer,
 * and an offer is refused until that answer has been accepted. Two tables run bad join answers and
 * offers through one shared body each, while the fixture tests cover sequences where an earlier
 * message decides what happens to a later one.
 */
#include "calls/livekit/LiveKitSignalHandler.h"

#include "livekit_signal.pb.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace pb = velarin::livekit;
using namespace livekit;

// The copy goes by length and not up to a terminator, so zero bytes inside the encoded message
// survive.
QByteArray wire(const pb::SignalResponse& response) {
    return QByteArray::fromStdString(response.SerializeAsString());
}

// Appends, so a track's index is the order of the calls. Encryption is fixed to GCM here; a test
// that wants another value must overwrite it on the finished message.
void addTrack(pb::ParticipantInfo& participant, const std::string& sid, pb::TrackType type = pb::AUDIO,
              pb::TrackSource source = pb::MICROPHONE) {
    pb::TrackInfo* track = participant.add_tracks();
    track->set_sid(sid);
    track->set_type(type);
    track->set_source(source);
    track->set_encryption(pb::Encryption::GCM);
}

// The smallest answer the tests treat as good: the local participant plus one peer with one track.
// Tests rely on these counts and IDs. The limit cases, for instance, add exactly the maximum on
// top of the one peer or one track already present, so a second default entry would change what
// they measure.
pb::SignalResponse joinResponse() {
    pb::SignalResponse response;
    pb::JoinResponse& join = *response.mutable_join();
    join.mutable_room()->set_name("call-1");
    join.mutable_participant()->set_sid("PA_local");
    join.mutable_participant()->set_identity("local");
    pb::ParticipantInfo& peer = *join.add_other_participants();
    peer.set_sid("PA_peer");
    peer.set_identity("peer");
    addTrack(peer, "TR_audio");
    join.set_ping_interval(5);
    join.set_ping_timeout(15);
    return response;
}

// An empty mappedTrack leaves the map out altogether, so that the SDP text is the only place a
// track can be named. Otherwise the map gets one entry, from mid "0" to that track.
pb::SignalResponse offerResponse(const std::string& sdp, const std::string& mappedTrack = {}) {
    pb::SignalResponse response;
    response.mutable_offer()->set_type("offer");
    response.mutable_offer()->set_sdp(sdp);
    if (!mappedTrack.empty()) {
        pb::MidToTrackID* entry = response.mutable_offer()->add_mid_to_track_id();
        entry->set_key("0");
        entry->set_value(mappedTrack);
    }
    return response;
}

// The one event of type T the message gave (a copy: the list is a temporary).
template <class T>
std::optional<T> only(const std::vector<Event>& events) {
    // The size is tested first because front() on an empty vector is undefined. A second event
    // also gives nullopt, so callers check both that the wanted event came and that nothing came
    // with it.
    if (events.size() == 1 && std::holds_alternative<T>(events.front())) {
        return std::get<T>(events.front());
    }
    return std::nullopt;
}

// Gives nullopt when the message was accepted, ignored or answered with several events. An empty
// optional never equals a Refusal value, so comparing the result with an expected reason also
// fails when there was no refusal.
std::optional<Refusal> refusal(const std::vector<Event>& events) {
    if (const auto refused = only<InputRefused>(events)) {
        return refused->reason;
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture object for each test, so no announced track, subscription or
// phase carries over from one test to the next.
class LiveKitSignalHandlerTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // still runs its remaining lines.
    void join() {
        handler.beginJoin();
        ASSERT_NE(only<Joined>(handler.handle(wire(joinResponse()))), std::nullopt);
    }

    LiveKitSignalHandler handler;
};

TEST_F(LiveKitSignalHandlerTest, JoinReportsTheRoomTheLocalParticipantAndThePeersTracks) {
    handler.beginJoin();
    auto response = joinResponse();
    // The baseline leaves recording unset, which reads as false, so only a value really taken from
    // the room can satisfy the check below.
    response.mutable_join()->mutable_room()->set_active_recording(true);
    pb::ICEServer* turn = response.mutable_join()->add_ice_servers();
    turn->add_urls("turn:turn.example:3478?transport=udp");
    turn->set_username("user");
    turn->set_credential("secret");
    const auto joined = only<Joined>(handler.handle(wire(response)));
    ASSERT_NE(joined, std::nullopt);
    EXPECT_EQ(joined->info.roomName, QStringLiteral("call-1"));
    EXPECT_TRUE(joined->info.recording);
    EXPECT_EQ(joined->info.local.identity, QStringLiteral("local"));
    ASSERT_EQ(joined->info.others.size(), 1);
    ASSERT_EQ(joined->info.others[0].tracks.size(), 1);
    const TrackInfo& track = joined->info.others[0].tracks[0];
    EXPECT_EQ(track.kind, TrackKind::Audio);
    EXPECT_EQ(track.source, TrackSource::Microphone);
    EXPECT_EQ(track.encryption, TrackEncryption::Gcm);
    EXPECT_EQ(joined->info.pingInterval, std::chrono::seconds(5));
    // The inner braces are one server: its list of URLs, then the user name, then the credential.
    EXPECT_EQ(joined->info.iceServers,
              (QList<IceServer>{{{QStringLiteral("turn:turn.example:3478?transport=udp")},
                                 QStringLiteral("user"),
                                 QStringLiteral("secret")}}));
    // Accepting the join has a lasting effect besides the event: the peer's tracks are now known
    // to the handler, which later offers depend on.
    EXPECT_TRUE(handler.isAnnounced(QStringLiteral("TR_audio")));
}

// Bad join answers: each refused whole, and the session stays waiting for a good one.
struct BadJoinCase {
    const char* name;
    std::function<QByteArray()> message;
    Refusal expected;
};

class LiveKitSignalHandlerBadJoinTest : public ::testing::TestWithParam<BadJoinCase> {};

// Three things are checked after the refusal: the phase has not moved, no track was registered,
// and the same handler still takes a good answer without another beginJoin.
TEST_P(LiveKitSignalHandlerBadJoinTest, IsRefusedAndLeavesTheJoinPending) {
    LiveKitSignalHandler handler;
    handler.beginJoin();
    EXPECT_EQ(refusal(handler.handle(GetParam().message())), GetParam().expected);
    EXPECT_EQ(handler.phase(), LiveKitSignalHandler::Phase::AwaitingJoin);
    // Many of the bad answers still carry a valid TR_audio, for example the one with a negative
    // ping interval. Registering tracks before the whole message has passed would show up here.
    EXPECT_FALSE(handler.isAnnounced(QStringLiteral("TR_audio")));
    EXPECT_NE(only<Joined>(handler.handle(wire(joinResponse()))), std::nullopt);
}

// Each entry spoils one aspect of an otherwise good answer, or sends the wrong kind of message,
// and names the exact reason expected. In the truncated case the join's length prefix promises
// three more bytes than are left, so parsing cannot finish.
const BadJoinCase kBadJoins[] = {
    {"Truncated", [] { return wire(joinResponse()).chopped(3); }, Refusal::Malformed},
    {"Garbage", [] { return QByteArray("\xff\xff\xff\xff\x0f", 5); }, Refusal::Malformed},
    {"OverTheSizeLimit",
     [] {
         auto response = joinResponse();
         // The room ID alone is as long as the whole message may be, so the other fields and the
         // encoding push the total over the limit.
         response.mutable_join()->mutable_room()->set_sid(
             std::string(LiveKitSignalHandler::kMaxMessageBytes, 'x'));
         return wire(response);
     },
     Refusal::Malformed},
    {"WithoutLocalParticipant",
     [] {
         auto response = joinResponse();
         // Clearing makes the submessage absent, which is different from sending a participant
         // with empty fields.
         response.mutable_join()->clear_participant();
         return wire(response);
     },
     Refusal::Malformed},
    {"IdentityNotUtf8",
     [] {
         auto response = joinResponse();
         // The first byte opens a two-byte UTF-8 sequence, but the second is a plain ASCII
         // character and cannot continue it.
         response.mutable_join()->mutable_participant()->set_identity("\xc3\x28");
         return wire(response);
     },
     Refusal::BadText},
    {"IdentityWithNul",
     [] {
         auto response = joinResponse();
         // The explicit length of 3 is needed because a string built from the literal alone would
         // stop at the zero byte and hold just "a".
         response.mutable_join()->mutable_participant()->set_identity(std::string("a\0b", 3));
         return wire(response);
     },
     Refusal::BadText},
    {"OverlongTrackId",
     [] {
         auto response = joinResponse();
         response.mutable_join()->mutable_other_participants(0)->mutable_tracks(0)->set_sid(
             std::string(300, 'T'));
         return wire(response);
     },
     Refusal::BadText},
    {"TooManyParticipants",
     [] {
         auto response = joinResponse();
         // The baseline already has one peer, so adding kMaxParticipants more gives one above the
         // limit.
         for (int i = 0; i < LiveKitSignalHandler::kMaxParticipants; ++i) {
             response.mutable_join()->add_other_participants()->set_sid("PA_" + std::to_string(i));
         }
         return wire(response);
     },
     Refusal::TooMany},
    {"TooManyTracks",
     [] {
         auto response = joinResponse();
         // TR_audio is already there, so the peer ends up with kMaxTracksPerParticipant + 1
         // tracks.
         for (int i = 0; i < LiveKitSignalHandler::kMaxTracksPerParticipant; ++i) {
             addTrack(*response.mutable_join()->mutable_other_participants(0), "TR_" + std::to_string(i));
         }
         return wire(response);
     },
     Refusal::TooMany},
    {"PeerWithTheLocalSid",
     [] {
         auto response = joinResponse();
         // A session ID has to tell participants apart, so a peer may not share the local one.
         response.mutable_join()->mutable_other_participants(0)->set_sid("PA_local");
         return wire(response);
     },
     Refusal::Malformed},
    {"NegativePingInterval",
     [] {
         auto response = joinResponse();
         response.mutable_join()->set_ping_interval(-1);
         return wire(response);
     },
     Refusal::Malformed},
    {"IceServerOfAnotherScheme",
     [] {
         auto response = joinResponse();
         response.mutable_join()->add_ice_servers()->add_urls("https://example/");
         return wire(response);
     },
     Refusal::Malformed},
    {"TooManyIceServerUrls",
     [] {
         auto response = joinResponse();
         pb::ICEServer* server = response.mutable_join()->add_ice_servers();
         // A new server entry has no URLs yet, unlike the peer and track lists above, so the loop
         // runs to and including the limit to go over it by one. The URLs use a scheme that is
         // valid for ICE, which leaves their number as the reason for refusal.
         for (int i = 0; i <= LiveKitSignalHandler::kMaxIceServerUrls; ++i) {
             server->add_urls("stun:s" + std::to_string(i));
         }
         return wire(response);
     },
     Refusal::TooMany},
    {"OfferBeforeJoin", [] { return wire(offerResponse("v=0\r\n")); }, Refusal::OutOfOrder},
    {"ResumeAnswerToAJoin",
     [] {
         pb::SignalResponse response;
         // Calling the mutable accessor is enough to mark the empty submessage as present. It
         // answers a resume, whereas the handler is waiting for a join.
         response.mutable_reconnect();
         return wire(response);
     },
     Refusal::OutOfOrder},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiveKitSignalHandlerBadJoinTest, ::testing::ValuesIn(kBadJoins),
                         [](const auto& info) { return std::string(info.param.name); });

// Numbers without a matching constant do not make the join fail. The track is still reported, with
// Other in each of the three fields, so the decision is left to whoever receives the event.
TEST_F(LiveKitSignalHandlerTest, UnknownEnumValuesBecomeOtherForTheRoomClientToRefuse) {
    handler.beginJoin();
    auto response = joinResponse();
    pb::TrackInfo* track = response.mutable_join()->mutable_other_participants(0)->mutable_tracks(0);
    track->set_type(static_cast<pb::TrackType>(77));
    track->set_source(static_cast<pb::TrackSource>(99));
    track->set_encryption(static_cast<pb::Encryption::Type>(5));
    const auto joined = only<Joined>(handler.handle(wire(response)));
    ASSERT_NE(joined, std::nullopt);
    const TrackInfo& info = joined->info.others[0].tracks[0];
    EXPECT_EQ(info.kind, TrackKind::Other);
    EXPECT_EQ(info.source, TrackSource::Other);
    EXPECT_EQ(info.encryption, TrackEncryption::Other);
}

// The first answer ended the waiting phase, so an identical second one is out of order unless
// beginJoin is called again.
TEST_F(LiveKitSignalHandlerTest, SecondJoinAnswerIsRefused) {
    join();
    EXPECT_EQ(refusal(handler.handle(wire(joinResponse()))), Refusal::OutOfOrder);
}

// Subscriber offers: only for tracks that were announced and that the client subscribed to.
struct OfferCase {
    const char* name;
    std::string sdp;
    std::string mappedTrack;
    bool subscribe;
    std::optional<Refusal> expected;
};

class LiveKitSignalHandlerOfferTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(LiveKitSignalHandlerOfferTest, IsTakenOnlyForSubscribedAnnouncedTracks) {
    LiveKitSignalHandler handler;
    handler.beginJoin();
    ASSERT_NE(only<Joined>(handler.handle(wire(joinResponse()))), std::nullopt);
    // This has to follow the join, which announces TR_audio. Skipping it leaves the track
    // announced but not subscribed, the state one of the cases needs.
    if (GetParam().subscribe) {
        handler.noteSubscription({QStringLiteral("TR_audio")}, true);
    }
    const auto events = handler.handle(wire(offerResponse(GetParam().sdp, GetParam().mappedTrack)));
    if (GetParam().expected) {
        EXPECT_EQ(refusal(events), GetParam().expected);
    } else {
        EXPECT_NE(only<SubscriberOffer>(events), std::nullopt);
    }
}

// An offer can name a track in four places: the track part of an msid line, the stream part after
// the bar, an msid on an ssrc line, and the map. Each gets a case where it alone names TR_other.
// With "PA_peer|TR_other TR_audio", for example, a check of the last word only would let the offer
// through. The same refusal reason covers tracks never announced and tracks announced but not
// subscribed. An offer naming no track passes without a subscription.
const OfferCase kOffers[] = {
    {"SubscribedTrack", "v=0\r\nm=audio 9 UDP\r\na=msid:PA_peer|TR_audio TR_audio\r\n", "TR_audio", true, {}},
    {"NoTracksAtAll", "v=0\r\nm=application 9 UDP\r\n", "", false, {}},
    {"AnnouncedButNotSubscribed", "v=0\r\nm=audio 9 UDP\r\na=msid:PA_peer|TR_audio TR_audio\r\n", "", false,
     Refusal::UnannouncedTrack},
    {"NeverAnnouncedInSdp", "v=0\r\nm=audio 9 UDP\r\na=msid:PA_peer|TR_other TR_other\r\n", "", true,
     Refusal::UnannouncedTrack},
    {"NeverAnnouncedInStreamPart", "v=0\r\nm=audio 9 UDP\r\na=msid:PA_peer|TR_other TR_audio\r\n", "", true,
     Refusal::UnannouncedTrack},
    {"NeverAnnouncedInSsrcMsid",
     "v=0\r\nm=audio 9 UDP\r\na=msid:PA_peer|TR_audio TR_audio\r\na=ssrc:1 msid:s TR_other\r\n", "", true,
     Refusal::UnannouncedTrack},
    {"NeverAnnouncedInMap", "v=0\r\nm=audio 9 UDP\r\n", "TR_other", true, Refusal::UnannouncedTrack},
    {"MalformedMsid", "v=0\r\na=msid:a b c\r\n", "", true, Refusal::Malformed},
    {"EmptySdp", "", "", true, Refusal::Malformed},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiveKitSignalHandlerOfferTest, ::testing::ValuesIn(kOffers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitSignalHandlerTest, TrackDroppedFromAnUpdateNoLongerAdmitsAnOffer) {
    join();
    handler.noteSubscription({QStringLiteral("TR_audio")}, true);
    pb::SignalResponse update;
    // The peer is sent without tracks. An update carries the participant's full track list, so
    // TR_audio is withdrawn simply by being left out.
    pb::ParticipantInfo& peer = *update.mutable_update()->add_participants();
    peer.set_sid("PA_peer");
    peer.set_identity("peer");
    const auto updated = only<ParticipantsUpdated>(handler.handle(wire(update)));
    ASSERT_NE(updated, std::nullopt);
    EXPECT_FALSE(handler.isAnnounced(QStringLiteral("TR_audio")));
    // The subscription noted earlier does not help: the track must be announced at the moment the
    // offer arrives. The SDP names no track here, so the refusal comes from the map.
    EXPECT_EQ(refusal(handler.handle(wire(offerResponse("v=0\r\n", "TR_audio")))), Refusal::UnannouncedTrack);
}

// PA_third was not in the join answer, so this also shows that an update can bring in a new
// participant.
TEST_F(LiveKitSignalHandlerTest, UpdateLeavesOutTheLocalParticipant) {
    join();
    pb::SignalResponse update;
    update.mutable_update()->add_participants()->set_sid("PA_local");
    update.mutable_update()->add_participants()->set_sid("PA_third");
    const auto updated = only<ParticipantsUpdated>(handler.handle(wire(update)));
    ASSERT_NE(updated, std::nullopt);
    ASSERT_EQ(updated->participants.size(), 1);
    EXPECT_EQ(updated->participants[0].sid, QStringLiteral("PA_third"));
}

// Each noted request admits one answer. The same bytes are refused before noteAddTrack, taken once
// after it, and refused again because the first match used the request up.
TEST_F(LiveKitSignalHandlerTest, PublishAnswerCountsOnlyForAnOutstandingRequest) {
    join();
    pb::SignalResponse published;
    published.mutable_track_published()->set_cid("mic");
    published.mutable_track_published()->mutable_track()->set_sid("TR_mine");
    EXPECT_EQ(refusal(handler.handle(wire(published))), Refusal::UnknownTrack);
    handler.noteAddTrack(QStringLiteral("mic"));
    const auto answer = only<TrackPublished>(handler.handle(wire(published)));
    ASSERT_NE(answer, std::nullopt);
    EXPECT_EQ(answer->track.sid, QStringLiteral("TR_mine"));
    EXPECT_EQ(refusal(handler.handle(wire(published))), Refusal::UnknownTrack);
}

// A refused candidate does not end the session: the same message is taken as soon as its target is
// a known one.
TEST_F(LiveKitSignalHandlerTest, CandidateWithUnknownTargetIsRefused) {
    join();
    pb::SignalResponse trickle;
    trickle.mutable_trickle()->set_candidateinit("{\"candidate\":\"c\"}");
    trickle.mutable_trickle()->set_target(static_cast<pb::SignalTarget>(7));
    EXPECT_EQ(refusal(handler.handle(wire(trickle))), Refusal::UnknownValue);
    trickle.mutable_trickle()->set_target(pb::SUBSCRIBER);
    const auto candidate = only<Candidate>(handler.handle(wire(trickle)));
    ASSERT_NE(candidate, std::nullopt);
    EXPECT_EQ(candidate->target, SignalTarget::Subscriber);
}

// The rows share one handler, so this also shows that a leave does not stop it from reporting the
// next one. Action 9 has no meaning of its own and gives the same result as 0.
TEST_F(LiveKitSignalHandlerTest, LeaveWithUnknownActionMeansDisconnect) {
    join();
    struct Row {
        int action;
        LeaveAction expected;
    };
    for (const Row row : {Row{0, LeaveAction::Disconnect}, Row{1, LeaveAction::Resume},
                          Row{2, LeaveAction::Reconnect}, Row{9, LeaveAction::Disconnect}}) {
        pb::SignalResponse leave;
        leave.mutable_leave()->set_action(static_cast<pb::LeaveRequest::Action>(row.action));
        const auto left = only<Left>(handler.handle(wire(leave)));
        ASSERT_NE(left, std::nullopt) << row.action;
        EXPECT_EQ(left->action, row.expected) << row.action;
    }
}

// The handler compares each room update with the last state it knew. The join answer left
// recording at false, so a first update of false gives no event, the change to true gives one, and
// repeating true gives none.
TEST_F(LiveKitSignalHandlerTest, RecordingIsReportedOnChangeOnly) {
    join();
    pb::SignalResponse update;
    update.mutable_room_update()->mutable_room()->set_active_recording(false);
    EXPECT_TRUE(handler.handle(wire(update)).empty());
    update.mutable_room_update()->mutable_room()->set_active_recording(true);
    const auto changed = only<RecordingChanged>(handler.handle(wire(update)));
    ASSERT_NE(changed, std::nullopt);
    EXPECT_TRUE(changed->recording);
    EXPECT_TRUE(handler.handle(wire(update)).empty());
}

TEST_F(LiveKitSignalHandlerTest, MessagesThisClientDoesNotUseAreSkipped) {
    join();
    // Field 10 of the answer (speaker levels) is not declared here.
    const QByteArray speakers("\x52\x02\x0a\x00", 4);
    // No events at all means skipped. A refusal would have put an InputRefused in the list.
    EXPECT_TRUE(handler.handle(speakers).empty());
}

// Resuming and joining treat the stored state in opposite ways, and both are checked on one
// handler.
TEST_F(LiveKitSignalHandlerTest, ResumeKeepsAnnouncedTracksAndSubscriptions) {
    join();
    handler.noteSubscription({QStringLiteral("TR_audio")}, true);
    handler.beginResume();
    pb::SignalResponse resumed;
    resumed.mutable_reconnect();
    EXPECT_NE(only<Resumed>(handler.handle(wire(resumed))), std::nullopt);
    // Neither the track nor the subscription was given again after the resume, so the offer can
    // only pass on what was kept from before.
    EXPECT_NE(only<SubscriberOffer>(handler.handle(wire(offerResponse("v=0\r\n", "TR_audio")))),
              std::nullopt);
    // Starting a new join clears both sets at once, before any answer arrives.
    handler.beginJoin();
    EXPECT_FALSE(handler.isAnnounced(QStringLiteral("TR_audio")));
    EXPECT_TRUE(handler.subscribedTracks().isEmpty());
}

} // namespace
