/*
 * Decodes named hex fixtures, passes them to LiveKitSignalHandler and compares the resulting
 * events field by field. One test examines the join answer in depth. The other sends several
 * messages through a single handler, where order matters: the offer is taken only after the join
 * has announced its track and the subscription has been noted.
 */
#include "calls/livekit/LiveKitSignalHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

// Server messages encoded by the protocol package the room's public SDKs are built on
// (dev/sdk-fixtures), with the fields a real server fills and ours does not read: our parser takes
// each whole.
namespace {

using namespace livekit;

struct SdkSignal {
    const char* name;
    const char* hex;
};

// The included text has to expand to initializers for SdkSignal, with the name first and the hex
// digits second.
const SdkSignal kSdkSignals[] = {
#include "calls/livekit/SdkSignals.inc"
};

// The name is compared by content, since one side is a string_view. An unknown name marks the test
// as failed without stopping it, and the empty array returned lets the caller carry on to its own
// checks.
QByteArray sdkMessage(std::string_view name) {
    for (const SdkSignal& each : kSdkSignals) {
        if (name == each.name) {
            return QByteArray::fromHex(each.hex);
        }
    }
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

// Requires exactly one event, of type T. The event is copied out because the vector is usually a
// temporary that is gone after the calling statement.
template <class T>
std::optional<T> onlyEvent(const std::vector<Event>& events) {
    if (events.size() == 1 && std::holds_alternative<T>(events.front())) {
        return std::get<T>(events.front());
    }
    return std::nullopt;
}

TEST(SdkSignalInteropTest, TheJoinAnswerGivesRoomParticipantsServersAndFrameTrailer) {
    LiveKitSignalHandler handler;
    handler.beginJoin();
    const auto joined = onlyEvent<Joined>(handler.handle(sdkMessage("Join")));
    ASSERT_NE(joined, std::nullopt);
    const JoinInfo& info = joined->info;
    EXPECT_EQ(info.roomSid, QStringLiteral("RM_call"));
    EXPECT_EQ(info.roomName, QStringLiteral("call-room-1"));
    EXPECT_FALSE(info.recording);
    EXPECT_EQ(info.local.sid, QStringLiteral("PA_local"));
    EXPECT_EQ(info.local.identity, QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
    EXPECT_TRUE(info.subscriberPrimary);
    EXPECT_EQ(info.pingInterval, std::chrono::seconds(5));
    EXPECT_EQ(info.pingTimeout, std::chrono::seconds(15));
    // Compared as raw bytes: the 16 hex digits stand for 8 bytes.
    EXPECT_EQ(info.serverInjectedFrameTrailer, QByteArray::fromHex("9e3a5c71d20b48f6"));
    EXPECT_EQ(info.iceServers,
              (QList<IceServer>{{{QStringLiteral("turn:turn.example.invalid:3478?transport=udp")},
                                 QStringLiteral("u"),
                                 QStringLiteral("c")}}));

    ASSERT_EQ(info.others.size(), 1);
    const ParticipantInfo& peer = info.others[0];
    EXPECT_EQ(peer.sid, QStringLiteral("PA_peer"));
    EXPECT_EQ(peer.identity, QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));
    EXPECT_FALSE(peer.disconnected);
    EXPECT_EQ(peer.version, 7u);
    ASSERT_EQ(peer.tracks.size(), 2);
    // Tracks are read by position, so this also fixes that the handler keeps them in the order of
    // the message.
    const TrackInfo& audio = peer.tracks[0];
    EXPECT_EQ(audio.sid, QStringLiteral("TR_AMpeer"));
    EXPECT_EQ(audio.kind, TrackKind::Audio);
    EXPECT_EQ(audio.source, TrackSource::Microphone);
    EXPECT_EQ(audio.encryption, TrackEncryption::Gcm);
    // The offer fixture used in the next test maps this same mid to this same track.
    EXPECT_EQ(audio.mid, QStringLiteral("1"));
    const TrackInfo& video = peer.tracks[1];
    EXPECT_EQ(video.sid, QStringLiteral("TR_VCpeer"));
    EXPECT_EQ(video.kind, TrackKind::Video);
    EXPECT_EQ(video.source, TrackSource::Camera);
    EXPECT_EQ(video.encryption, TrackEncryption::Gcm);
    // Both tracks count as announced as soon as the join is accepted, although nothing has been
    // subscribed to yet.
    EXPECT_TRUE(handler.isAnnounced(QStringLiteral("TR_AMpeer")));
    EXPECT_TRUE(handler.isAnnounced(QStringLiteral("TR_VCpeer")));
}

TEST(SdkSignalInteropTest, OfferWithItsTrackMapLeaveAndPongAreTakenAfterTheJoin) {
    LiveKitSignalHandler handler;
    handler.beginJoin();
    ASSERT_NE(onlyEvent<Joined>(handler.handle(sdkMessage("Join"))), std::nullopt);

    // An offer for a track not subscribed to is refused; once subscribed it is taken with its map.
    EXPECT_NE(onlyEvent<InputRefused>(handler.handle(sdkMessage("Offer"))), std::nullopt);
    // Only the audio track is subscribed, which is enough because it is the one track in the
    // offer's map. The refusal just before left the handler able to take the same bytes now.
    handler.noteSubscription({QStringLiteral("TR_AMpeer")}, true);
    const auto offer = onlyEvent<SubscriberOffer>(handler.handle(sdkMessage("Offer")));
    ASSERT_NE(offer, std::nullopt);
    EXPECT_EQ(offer->offer.type, QStringLiteral("offer"));
    EXPECT_EQ(offer->offer.id, 3u);
    EXPECT_TRUE(offer->offer.sdp.startsWith(QStringLiteral("v=0\r\n")));
    // Each pair holds the mid first and the track ID second.
    EXPECT_EQ(offer->offer.midToTrackID,
              (QList<std::pair<QString, QString>>{{QStringLiteral("1"), QStringLiteral("TR_AMpeer")}}));

    const auto left = onlyEvent<Left>(handler.handle(sdkMessage("Leave")));
    ASSERT_NE(left, std::nullopt);
    EXPECT_EQ(left->action, LeaveAction::Reconnect);

    // The pong comes after the leave, so reporting a leave does not make the handler turn away
    // later messages.
    const auto pong = onlyEvent<Pong>(handler.handle(sdkMessage("Pong")));
    ASSERT_NE(pong, std::nullopt);
    // The value is far above 4294967295, the largest a 32-bit unsigned integer can hold, so a
    // narrowed timestamp would fail here.
    EXPECT_EQ(pong->lastPingTimestamp, 1765800123456);
}

} // namespace
