/*
 * Joins Alice and Bob to one room with the same key, where Alice's device list may lack a
 * microphone, a camera or both, and checks that the call still comes up. The two flags of each
 * case are used twice: they first shape the list Alice's session is given, then serve as the
 * expected values for what that session reports and sends. Bob's picture has to reach Alice
 * whichever device she lacks.
 */
#include "RoomCallFixture.h"

#include <string>

namespace {

using namespace room_test;
using testing_support::waitUntil;

// A computer that lists only some of its devices.
class PartialRoomMediaDevices final : public RoomMediaDevices {
public:
    PartialRoomMediaDevices(bool microphone, bool camera)
        : m_microphone(microphone)
        , m_camera(camera) {}
    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override {
        return m_microphone ? m_synthetic.audioInputs() : QList<CallMediaDevice>{};
    }
    // Outputs do not depend on the flags, so a case takes away capture devices and leaves playback
    // as it is.
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override { return m_synthetic.audioOutputs(); }
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return std::nullopt; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return std::nullopt; }
    void setCurrentAudioInput(const QString&) override {}
    void setCurrentAudioOutput(const QString&) override {}
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        return m_camera ? m_synthetic.cameras() : QList<CallMediaDevice>{};
    }

private:
    const bool m_microphone;
    const bool m_camera;
    SyntheticRoomMediaDevices m_synthetic;
};

struct MissingCase {
    const char* name;
    bool microphone;
    bool camera;
};

class RoomMissingDevicesTest : public RoomCallFixture, public ::testing::WithParamInterface<MissingCase> {
protected:
    // GoogleTest runs this even when an ASSERT has ended the body early, so both sides still leave
    // the room before they are destroyed.
    void TearDown() override {
        for (Side* side : {alice.get(), bob.get()}) {
            leave(*side);
        }
    }

    // GetParam() can be read in a member initializer because GoogleTest sets the parameter before
    // it constructs the fixture.
    std::unique_ptr<Side> alice =
        makeSide(kAliceDevice, kBobDevice, 440, 660,
                 std::make_unique<PartialRoomMediaDevices>(GetParam().microphone, GetParam().camera));
    std::unique_ptr<Side> bob = makeSide(kBobDevice, kAliceDevice, 660, 440);
};

const MissingCase kMissing[] = {
    {"NoCamera", true, false},
    {"NoMicrophone", false, true},
    {"Neither", false, false},
};

TEST_P(RoomMissingDevicesTest, AVideoCallGoesOnWithoutTheMissingDevicesAndShowsThePeersPicture) {
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs))
        << "alice ready " << alice->ready() << ", bob ready " << bob->ready();
    // Being ready is not enough here: a missing device must not be reported as a failed join
    // either.
    EXPECT_TRUE(alice->joining->ok());
    ASSERT_TRUE(waitUntil([&] { return alice->seesPeerVideo(); }, kMediaWaitMs));
    // For NoMicrophone (false, true) this expects a local video source, a camera list with entries
    // and an empty microphone list.
    EXPECT_EQ(alice->session->localVideoSource() != nullptr, GetParam().camera);
    EXPECT_EQ(alice->session->devices().cameras.isEmpty(), !GetParam().camera);
    EXPECT_EQ(alice->session->devices().microphones.isEmpty(), !GetParam().microphone);
    if (!GetParam().camera) {
        EXPECT_EQ(bob->session->remoteVideoSource(), nullptr) << "no picture is sent";
    } else {
        EXPECT_TRUE(waitUntil([&] { return bob->seesPeerVideo(); }, kMediaWaitMs));
    }
    EXPECT_FALSE(alice->encryptionFailed());
    EXPECT_FALSE(bob->encryptionFailed());
}

INSTANTIATE_TEST_SUITE_P(Devices, RoomMissingDevicesTest, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
