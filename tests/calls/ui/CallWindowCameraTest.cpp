/*
 * Plays one scenario against a scripted room: a video call is answered on a computer without a
 * camera, a camera is then plugged in, and a single press has to switch it on. The fixture puts
 * the real media session between the staged call service and the fake room, so the press travels
 * from the window through the service to the room, whose call log and captures are read back. The
 * test connects the call before it shows the window, and runs posted events before it reads a
 * changed button title.
 */
#include "calls/ui/CallControlBarView.h"
#include "calls/ui/CallRoundButton.h"
#include "calls/ui/CallWindowView.h"

#include "FakeRoomClient.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "core/Uuid.h"

#include "support/Coro.h"
#include "support/MockCallTransport.h"
#include "support/PostedEvents.h"
#include "support/StagedCallService.h"
#include "support/VirtualClock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Control = CallControl::Kind;

QString cameraWords(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The call window over a tab's call service whose media session is the product's, joining a scripted
// room from a computer that lists a microphone and a speaker but no camera.
class CallWindowCameraTest : public ::testing::Test {
protected:
    CallWindowCameraTest() {
        rooms->mediaDevices.inputs = {{QStringLiteral("mic"), QStringLiteral("Microphone")}};
        rooms->mediaDevices.outputs = {{QStringLiteral("speaker"), QStringLiteral("Speaker")}};
        // The hook reads the grant when it runs, not when the fixture is built, so the room's name
        // and both identities match the credentials the transport holds by then.
        rooms->prepare = [this](FakeRoomClient& room) {
            const CallJoinCredentials& grant = staged.transport().acceptedCredentials;
            room.roomName = grant.roomName;
            room.local.identity = canonicalUuid(grant.localDeviceID);
            peerAudio = FakeRoomClient::remotePublication(RoomTrackKind::Audio, RoomTrackSource::Microphone);
            room.remotes = {RoomParticipant{canonicalUuid(grant.remoteDeviceID), {peerAudio}}};
        };
    }

    // The list must not be empty here; answerVideoCall tests for that before its first use.
    [[nodiscard]] FakeRoomClient& room() const { return *rooms->rooms.back(); }
    [[nodiscard]] CallRoundButton* cameraButton() const {
        return view->controlBar()->button(Control::Camera);
    }
    [[nodiscard]] const CallState& state() const { return staged.service().state(); }

    // Answers a ringing video call and brings its media to ready with the room's encryption reports.
    void answerVideoCall() {
        ASSERT_TRUE(staged.stage(StagedCallService::Stage::IncomingRinging, CallState::Media::Video));
        answering = testing_support::start(staged.service().accept());
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return !rooms->rooms.isEmpty() && room().localPublication(RoomTrackSource::Microphone); }));
        ASSERT_TRUE(testing_support::waitUntil([&] { return answering->finished; }));
        // Readiness is waited for only after both directions, the local microphone and the peer's
        // audio, have reported working encryption.
        Q_EMIT room().encryptionStateChanged(*room().localPublication(RoomTrackSource::Microphone),
                                             RoomEncryptionState::Ok);
        Q_EMIT room().encryptionStateChanged(peerAudio, RoomEncryptionState::Ok);
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return state().is<CallState::Connected>() && staged.service().canControlMedia(); }));
    }

    void show() {
        view = std::make_unique<CallWindowView>(&staged.service(), clock);
        view->resize(900, 620);
        view->show();
        testing_support::runPosted();
    }

    VirtualClock clock;
    std::shared_ptr<FakeRoomClientFactory> rooms = std::make_shared<FakeRoomClientFactory>();
    // Uses clock and rooms, so both must stay declared above it: members are built in declaration
    // order.
    StagedCallService staged{clock, cameraWords("Борис"),
                             std::make_unique<LiveKitCallMediaSession>(clock, rooms)};
    RoomPublication peerAudio;
    std::shared_ptr<testing_support::Outcome<void>> answering;
    // Declared last and so destroyed first, while the service it was given still exists.
    std::unique_ptr<CallWindowView> view;
};

// The call could not switch the camera on when it joined: it says the camera is off, so a camera
// plugged in later is switched on by the first press, not the second.
TEST_F(CallWindowCameraTest, ACameraPluggedInDuringAVideoCallJoinedWithoutOneGoesOnWithOnePress) {
    // An ASSERT inside a helper only returns from that helper; this wrapper is what stops the test
    // when the call never connects.
    ASSERT_NO_FATAL_FAILURE(answerVideoCall());
    EXPECT_FALSE(state().isCameraEnabled);
    EXPECT_FALSE(room().calls.contains(QStringLiteral("camera on")));
    show();
    EXPECT_EQ(cameraButton()->title(), cameraWords("Нет камеры"));

    // The list changes before the signal goes out, so a listener that reads it on camerasChanged
    // finds the new camera.
    rooms->mediaDevices.videoInputs = {{QStringLiteral("usb-camera"), QStringLiteral("USB camera")}};
    Q_EMIT rooms->mediaDevices.camerasChanged();
    testing_support::runPosted();
    EXPECT_FALSE(state().isCameraEnabled) << "plugging a camera in does not switch it on";
    EXPECT_EQ(cameraButton()->title(), cameraWords("Включить камеру"));
    ASSERT_TRUE(cameraButton()->isEnabled());

    QTest::mouseClick(cameraButton(), Qt::LeftButton);
    ASSERT_TRUE(testing_support::waitUntil([&] { return state().isCameraEnabled; }));
    // The count covers the whole call, so one entry rules out both an attempt at the join and a
    // second one after the press.
    EXPECT_EQ(room().calls.count(QStringLiteral("camera on")), 1);
    EXPECT_EQ(room().cameraCaptures.last().deviceID, QStringLiteral("usb-camera"));
    EXPECT_NE(staged.service().localVideoSource(), nullptr);
    EXPECT_EQ(cameraButton()->title(), cameraWords("Камера"));
    EXPECT_TRUE(state().isActive());
}

} // namespace
