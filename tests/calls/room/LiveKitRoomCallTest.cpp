#include "RoomCallFixture.h"

#include "support/PostedEvents.h"

#include <QElapsedTimer>

#include <functional>
#include <map>
#include <string>

namespace {

using namespace room_test;
using testing_support::waitUntil;

constexpr double kAliceHz = 440;
constexpr double kBobHz = 660;

class LiveKitRoomCallTest : public RoomCallFixture {
protected:
    void TearDown() override {
        for (Side* side : {alice.get(), bob.get()}) {
            if (side) {
                leave(*side);
            }
        }
    }

    std::unique_ptr<Side> alice = makeSide(kAliceDevice, kBobDevice, kAliceHz, kBobHz);
    std::unique_ptr<Side> bob = makeSide(kBobDevice, kAliceDevice, kBobHz, kAliceHz);
};

TEST_F(LiveKitRoomCallTest, EachSideHearsAndSeesTheOtherThroughItsRoomClient) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs))
        << "alice ready " << alice->ready() << ", bob ready " << bob->ready();
    EXPECT_TRUE(alice->joining->ok());
    EXPECT_TRUE(bob->joining->ok());
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->detector->toneBlocks() >= 50 && bob->detector->toneBlocks() >= 50 &&
                   alice->seesPeerVideo() && bob->seesPeerVideo();
        },
        kMediaWaitMs))
        << "alice hears " << alice->detector->toneBlocks() << ", bob hears " << bob->detector->toneBlocks()
        << ", alice sees " << alice->seesPeerVideo() << ", bob sees " << bob->seesPeerVideo();
    EXPECT_FALSE(alice->encryptionFailed());
    EXPECT_FALSE(bob->encryptionFailed());
    EXPECT_EQ(alice->disconnectReason(), std::nullopt);

    // Muted, the microphone's track sends silence; unmuted, the tone comes back. Each is looked for
    // in the half seconds Bob plays after the change, until one shows it: on a loaded machine his
    // jitter buffer may go on playing what came before for a while.
    const auto heardOver = [&](int blocks) {
        const int rendered = bob->detector->renderedBlocks();
        const int tone = bob->detector->toneBlocks();
        waitUntil([&] { return bob->detector->renderedBlocks() >= rendered + blocks; }, kMediaWaitMs);
        return bob->detector->toneBlocks() - tone;
    };
    const auto someHalfSecond = [&](const std::function<bool(int)>& heard) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kMediaWaitMs) {
            if (heard(heardOver(50))) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(testing_support::run(alice->session->setMuted(true, {})).ok());
    EXPECT_TRUE(someHalfSecond([](int tone) { return tone <= 2; }));
    ASSERT_TRUE(testing_support::run(alice->session->setMuted(false, {})).ok());
    EXPECT_TRUE(someHalfSecond([](int tone) { return tone >= 40; }));
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("mute")), 2);
}

struct PeerGoingCase {
    const char* name;
    // The peer's program is gone without a leave (crashed, its network lost), and the server forgets
    // it when its socket breaks; otherwise the peer hangs up and leaves.
    bool vanishes;
};

class LiveKitRoomPeerGoingTest : public LiveKitRoomCallTest,
                                 public ::testing::WithParamInterface<PeerGoingCase> {};

// The peer's client takes its microphone away as it leaves, or the server takes its tracks with it:
// the side that stays sees the peer go, never a failed audio stream. Whether that was a hang-up is the
// call service's to tell, by the service's own end of the call.
TEST_P(LiveKitRoomPeerGoingTest, APeerThatLeavesOrVanishesIsSeenGoneWithoutAFailure) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    if (GetParam().vanishes) {
        server.setRefuseResume(true);
        bob->vanish();
    } else {
        leave(*bob);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->count(
                       [](const auto& e) { return e.template is<CallMediaSessionEvent::PeerLeft>(); }) == 1;
        },
        kMediaWaitMs));
    EXPECT_EQ(server.requestCount(canonicalUuid(kBobDevice), QStringLiteral("leave")),
              GetParam().vanishes ? 0 : 1);
    clock.advance(LiveKitCallMediaSession::kPeerAudioGrace);
    testing_support::runPosted();
    EXPECT_EQ(alice->disconnectReason(), std::nullopt);
    EXPECT_FALSE(alice->encryptionFailed());
}

