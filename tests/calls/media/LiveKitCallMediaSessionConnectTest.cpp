/*
 * Covers how a session joins a room: the checks on the grant, the checks on the room it finds,
 * what it subscribes and publishes, and how an error, a stop, a disconnect or a newer connect ends
 * the join. The tests script a FakeRoomClient through prepareRoom before connecting, then compare
 * its recorded calls and disconnect count with the result and the session's events. Where two
 * operations must overlap, the join is held in the fake, begun with start() and given time with
 * settle() before the second one is made.
 */
#include "MediaSessionFixture.h"

#include "calls/core/CallLabels.h"
#include "calls/core/CallModel.h"
#include "core/Errors.h"

using namespace media_test;
using namespace std::chrono_literals;
using testing_support::run;
using testing_support::start;

namespace {

class LiveKitCallMediaSessionConnectTest : public MediaSessionFixture {};

TEST_F(LiveKitCallMediaSessionConnectTest, JoinsWithFrameEncryptionAndSubscribesOnlyAfterChecking) {
    ASSERT_TRUE(connect().ok());

    ASSERT_EQ(factory->rooms.size(), 1);
    const FakeRoomClient& joined = room();
    EXPECT_EQ(joined.url, QStringLiteral("wss://media.velarin.test/rtc"));
    EXPECT_EQ(joined.token, QStringLiteral("participant-token"));
    // The peer's microphone is subscribed by the session after its checks, then ours is published;
    // an audio call publishes no camera.
    EXPECT_EQ(joined.calls,
              QStringList({QStringLiteral("connect"), QStringLiteral("subscribe %1").arg(peerAudio.id),
                           QStringLiteral("microphone on")}));
    // With automatic subscription the client would take tracks before the session has checked the
    // room, so the session must turn it off and ask for each track itself.
    EXPECT_FALSE(joined.connectOptions.autoSubscribe);
    EXPECT_FALSE(joined.connectOptions.enableMicrophone);
    EXPECT_EQ(joined.connectOptions.protocolVersion, 16);

    ASSERT_TRUE(joined.options.encryption.has_value());
    const RoomEncryptionOptions& encryption = *joined.options.encryption;
    EXPECT_EQ(encryption.sharedKey, mediaKey());
    EXPECT_EQ(encryption.keyIndex, std::nullopt);
    EXPECT_EQ(encryption.type, RoomEncryptionType::Gcm);
    EXPECT_TRUE(encryption.keyProvider.sharedKey);
    // HKDF mixes the salt into the derived key, so both ends of a call need exactly these bytes:
    // any change here gives different frame keys and media the peer cannot decrypt.
    EXPECT_EQ(encryption.keyProvider.ratchetSalt, QByteArray("velarin-call-frame-salt-v1.0"));
    EXPECT_EQ(encryption.keyProvider.ratchetSalt.size(), 28);
    EXPECT_EQ(encryption.keyProvider.keyDerivation, RoomKeyDerivation::Hkdf);
    EXPECT_TRUE(encryption.keyProvider.discardFrameWhenCryptorNotReady);
    // The camera options are built for an audio call too, on the first camera by name.
    EXPECT_EQ(joined.options.defaultCameraCapture,
              (RoomCameraCaptureOptions{QStringLiteral("cam-front"), 1280, 720, 30}));
    EXPECT_TRUE(names().empty());
}

struct GrantCase {
    const char* name;
    int keySize;
    // Added to the fixture clock's wall time, so a negative value is a grant that has already
    // ended.
    std::chrono::seconds expiresIn;
    bool sameDevice;
    bool accepted;
};

class GrantCheckTest : public MediaSessionFixture, public ::testing::WithParamInterface<GrantCase> {};

// A good connect comes first so that there is a room to lose. The second connect must then fail
// without making another room or asking anything of the first.
TEST_P(GrantCheckTest, BadGrantIsRefusedBeforeTheExistingRoomIsTouched) {
    ASSERT_TRUE(connect().ok());
    const QStringList before = room().calls;

    CallJoinCredentials credentials = grant();
    credentials.expiresAt = clock.wallNow().addSecs(GetParam().expiresIn.count());
    if (GetParam().sameDevice) {
        // Both ends of the call now name the same device, which the session must refuse.
        credentials.remoteDeviceID = credentials.localDeviceID;
    }
    const auto outcome =
        run(session->connect(credentials, mediaKey(GetParam().keySize), CallState::Media::Audio, {}));

    if (GetParam().accepted) {
        EXPECT_TRUE(outcome.ok());
        // An accepted grant replaces the room, so the factory has made one for each connect.
        EXPECT_EQ(factory->rooms.size(), 2);
        return;
    }
    const auto* failure = outcome.errorAs<CallTransportFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->description(), CallTransportFailure::invalidResponse().description());
    EXPECT_EQ(factory->rooms.size(), 1);
    // An unchanged list also shows that the first room was not left, since disconnect() would have
    // added an entry.
    EXPECT_EQ(factory->rooms.first()->calls, before);
}

