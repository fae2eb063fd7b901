/*
 * Checks that the audio streams a room client opens for a call are closed exactly once, however
 * the call ends. Alice's side runs on devices that merely count the openStreams and closeStreams
 * calls, while Bob's side has its own devices and stays out of the counts. The parameterized test
 * drives one ending after another through end() and then compares the two counters. The last test
 * puts two sessions over one set of devices, where the first join opens the streams and the last
 * leave closes them.
 */
#include "RoomCallFixture.h"

#include "livekit_signal.pb.h"

#include <string>

namespace {

using namespace room_test;
using testing_support::waitUntil;

namespace pb = velarin::livekit;

// Synthetic devices that count how often the room client opens and closes their streams.
class CountingRoomMediaDevices final : public RoomMediaDevices {
public:
    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override { return m_synthetic.audioInputs(); }
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override { return m_synthetic.audioOutputs(); }
    // No device is ever current here, and the setters below drop what they are given, so device
    // choice plays no part in the counts.
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return std::nullopt; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return std::nullopt; }
    void setCurrentAudioInput(const QString&) override {}
    void setCurrentAudioOutput(const QString&) override {}
    [[nodiscard]] QList<CallMediaDevice> cameras() const override { return m_synthetic.cameras(); }
    void openStreams() override { ++opens; }
    void closeStreams() override { ++closes; }

    int opens = 0;
    int closes = 0;

private:
    SyntheticRoomMediaDevices m_synthetic;
};

class RoomDeviceStreamsTest : public RoomCallFixture {
protected:
    // The plain pointer is taken before ownership moves into the side. Tests read the counters
    // through it even after the session is destroyed, so the devices have to outlive the session.
    std::unique_ptr<Side> countedSide(QUuid device, QUuid peer, double sendHz, double hearHz) {
        auto devices = std::make_unique<CountingRoomMediaDevices>();
        counted = devices.get();
        return makeSide(device, peer, sendHz, hearHz, std::move(devices));
    }

    void TearDown() override {
        for (Side* side : {alice.get(), bob.get()}) {
            // A test may have destroyed the session itself, as the closed tab does, and then there
            // is nothing to leave. Other tests have already left, so a second leave has to be
            // harmless.
            if (side && side->session) {
                leave(*side);
            }
        }
    }

    // Both sides ready, Alice's streams open once and not yet closed.
    void connectBoth() {
        join(*alice, key('k'));
        join(*bob, key('k'));
        ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
        ASSERT_EQ(counted->opens, 1);
        ASSERT_EQ(counted->closes, 0);
    }

    // The server tells Alice's room to go away for good.
    void serverRemovesAlice() {
        pb::SignalResponse leave;
        leave.mutable_leave()->set_action(pb::LeaveRequest::DISCONNECT);
        server.sendRaw(canonicalUuid(kAliceDevice), QByteArray::fromStdString(leave.SerializeAsString()));
    }

    // Must stay declared before alice: her initializer sets this pointer through countedSide(),
    // and members are initialized in order of declaration. Placed after her, its own nullptr would
    // wipe the pointer out.
    CountingRoomMediaDevices* counted = nullptr;
    std::unique_ptr<Side> alice = countedSide(kAliceDevice, kBobDevice, 440, 660);
    std::unique_ptr<Side> bob = makeSide(kBobDevice, kAliceDevice, 660, 440);
};

enum class Ending {
    LeftAfterTheCall,
    RoomLostForGood,
    RefusedAtTheJoin,
    TokenTurnedDown,
    HungUpWhileConnecting,
    TabClosedMidCall,
};

struct EndingCase {
    const char* name;
    Ending ending;
};