const PeerGoingCase kPeerGoingCases[] = {
    {"HangsUp", false},
    {"Vanishes", true},
};

INSTANTIATE_TEST_SUITE_P(Ways, LiveKitRoomPeerGoingTest, ::testing::ValuesIn(kPeerGoingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitRoomCallTest, AWrongKeyGivesSilenceNoPictureAndAnEncryptionFailure) {
    join(*alice, key('k'));
    join(*bob, key('x'));
    ASSERT_TRUE(
        waitUntil([&] { return alice->encryptionFailed() && bob->encryptionFailed(); }, kMediaWaitMs));
    EXPECT_FALSE(alice->ready());
    EXPECT_FALSE(bob->ready());
    // Half a second of playout: whatever arrived had its chance to be heard.
    const int played = std::min(alice->detector->renderedBlocks(), bob->detector->renderedBlocks());
    waitUntil(
        [&] {
            return std::min(alice->detector->renderedBlocks(), bob->detector->renderedBlocks()) >=
                   played + 50;
        },
        kMediaWaitMs);
    EXPECT_EQ(alice->detector->toneBlocks(), 0);
    EXPECT_EQ(bob->detector->toneBlocks(), 0);
    EXPECT_FALSE(alice->seesPeerVideo());
    EXPECT_FALSE(bob->seesPeerVideo());
}

// What ended a side's call: the connect's failure, else the reason it was disconnected with.
std::optional<QString> endedWith(const Side& side) {
    if (side.joining && side.joining->finished && side.joining->error) {
        if (const auto* error = side.joining->errorAs<VelarinError>()) {
            return error->description();
        }
    }
    return side.disconnectReason();
}

TEST_F(LiveKitRoomCallTest, ARecordedRoomIsRefusedAtTheJoin) {
    server.setRecording(kRoom, true);
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
    EXPECT_EQ(endedWith(*alice), CallTransportFailure::invalidResponse().description());
}

TEST_F(LiveKitRoomCallTest, AThirdParticipantInTheRoomIsRefusedWithItsText) {
    server.addParticipant(kRoom, canonicalUuid(kBobDevice), true);
    server.addParticipant(kRoom, QStringLiteral("third"));
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
    EXPECT_EQ(endedWith(*alice), roomTrustRefusalText(RoomTrustRefusal::ExtraParticipant));
}

TEST_F(LiveKitRoomCallTest, APeerTrackAnnouncedUnencryptedIsRefusedAndNeverSubscribed) {
    // Found at the join: the connect fails with the text.
    server.announceNextTrackUnencrypted();
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return bob->joining->finished; }, kMediaWaitMs));
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
    EXPECT_EQ(endedWith(*alice), roomTrustRefusalText(RoomTrustRefusal::UnencryptedTrack));
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("subscription")), 0);
}

TEST_F(LiveKitRoomCallTest, APeerTrackAnnouncedUnencryptedAfterTheJoinFailsEncryption) {
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
    server.announceNextTrackUnencrypted();
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->encryptionFailed(); }, kMediaWaitMs));
    EXPECT_FALSE(alice->ready());
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("subscription")), 0);
}

TEST_F(LiveKitRoomCallTest, ABrokenSignallingSocketResumesAndTheCallGoesOn) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    server.dropSocket(canonicalUuid(kAliceDevice));
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->count([](const CallMediaSessionEvent& e) {
                return e.is<CallMediaSessionEvent::Reconnecting>();
            }) > 0;
        },
        kMediaWaitMs));
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->count([](const CallMediaSessionEvent& e) {
                return e.is<CallMediaSessionEvent::Reconnected>();
            }) > 0;
        },
        kMediaWaitMs));
    EXPECT_EQ(server.resumes(), 1);
    const int heard = bob->detector->toneBlocks();
    ASSERT_TRUE(waitUntil([&] { return bob->detector->toneBlocks() >= heard + 20; }, kMediaWaitMs));
    EXPECT_EQ(alice->disconnectReason(), std::nullopt);
}

