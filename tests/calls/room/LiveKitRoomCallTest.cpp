#include "RoomCallFixture.h"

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
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, 8000))
        << "alice ready " << alice->ready() << ", bob ready " << bob->ready();
    EXPECT_TRUE(alice->joining->ok());
    EXPECT_TRUE(bob->joining->ok());
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->detector->toneBlocks() >= 50 && bob->detector->toneBlocks() >= 50 &&
                   alice->seesPeerVideo() && bob->seesPeerVideo();
        },
        8000))
        << "alice hears " << alice->detector->toneBlocks() << ", bob hears " << bob->detector->toneBlocks()
        << ", alice sees " << alice->seesPeerVideo() << ", bob sees " << bob->seesPeerVideo();
    EXPECT_FALSE(alice->encryptionFailed());
    EXPECT_FALSE(bob->encryptionFailed());
    EXPECT_EQ(alice->disconnectReason(), std::nullopt);

    // Muted, the microphone's track sends silence; unmuted, the tone comes back.
    ASSERT_TRUE(testing_support::run(alice->session->setMuted(true, {})).ok());
    const auto heardOver = [&](int blocks) {
        const int rendered = bob->detector->renderedBlocks();
        const int tone = bob->detector->toneBlocks();
        waitUntil([&] { return bob->detector->renderedBlocks() >= rendered + blocks; }, 3000);
        return bob->detector->toneBlocks() - tone;
    };
    heardOver(30);
    EXPECT_LE(heardOver(50), 2);
    ASSERT_TRUE(testing_support::run(alice->session->setMuted(false, {})).ok());
    heardOver(30);
    EXPECT_GE(heardOver(50), 40);
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("mute")), 2);
}

TEST_F(LiveKitRoomCallTest, AWrongKeyGivesSilenceNoPictureAndAnEncryptionFailure) {
    join(*alice, key('k'));
    join(*bob, key('x'));
    ASSERT_TRUE(waitUntil([&] { return alice->encryptionFailed() && bob->encryptionFailed(); }, 8000));
    EXPECT_FALSE(alice->ready());
    EXPECT_FALSE(bob->ready());
    // Half a second of playout: whatever arrived had its chance to be heard.
    const int played = std::min(alice->detector->renderedBlocks(), bob->detector->renderedBlocks());
    waitUntil(
        [&] {
            return std::min(alice->detector->renderedBlocks(), bob->detector->renderedBlocks()) >=
                   played + 50;
        },
        3000);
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
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, 5000));
    EXPECT_EQ(endedWith(*alice), CallTransportFailure::invalidResponse().description());
}

TEST_F(LiveKitRoomCallTest, AThirdParticipantInTheRoomIsRefusedWithItsText) {
    server.addParticipant(kRoom, canonicalUuid(kBobDevice), true);
    server.addParticipant(kRoom, QStringLiteral("third"));
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, 5000));
    EXPECT_EQ(endedWith(*alice), roomTrustRefusalText(RoomTrustRefusal::ExtraParticipant));
}

TEST_F(LiveKitRoomCallTest, APeerTrackAnnouncedUnencryptedIsRefusedAndNeverSubscribed) {
    // Found at the join: the connect fails with the text.
    server.announceNextTrackUnencrypted();
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return bob->joining->finished; }, 5000));
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, 5000));
    EXPECT_EQ(endedWith(*alice), roomTrustRefusalText(RoomTrustRefusal::UnencryptedTrack));
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("subscription")), 0);
}

TEST_F(LiveKitRoomCallTest, APeerTrackAnnouncedUnencryptedAfterTheJoinFailsEncryption) {
    join(*alice, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, 5000));
    server.announceNextTrackUnencrypted();
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->encryptionFailed(); }, 5000));
    EXPECT_FALSE(alice->ready());
    EXPECT_EQ(server.requestCount(canonicalUuid(kAliceDevice), QStringLiteral("subscription")), 0);
}

TEST_F(LiveKitRoomCallTest, ABrokenSignallingSocketResumesAndTheCallGoesOn) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, 8000));
    server.dropSocket(canonicalUuid(kAliceDevice));
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->count([](const CallMediaSessionEvent& e) {
                return e.is<CallMediaSessionEvent::Reconnecting>();
            }) > 0;
        },
        5000));
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitUntil(
        [&] {
            return alice->count([](const CallMediaSessionEvent& e) {
                return e.is<CallMediaSessionEvent::Reconnected>();
            }) > 0;
        },
        5000));
    EXPECT_EQ(server.resumes(), 1);
    const int heard = bob->detector->toneBlocks();
    ASSERT_TRUE(waitUntil([&] { return bob->detector->toneBlocks() >= heard + 20; }, 5000));
    EXPECT_EQ(alice->disconnectReason(), std::nullopt);
}

} // namespace