class RoomDeviceStreamsEndingTest : public RoomDeviceStreamsTest,
                                    public ::testing::WithParamInterface<EndingCase> {
protected:
    // Starts the join without waiting, so that a caller can act while it is still under way.
    void joinAlice(CallJoinCredentials credentials) {
        alice->joining = testing_support::start(
            alice->session->connect(std::move(credentials), key('k'), CallState::Media::Video, {}));
    }
    void joinAliceToFail(CallJoinCredentials credentials) {
        joinAlice(std::move(credentials));
        ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
        EXPECT_FALSE(alice->joining->ok());
    }

    // A failed ASSERT here returns from this function alone, so the caller has to look for a fatal
    // failure before going on.
    void end(Ending ending) {
        switch (ending) {
        case Ending::LeftAfterTheCall:
            connectBoth();
            leave(*alice);
            return;
        case Ending::RoomLostForGood:
            connectBoth();
            serverRemovesAlice();
            // Closed as soon as the room is lost, before anyone leaves it.
            ASSERT_TRUE(waitUntil([&] { return alice->disconnectReason().has_value(); }, kMediaWaitMs));
            EXPECT_EQ(counted->closes, 1);
            leave(*alice);
            return;
        case Ending::RefusedAtTheJoin:
            // The server has to mark the room as recorded before the join, as this is what makes
            // the client turn down an otherwise valid grant.
            server.setRecording(kRoom, true);
            joinAliceToFail(grant(*alice));
            return;
        case Ending::TokenTurnedDown: {
            CallJoinCredentials credentials = grant(*alice);
            // Everything else in the grant stays valid, so the token alone makes this join fail.
            credentials.participantToken = QStringLiteral("not-a-token");
            joinAliceToFail(credentials);
            return;
        }
        case Ending::HungUpWhileConnecting:
            joinAlice(grant(*alice));
            // Leaving is held back until the streams are open; an earlier leave could end the join
            // before there was anything to close.
            ASSERT_TRUE(waitUntil([&] { return counted->opens == 1; }, kMediaWaitMs));
            leave(*alice);
            ASSERT_TRUE(waitUntil([&] { return alice->joining->finished; }, kMediaWaitMs));
            return;
        case Ending::TabClosedMidCall:
            connectBoth();
            // Destroys the session with no leave before it. The close may follow a little later,
            // hence the wait on the counter.
            alice->session.reset();
            ASSERT_TRUE(waitUntil([&] { return counted->closes == 1; }, kMediaWaitMs));
            return;
        }
    }
};

const EndingCase kEndings[] = {
    {"LeftAfterTheCall", Ending::LeftAfterTheCall},           {"RoomLostForGood", Ending::RoomLostForGood},
    {"RefusedAtTheJoin", Ending::RefusedAtTheJoin},           {"TokenTurnedDown", Ending::TokenTurnedDown},
    {"HungUpWhileConnecting", Ending::HungUpWhileConnecting}, {"TabClosedMidCall", Ending::TabClosedMidCall},
};

TEST_P(RoomDeviceStreamsEndingTest, TheStreamsOpenedForACallAreClosedWhenItEnds) {
    end(GetParam().ending);
    if (HasFatalFailure()) {
        return;
    }
    // One open is expected for the failed joins too: the streams are opened before the outcome of
    // the join is known.
    EXPECT_EQ(counted->opens, 1);
    EXPECT_EQ(counted->closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, RoomDeviceStreamsEndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RoomDeviceStreamsTest, TwoTabsOfOneProcessShareTheStreamsUntilTheLastCallEnds) {
    // Bob's tab in Alice's process: one set of devices under both rooms.
    leave(*bob);
    // Bob has left his old room, so his side can be rebuilt over Alice's room clients, and with
    // them her counted devices.
    bob->rooms = alice->rooms;
    bob->recorder = std::make_shared<RecordingRoomFactory>(alice->rooms);
    bob->session = std::make_unique<LiveKitCallMediaSession>(clock, bob->recorder);
    // The new session has no listener yet, and without one Bob's events would not be recorded. The
    // lambda holds a plain pointer because the side itself stays owned by the fixture.
    bob->session->setOnEvent(
        [raw = bob.get()](const CallMediaSessionEvent& event) { raw->events.push_back(event); });

    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    // Two joins but one open: the second call finds the streams already in use.
    EXPECT_EQ(counted->opens, 1);
    leave(*alice);
    EXPECT_EQ(counted->closes, 0) << "Bob's call still uses them";
    leave(*bob);
    EXPECT_EQ(counted->closes, 1);

    // The next call opens them afresh.
    alice->events.clear();
    // Both records are emptied so that events of the first call cannot pass for those of the next.
    bob->events.clear();
    join(*alice, key('n'));
    join(*bob, key('n'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    // The counters run on across calls: one open from the first pair of joins and one from the
    // second make 2.
    EXPECT_EQ(counted->opens, 2);
    leave(*alice);
    leave(*bob);
    EXPECT_EQ(counted->closes, 2);
}

} // namespace