TEST_F(LiveKitRoomCallTest, AFullReconnectOfBothSidesPublishesAfreshNeedsNewProofsAndTheCallGoesOn) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    const auto publicationIDs = [](const Side& side) {
        QList<RoomPublicationID> ids;
        for (const RoomPublication& publication : side.room()->localParticipant().publications) {
            ids.append(publication.id);
        }
        return ids;
    };
    const QList<RoomPublicationID> aliceBefore = publicationIDs(*alice);
    const QList<RoomPublicationID> bobBefore = publicationIDs(*bob);
    ASSERT_EQ(aliceBefore.size(), 2);
    const int joins = server.joins();
    const auto reconnected = [](const CallMediaSessionEvent& e) {
        return e.is<CallMediaSessionEvent::Reconnected>();
    };
    const auto reconnecting = [](const CallMediaSessionEvent& e) {
        return e.is<CallMediaSessionEvent::Reconnecting>();
    };

    // The encryption proofs each side's room reports while the session is not back yet.
    struct Proofs {
        QList<RoomPublicationID> local;
        int remote = 0;
    };
    std::map<const Side*, Proofs> provedWhileAway;
    for (const Side* side : {alice.get(), bob.get()}) {
        QObject::connect(side->room().get(), &RoomClient::encryptionStateChanged, side->room().get(),
                         [&, side](const RoomPublication& publication, RoomEncryptionState state) {
                             if (state != RoomEncryptionState::Ok || side->count(reconnected) > 0) {
                                 return;
                             }
                             if (publication.remote) {
                                 ++provedWhileAway[side].remote;
                             } else {
                                 provedWhileAway[side].local.append(publication.id);
                             }
                         });
    }

    // The new sessions hand out servers the first did not: the new transports gather through them.
    const devmedia::DevelopmentMediaServer::IceServer stun{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}};
    server.setIceServers({stun});
    server.leaveWithReconnect(canonicalUuid(kAliceDevice));
    ASSERT_TRUE(waitUntil([&] { return alice->count(reconnecting) > 0 && bob->count(reconnecting) > 0; },
                          kMediaWaitMs));
    // Both rejoin after their first attempt's delay; the clock moves no further, well short of the
    // readiness time-out.
    std::chrono::milliseconds advanced{0};
    ASSERT_TRUE(waitUntil(
        [&] {
            if (server.joins() < joins + 2 && advanced < std::chrono::seconds(2)) {
                clock.advance(std::chrono::milliseconds(100));
                advanced += std::chrono::milliseconds(100);
            }
            return server.joins() == joins + 2;
        },
        kMediaWaitMs))
        << "joins " << server.joins() - joins << ", advanced " << advanced.count() << " ms";
    // Back only once the new publications reported their first sealed and opened frames.
    ASSERT_TRUE(
        waitUntil([&] { return alice->count(reconnected) > 0 && bob->count(reconnected) > 0; }, kMediaWaitMs))
        << "alice back " << alice->count(reconnected) << ", bob back " << bob->count(reconnected);
    EXPECT_EQ(server.joins(), joins + 2);
    EXPECT_EQ(server.resumes(), 0);
    for (const auto& [side, before] :
         {std::pair{alice.get(), aliceBefore}, std::pair{bob.get(), bobBefore}}) {
        const QList<RoomPublicationID> after = publicationIDs(*side);
        EXPECT_EQ(after.size(), 2);
        for (const RoomPublicationID id : after) {
            EXPECT_FALSE(before.contains(id));
            // The old proofs did not count: the new ones came before the session was back.
            EXPECT_TRUE(provedWhileAway[side].local.contains(id));
        }
        EXPECT_GE(provedWhileAway[side].remote, 1);
        const QList<RtcIceServer> servers{RtcIceServer{stun.urls, {}, {}}};
        EXPECT_EQ(side->room()->publisherIceServers(), servers);
        EXPECT_EQ(side->room()->subscriberIceServers(), servers);
        EXPECT_FALSE(side->encryptionFailed());
        EXPECT_EQ(side->disconnectReason(), std::nullopt);
    }

    // The old transports are closed: what is heard and seen now came over the new ones.
    const int aliceHeard = alice->detector->toneBlocks();
    const int bobHeard = bob->detector->toneBlocks();
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->detector->toneBlocks() >= aliceHeard + 30 &&
                   bob->detector->toneBlocks() >= bobHeard + 30 && alice->seesPeerVideo() &&
                   bob->seesPeerVideo();
        },
        kMediaWaitMs))
        << "alice hears " << alice->detector->toneBlocks() - aliceHeard << ", bob hears "
        << bob->detector->toneBlocks() - bobHeard;
}

} // namespace
