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
}

TEST_F(LiveKitRoomCallTest, AWrongKeyGivesSilenceNoPictureAndAnEncryptionFailure) {
    join(*alice, key('k'));
    join(*bob, key('x'));
    ASSERT_TRUE(waitUntil([&] { return alice->encryptionFailed() && bob->encryptionFailed(); }, 8000));
    EXPECT_FALSE(alice->ready());
    EXPECT_FALSE(bob->ready());
    EXPECT_EQ(alice->detector->toneBlocks(), 0);
    EXPECT_EQ(bob->detector->toneBlocks(), 0);
    EXPECT_FALSE(alice->seesPeerVideo());
    EXPECT_FALSE(bob->seesPeerVideo());
}

} // namespace