// Each refused row breaks one condition and keeps the others valid. The key must have exactly 32
// bytes, so 31 and 33 both fail. The expiry must lie strictly after now: 0 s is refused and 1 s is
// accepted.
INSTANTIATE_TEST_SUITE_P(Grants, GrantCheckTest,
                         ::testing::Values(GrantCase{"Key31", 31, 60s, false, false},
                                           GrantCase{"Key33", 33, 60s, false, false},
                                           GrantCase{"ExpiresNow", 32, 0s, false, false},
                                           GrantCase{"Expired", 32, -5s, false, false},
                                           GrantCase{"SameDeviceOnBothSides", 32, 60s, true, false},
                                           GrantCase{"ExpiresInOneSecond", 32, 1s, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitCallMediaSessionConnectTest, GrantExpiryIsJudgedOnTheServiceClock) {
    // The service is a minute ahead: a grant that ends in 30 s of local time has ended there.
    session->setServiceClockOffset([] { return std::optional<std::chrono::milliseconds>(60s); });
    CallJoinCredentials credentials = grant();
    credentials.expiresAt = clock.wallNow().addSecs(30);
    const auto outcome = run(session->connect(credentials, mediaKey(), CallState::Media::Audio, {}));
    EXPECT_NE(outcome.errorAs<CallTransportFailure>(), nullptr);
    // The refusal comes before the factory is asked for a room, so there is nothing to leave.
    EXPECT_TRUE(factory->rooms.isEmpty());
}

struct JoinedRoomCase {
    const char* name;
    // Applied to the room when it is made, so the changed name, identity or recording flag is
    // already there when the session looks at the room it has joined.
    std::function<void(FakeRoomClient&)> script;
    bool accepted;
};

class JoinedRoomCheckTest : public MediaSessionFixture,
                            public ::testing::WithParamInterface<JoinedRoomCase> {};

// These faults can be seen only after joining. Unlike a bad grant, they therefore cost a room,
// which must be left exactly once and before the microphone is published.
TEST_P(JoinedRoomCheckTest, JoinedRoomMustBeTheGrantsAndUnrecorded) {
    prepareRoom = GetParam().script;
    const auto outcome = connect();
    if (GetParam().accepted) {
        EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(room().disconnects, 0);
        return;
    }
    EXPECT_NE(outcome.errorAs<CallTransportFailure>(), nullptr);
    EXPECT_EQ(room().disconnects, 1);
    EXPECT_FALSE(room().calls.contains(QStringLiteral("microphone on")));
    // No room is left: its later reports are ignored.
    Q_EMIT room().disconnected(QStringLiteral("gone"));
    settle();
    EXPECT_TRUE(names().empty());
}

// A missing name or identity counts as a mismatch, not as unknown and acceptable. The peer's
// device id is well formed but belongs to the other side, so the form alone is not enough. The row
// in capitals shows that identities are compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Rooms, JoinedRoomCheckTest,
    ::testing::Values(
        JoinedRoomCase{"OtherRoomName", [](FakeRoomClient& r) { r.roomName = QStringLiteral("call-room-8"); },
                       false},
        JoinedRoomCase{"NoRoomName", [](FakeRoomClient& r) { r.roomName.reset(); }, false},
        JoinedRoomCase{"OtherLocalIdentity",
                       [](FakeRoomClient& r) { r.local.identity = canonicalUuid(kPeerDevice); }, false},
        JoinedRoomCase{"NoLocalIdentity", [](FakeRoomClient& r) { r.local.identity.reset(); }, false},
        JoinedRoomCase{"AlreadyRecording", [](FakeRoomClient& r) { r.recording = true; }, false},
        JoinedRoomCase{"LocalIdentityInCapitals",
                       [](FakeRoomClient& r) { r.local.identity = canonicalUuid(kLocalDevice).toUpper(); },
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing device is no reason to refuse a call: it goes on receiving what the computer cannot send.
TEST_F(LiveKitCallMediaSessionConnectTest, MissingDevicesStillJoinAndSendNothingOfWhatIsMissing) {
    // The lists are emptied before connecting, so the join itself has to cope with finding no
    // device of any kind.
    devices().inputs.clear();
    devices().outputs.clear();
    devices().videoInputs.clear();
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    ASSERT_EQ(factory->rooms.size(), 1);
    EXPECT_TRUE(room().calls.contains(QStringLiteral("microphone on"))) << "a silent track keeps the peer's "
                                                                           "proof of encryption";
    EXPECT_FALSE(room().calls.contains(QStringLiteral("camera on")));
    EXPECT_EQ(session->localVideoSource(), nullptr);
    EXPECT_EQ(session->devices().selectedMicrophoneID, std::nullopt);
    EXPECT_TRUE(session->devices().cameras.isEmpty());

    // Devices are still followed, so a microphone plugged in now is taken.
    events.clear();
    // The fake does not signal when its lists change, so the list is set first and the signal
    // emitted by hand.
    devices().inputs = {{QStringLiteral("mic-new"), QStringLiteral("New mic")}};
    Q_EMIT devices().audioDevicesChanged();
    settle();
    EXPECT_EQ(session->devices().selectedMicrophoneID, QStringLiteral("mic-new"));
    // The new microphone must also be made the current input, not merely be shown as selected in
    // the catalogue.
    EXPECT_EQ(devices().currentInput, QStringLiteral("mic-new"));
    EXPECT_FALSE(events.empty());
}

TEST_F(LiveKitCallMediaSessionConnectTest,
       PreferredDevicesAreAppliedAndAnUnknownCameraLeavesTheClientsDefault) {
    CallDeviceState preferred;
    preferred.selectedMicrophoneID = QStringLiteral("mic-b");
    // This speaker is not listed, so the output expected below is spk-a, while the listed
    // microphone is taken as asked.
    preferred.selectedSpeakerID = QStringLiteral("spk-gone");
    preferred.selectedCameraID = QStringLiteral("cam-usb");
    ASSERT_TRUE(connect(CallState::Media::Video, preferred).ok());
    EXPECT_EQ(devices().currentInput, QStringLiteral("mic-b"));
    EXPECT_EQ(devices().currentOutput, QStringLiteral("spk-a"));
    // Comparing the whole list shows that the camera was opened once, directly on the preferred
    // device, and not first on another and then moved.
    EXPECT_EQ(room().cameraCaptures,
              QList<RoomCameraCaptureOptions>({{QStringLiteral("cam-usb"), 1280, 720, 30}}));
    EXPECT_TRUE(room().calls.contains(QStringLiteral("camera on")));
    ASSERT_NE(session->localVideoSource(), nullptr);

    preferred.selectedCameraID = QStringLiteral("cam-unplugged");
    ASSERT_TRUE(connect(CallState::Media::Video, preferred).ok());
    // An unlisted camera is passed on as no device at all, which leaves the choice to the client;
    // the size and frame rate stay the same.
    EXPECT_EQ(room().cameraCaptures, QList<RoomCameraCaptureOptions>({{std::nullopt, 1280, 720, 30}}));
}

// The two errors strike at different stages: the first inside the join, the second after it, when
// the microphone is published. Either way the client's own text must reach the caller and the room
// must be left.
TEST_F(LiveKitCallMediaSessionConnectTest, ClientFailuresEndConnectWithTheirTextAndLeaveNoRoom) {
    prepareRoom = [](FakeRoomClient& r) { r.connectError = QStringLiteral("Сервер недоступен."); };
    auto outcome = connect();
    ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
    EXPECT_EQ(outcome.errorAs<LiveError>()->description(), QStringLiteral("Сервер недоступен."));
    EXPECT_EQ(room().disconnects, 1);

    // Replaces the earlier script, so the second room joins without error and fails only at the
    // microphone. Each room counts its own disconnects, hence one again below.
    prepareRoom = [](FakeRoomClient& r) { r.microphoneError = QStringLiteral("Нет доступа к микрофону."); };
    outcome = connect();
    ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
    EXPECT_EQ(outcome.errorAs<LiveError>()->description(), QStringLiteral("Нет доступа к микрофону."));
    EXPECT_EQ(room().disconnects, 1);
    // Monitoring stopped with the failed connect: a device change delivers nothing.
    events.clear();
    Q_EMIT devices().audioDevicesChanged();
    settle();
    EXPECT_TRUE(events.empty());
    // No readiness timer either.
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(LiveKitCallMediaSessionConnectTest, DisconnectWhileJoiningCancelsConnectAndLeavesTheRoom) {
    prepareRoom = [](FakeRoomClient& r) { r.holdConnect = true; };
    // Begins the connect without waiting for its result, so the test can act while the join is
    // held.
    auto joining = start(session->connect(grant(), mediaKey(), CallState::Media::Audio, {}));
    settle();
    ASSERT_EQ(factory->rooms.size(), 1);
    ASSERT_FALSE(joining->finished);

    EXPECT_TRUE(run(session->disconnect()).ok());
    ASSERT_TRUE(testing_support::waitUntil([&] { return joining->finished; }));
    // The fake's disconnect() lets the held join go on without an error. The connect must still
    // notice that it was overtaken and end as cancelled, not as a success.
    EXPECT_NE(joining->errorAs<CancellationError>(), nullptr);
    // One leave is required; another from the cancelled connect would also pass.
    EXPECT_GE(room().disconnects, 1);
    EXPECT_FALSE(room().calls.contains(QStringLiteral("microphone on")));
    EXPECT_TRUE(names().empty());
}

TEST_F(LiveKitCallMediaSessionConnectTest, TheCallersStopEndsAJoinLikeADisconnect) {
    prepareRoom = [](FakeRoomClient& r) { r.holdConnect = true; };
    std::stop_source stop;
    auto joining =
        start(session->connect(grant(), mediaKey(), CallState::Media::Audio, {}, stop.get_token()));
    settle();
    stop.request_stop();
    // The fake's hold is given an empty stop token, so the stop alone does not wake it. Once
    // released, the join succeeds in the client, and the session must act on the stop it was
    // given.
    room().releaseConnect();
    ASSERT_TRUE(testing_support::waitUntil([&] { return joining->finished; }));
    EXPECT_NE(joining->errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(room().disconnects, 1);
    EXPECT_FALSE(room().calls.contains(QStringLiteral("microphone on")));
}

TEST_F(LiveKitCallMediaSessionConnectTest, NewerConnectCancelsAStaleJoinAndKeepsItsOwnState) {
    prepareRoom = [](FakeRoomClient& r) { r.holdConnect = true; };
    auto first = start(session->connect(grant(), mediaKey(), CallState::Media::Audio, {}));
    settle();
    // The first room was scripted when it was made and stays held; clearing the script lets the
    // second one join at once.
    prepareRoom = {};
    const auto second = connect(CallState::Media::Video);

    // The stale connect may finish later than the newer one, and its clean-up must have run before
    // the state below is worth checking.
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    EXPECT_NE(first->errorAs<CancellationError>(), nullptr);
    EXPECT_TRUE(second.ok());
    ASSERT_EQ(factory->rooms.size(), 2);
    EXPECT_GE(factory->rooms[0]->disconnects, 1);
    EXPECT_EQ(factory->rooms[1]->disconnects, 0);
    // The stale connect's clean-up left the newer connection alone: its video, timer and monitoring.
    EXPECT_NE(session->localVideoSource(), nullptr);
    // Exactly one timer, that of the newer connect: none would mean the stale clean-up had
    // cancelled it, and two that the stale connect had left its own behind.
    EXPECT_EQ(clock.sleepers(), 1u);
    events.clear();
    Q_EMIT devices().audioDevicesChanged();
    settle();
    EXPECT_FALSE(events.empty());
}

TEST_F(LiveKitCallMediaSessionConnectTest, ConnectWhileConnectedLeavesTheOldRoomFirst) {
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(connect().ok());
    ASSERT_EQ(factory->rooms.size(), 2);
    // Being the last entry, it also shows that nothing more was asked of the old room after
    // leaving it.
    EXPECT_EQ(factory->rooms[0]->calls.last(), QStringLiteral("disconnect"));
    // The first room's reports are stale now.
    Q_EMIT factory->rooms[0]->participantDisconnected(factory->rooms[0]->remotes.first());
    Q_EMIT factory->rooms[0]->recordingChanged(true);
    settle();
    EXPECT_TRUE(names().empty());
}

TEST_F(LiveKitCallMediaSessionConnectTest, DisconnectDeliversNothingAndTheClientsOwnReportIsIgnored) {
    connectReady();
    EXPECT_TRUE(run(session->disconnect()).ok());
    EXPECT_EQ(room().disconnects, 1);
    Q_EMIT room().disconnected(std::nullopt);
    settle();
    // Gives a timer that survived the disconnect time to fire and show itself as an event.
    advance(30s);
    // The list is not cleared in this test, so the check counts on connectReady() leaving it
    // empty.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(session->localVideoSource(), nullptr);
}

} // namespace
