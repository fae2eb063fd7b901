/*
 * Covers the device side of a session: the catalogue it offers, the choice of microphone, speaker
 * and camera, the camera switch during a call, and which local and remote video it hands out. The
 * tests change the fake device lists and emit the change signals themselves, then compare the
 * session's catalogue with what reached the devices and the room. Some run without a room, since
 * choosing devices does not need one. Device changes are found in `events` but not in names(), so
 * names() can be compared exactly even where the catalogue has changed.
 */
#include "MediaSessionFixture.h"

#include "core/Errors.h"

#include <algorithm>

using namespace media_test;
using namespace std::chrono_literals;
using testing_support::run;

namespace {

class LiveKitCallMediaSessionDevicesTest : public MediaSessionFixture {
protected:
    [[nodiscard]] QStringList cameraIDs() const {
        QStringList ids;
        for (const CallMediaDevice& camera : session->devices().cameras) {
            ids.append(camera.id);
        }
        return ids;
    }
    // Searches from the newest event back, so the latest catalogue counts. Nothing is returned
    // both when no catalogue was delivered and when the latest one has no camera selected.
    std::optional<QString> lastCatalogueCamera() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (const auto* changed = it->as<CallMediaSessionEvent::DevicesChanged>()) {
                return changed->catalog.selectedCameraID;
            }
        }
        return std::nullopt;
    }
};

TEST_F(LiveKitCallMediaSessionDevicesTest, CamerasAreSortedByNameIgnoringCaseAndEqualNamesKeepTheirOrder) {
    devices().videoInputs = {{QStringLiteral("z"), QStringLiteral("Zeta")},
                             {QStringLiteral("lower"), QStringLiteral("camera")},
                             {QStringLiteral("upper"), QStringLiteral("Camera")},
                             {QStringLiteral("a"), QStringLiteral("alpha")}};
    session->refreshDevices();
    // The names sort as alpha, camera, Camera, Zeta. Without regard to case the middle two are
    // equal, so "lower" stays ahead of "upper" as it was listed; a case-sensitive or unstable sort
    // could swap them.
    EXPECT_EQ(cameraIDs(), QStringList({QStringLiteral("a"), QStringLiteral("lower"), QStringLiteral("upper"),
                                        QStringLiteral("z")}));
    // No camera has been chosen yet, so the first in sorted order counts as selected, not the
    // first one listed.
    EXPECT_EQ(session->devices().selectedCameraID, QStringLiteral("a"));
}

TEST_F(LiveKitCallMediaSessionDevicesTest, TheCatalogueShowsTheCurrentAudioDevicesOnlyWhenListed) {
    devices().currentInput = QStringLiteral("mic-b");
    devices().currentOutput = QStringLiteral("system-default-sink");
    session->refreshDevices();
    const CallDeviceCatalog catalog = session->devices();
    EXPECT_EQ(catalog.selectedMicrophoneID, QStringLiteral("mic-b"));
    // The current output is not among the listed speakers, so the catalogue shows spk-a in its
    // place instead of an id the window could not find.
    EXPECT_EQ(catalog.selectedSpeakerID, QStringLiteral("spk-a"));
    ASSERT_FALSE(events.empty());
    // The delivered event must carry the same catalogue that devices() returns, so a listener need
    // not ask again.
    EXPECT_EQ(events.back(), CallMediaSessionEvent(CallMediaSessionEvent::DevicesChanged{catalog}));
}

TEST_F(LiveKitCallMediaSessionDevicesTest,
       SelectingAnUnlistedAudioDeviceTakesTheFirstAndMissingOnesFailWithTheirText) {
    session->selectMicrophone(QStringLiteral("mic-unplugged"));
    // The replacement is applied to the devices as well as shown in the catalogue.
    EXPECT_EQ(devices().currentInput, QStringLiteral("mic-a"));
    EXPECT_EQ(session->devices().selectedMicrophoneID, QStringLiteral("mic-a"));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().is<CallMediaSessionEvent::DevicesChanged>());

    devices().inputs.clear();
    devices().outputs.clear();
    try {
        session->selectMicrophone(std::nullopt);
        // Selecting audio devices is not a coroutine, so the error is thrown straight at the
        // caller. Reaching this line means nothing was thrown, which has to fail the test
        // explicitly.
        ADD_FAILURE() << "no microphone";
    } catch (const LiveError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Микрофон недоступен."));
    }
    try {
        // The id was valid before the list was emptied, which shows that the current list decides.
        session->selectSpeaker(QStringLiteral("spk-a"));
        ADD_FAILURE() << "no speaker";
    } catch (const LiveError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Устройство вывода звука недоступно."));
    }
}

struct SwitchCase {
    const char* name;
    QList<CallMediaDevice> cameras;
    // None leaves the session's own default, the first camera by name, as the starting point.
    std::optional<QString> selected;
    // None: fails with the camera text.
    std::optional<QString> expected;
};

class SwitchCameraTest : public LiveKitCallMediaSessionDevicesTest,
                         public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchCameraTest, SwitchingMovesToTheNextCameraByName) {
    devices().videoInputs = GetParam().cameras;
    session->refreshDevices();
    if (GetParam().selected) {
        ASSERT_TRUE(run(session->selectCamera(GetParam().selected)).ok());
    }
    // No room has been joined, so this moves the selection without any track to aim.
    const auto outcome = run(session->switchCamera());
    // With no cameras there is nothing to move to, and the switch must fail instead of quietly
    // succeeding.
    if (!GetParam().expected) {
        ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
        EXPECT_EQ(outcome.errorAs<LiveError>()->description(), QStringLiteral("Камера недоступна."));
        return;
    }
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(session->devices().selectedCameraID, GetParam().expected);
}

// Listed out of order on purpose of the sort: by name they run c1, c2, c3. Switching from c1
// therefore gives c2, and from c3, the last, it wraps round to c1.
const QList<CallMediaDevice> kThreeCameras = {{QStringLiteral("c3"), QStringLiteral("Gamma")},
                                              {QStringLiteral("c1"), QStringLiteral("Alpha")},
                                              {QStringLiteral("c2"), QStringLiteral("Beta")}};

INSTANTIATE_TEST_SUITE_P(Cameras, SwitchCameraTest,
                         ::testing::Values(SwitchCase{"FirstToSecond", kThreeCameras, QStringLiteral("c1"),
                                                      QStringLiteral("c2")},
                                           SwitchCase{"LastWrapsToFirst", kThreeCameras, QStringLiteral("c3"),
                                                      QStringLiteral("c1")},
                                           SwitchCase{"OneCameraStays",
                                                      {{QStringLiteral("only"), QStringLiteral("Only")}},
                                                      std::nullopt,
                                                      QStringLiteral("only")},
                                           SwitchCase{"NoCamera", {}, std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitCallMediaSessionDevicesTest, SelectingACameraInAVideoCallReaimsTheTrack) {
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    // Drops what the join delivered, so the names below come from the selection alone.
    events.clear();
    ASSERT_TRUE(run(session->selectCamera(QStringLiteral("cam-usb"))).ok());
    // The published track is pointed at the new camera in place; it is not switched off and on
    // again.
    EXPECT_EQ(room().calls.last(), QStringLiteral("aim camera"));
    EXPECT_EQ(room().cameraCaptures.last(),
              (RoomCameraCaptureOptions{QStringLiteral("cam-usb"), 1280, 720, 30}));
    EXPECT_EQ(session->devices().selectedCameraID, QStringLiteral("cam-usb"));
    EXPECT_EQ(names(), Names{"videoChanged"});

    // A failure of the client keeps the old choice.
    room().cameraError = QStringLiteral("Камера занята.");
    const auto outcome = run(session->selectCamera(QStringLiteral("cam-front")));
    ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
    EXPECT_EQ(outcome.errorAs<LiveError>()->description(), QStringLiteral("Камера занята."));
    // The fake records the capture options even when it refuses them, so the kept choice is
    // checked in the catalogue and not in the captures. The selection may change only after the
    // client has accepted the camera.
    EXPECT_EQ(session->devices().selectedCameraID, QStringLiteral("cam-usb"));
}

TEST_F(LiveKitCallMediaSessionDevicesTest, ControlsWithoutARoomOrInAnAudioCallDoNothing) {
    // Before any connect there is no room to act on, and the controls must succeed as no-ops
    // instead of failing.
    EXPECT_TRUE(run(session->setMuted(true)).ok());
    EXPECT_TRUE(run(session->setCameraEnabled(true)).ok());
    ASSERT_TRUE(connect(CallState::Media::Audio).ok());
    const QStringList before = room().calls;
    events.clear();
    EXPECT_TRUE(run(session->setCameraEnabled(true)).ok());
    // In an audio call even an explicit request must not publish a camera, so the room's record
    // stays as it was after the join.
    EXPECT_EQ(room().calls, before);
    EXPECT_TRUE(events.empty());
    // Without a camera track a selection is only remembered.
    ASSERT_TRUE(run(session->selectCamera(QStringLiteral("cam-usb"))).ok());
    EXPECT_EQ(room().calls, before);
    EXPECT_EQ(session->devices().selectedCameraID, QStringLiteral("cam-usb"));
}

struct CameraAtJoinCase {
    const char* name;
    CallState::Media media;
    bool cameraListed;
    // Whether the join itself switches the camera on; it must also still be the whole count after
    // a camera has been plugged in.
    bool publishesCamera;
    bool saysCameraOff;
};

class CameraAtJoinTest : public LiveKitCallMediaSessionDevicesTest,
                         public ::testing::WithParamInterface<CameraAtJoinCase> {};

// The call keeps the camera on for a video call; only a join that could not switch it on says so.
TEST_P(CameraAtJoinTest, OnlyAVideoCallJoinedWithoutACameraSaysItsCameraIsOff) {
    if (!GetParam().cameraListed) {
        devices().videoInputs.clear();
    }
    ASSERT_TRUE(connect(GetParam().media).ok());
    EXPECT_EQ(room().calls.contains(QStringLiteral("camera on")), GetParam().publishesCamera);
    const Names said = names();
    // Counted exactly, so a repeated announcement fails as well as a missing one.
    EXPECT_EQ(std::count(said.begin(), said.end(), "cameraOff"), GetParam().saysCameraOff ? 1 : 0);

    // A camera plugged in later is not switched on by itself, and is when asked.
    devices().videoInputs = {{QStringLiteral("cam-new"), QStringLiteral("New camera")}};
    Q_EMIT devices().camerasChanged();
    settle();
    // The count must not move when the camera appears: one from a join that had a camera,
    // otherwise none.
    EXPECT_EQ(room().calls.count(QStringLiteral("camera on")), GetParam().publishesCamera ? 1 : 0);
    if (GetParam().saysCameraOff) {
        ASSERT_TRUE(run(session->setCameraEnabled(true)).ok());
        // The request uses the camera that appeared after the join, so the session must have taken
        // the new list into account.
        EXPECT_EQ(room().cameraCaptures.last().deviceID, QStringLiteral("cam-new"));
        EXPECT_NE(session->localVideoSource(), nullptr);
    }
}

// The audio row has no camera either but stays silent, because a call without video never promised
// one. The first row is the only one that goes on to switch the camera on by request.
INSTANTIATE_TEST_SUITE_P(
    Joins, CameraAtJoinTest,
    ::testing::Values(CameraAtJoinCase{"VideoWithoutACamera", CallState::Media::Video, false, false, true},
                      CameraAtJoinCase{"VideoWithACamera", CallState::Media::Video, true, true, false},
                      CameraAtJoinCase{"AudioWithoutACamera", CallState::Media::Audio, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitCallMediaSessionDevicesTest, CameraOnAndOffPublishesOnTheSelectedCameraAndTellsTheWindow) {
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    ASSERT_NE(session->localVideoSource(), nullptr);
    events.clear();
    ASSERT_TRUE(run(session->setCameraEnabled(false)).ok());
    // With the camera off its publication is gone, so there is nothing left to show locally.
    EXPECT_EQ(session->localVideoSource(), nullptr);
    // Chosen while the camera is off, so it can only be remembered; the capture options checked
    // below show that switching on picks it up.
    ASSERT_TRUE(run(session->selectCamera(QStringLiteral("cam-usb"))).ok());
    ASSERT_TRUE(run(session->setCameraEnabled(true)).ok());
    EXPECT_EQ(room().cameraCaptures.last(),
              (RoomCameraCaptureOptions{QStringLiteral("cam-usb"), 1280, 720, 30}));
    const auto* source = dynamic_cast<const FakeVideoSource*>(session->localVideoSource().get());
    ASSERT_NE(source, nullptr);
    // The fake gives each publication a fresh id, so a source kept from before the camera was
    // switched off would not match here.
    EXPECT_EQ(source->publication, room().localPublication(RoomTrackSource::Camera)->id);
    // One for switching off and one for switching on; the selection made in between adds none, as
    // no picture changed.
    EXPECT_EQ(names(), (Names{"videoChanged", "videoChanged"}));
}

TEST_F(LiveKitCallMediaSessionDevicesTest,
       UnpluggingTheSelectedCameraInAVideoCallMovesToTheFirstAndReaimsIt) {
    CallDeviceState preferred;
    preferred.selectedCameraID = QStringLiteral("cam-usb");
    ASSERT_TRUE(connect(CallState::Media::Video, preferred).ok());
    ASSERT_TRUE(run(session->selectCamera(QStringLiteral("cam-usb"))).ok());
    // Leaves only what the unplugging causes, so the comparison below can cover the whole record.
    room().calls.clear();

    // cam-usb is gone. By name "Back camera" comes before "Front camera", so the session must move
    // to cam-back although cam-front is listed first.
    devices().videoInputs = {{QStringLiteral("cam-front"), QStringLiteral("Front camera")},
                             {QStringLiteral("cam-back"), QStringLiteral("Back camera")}};
    Q_EMIT devices().camerasChanged();
    settle();
    EXPECT_EQ(session->devices().selectedCameraID, QStringLiteral("cam-back"));
    // Aiming is the only call expected: the camera stays published while its device changes.
    EXPECT_EQ(room().calls, QStringList{QStringLiteral("aim camera")});
    EXPECT_EQ(room().cameraCaptures.last().deviceID, QStringLiteral("cam-back"));
}

TEST_F(LiveKitCallMediaSessionDevicesTest, UnpluggingTheSelectedCameraInAnAudioCallOnlyChangesTheCatalogue) {
    ASSERT_TRUE(connect(CallState::Media::Audio).ok());
    room().calls.clear();
    devices().videoInputs = {{QStringLiteral("cam-usb"), QStringLiteral("USB camera")}};
    Q_EMIT devices().camerasChanged();
    settle();
    // The selection still moves to the remaining camera, so that the catalogue never points at one
    // that is gone.
    EXPECT_EQ(lastCatalogueCamera(), QStringLiteral("cam-usb"));
    // An audio call has no camera track, so there is nothing to aim and the room must not be
    // asked.
    EXPECT_TRUE(room().calls.isEmpty());
    EXPECT_TRUE(names().empty());
}

TEST_F(LiveKitCallMediaSessionDevicesTest, AudioDevicesAreFollowedAndTheLastMicrophoneLeavingWarns) {
    ASSERT_TRUE(connect().ok());
    ASSERT_EQ(devices().currentInput, QStringLiteral("mic-a"));
    // The selected microphone goes: the next one is applied.
    devices().inputs.removeFirst();
    Q_EMIT devices().audioDevicesChanged();
    settle();
    // The replacement is made the current input, so the call goes on sending from a device that
    // exists.
    EXPECT_EQ(devices().currentInput, QStringLiteral("mic-b"));
    EXPECT_EQ(session->devices().selectedMicrophoneID, QStringLiteral("mic-b"));
    // Losing one microphone while another is left is no reason for a warning.
    EXPECT_TRUE(names().empty());

    devices().inputs.clear();
    Q_EMIT devices().audioDevicesChanged();
    settle();
    // Only an empty list warns, and it does so once, with the text that selecting a missing
    // microphone fails with.
    EXPECT_EQ(names(), Names{"warning:Микрофон недоступен."});

    // Monitoring goes on after a warning, and ends with the call.
    devices().inputs = {{QStringLiteral("mic-c"), QStringLiteral("Mic C")}};
    Q_EMIT devices().audioDevicesChanged();
    settle();
    EXPECT_EQ(devices().currentInput, QStringLiteral("mic-c"));
    // Ends the monitoring; the signals below would otherwise deliver new catalogues.
    ASSERT_TRUE(run(session->disconnect()).ok());
    events.clear();
    Q_EMIT devices().audioDevicesChanged();
    Q_EMIT devices().camerasChanged();
    settle();
    EXPECT_TRUE(events.empty());
}

TEST_F(LiveKitCallMediaSessionDevicesTest, RemoteVideoIsRenderedOnlyFromThePeersSubscribedEncryptedCamera) {
    // Set before connecting so that the peer's camera is already in the room when the session
    // joins.
    peerCamera = true;
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    const auto* remote = dynamic_cast<const FakeVideoSource*>(session->remoteVideoSource().get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->publication, peerVideo.id);

    // Every update hands out a new source, even for the same track.
    const auto before = session->remoteVideoSource();
    Q_EMIT room().trackSubscribed(room().remotes.first(), peerVideo);
    settle();
    // `before` keeps the old source alive, so a new one cannot land on the same address and a
    // difference in pointers proves a new object.
    EXPECT_NE(session->remoteVideoSource(), before);

    // The room's list is changed before the signal because emitting it does not alter what the
    // fake returns as its participants.
    room().remotes.first().publications.removeLast();
    Q_EMIT room().trackUnpublished(room().remotes.first(), peerVideo);
    settle();
    EXPECT_EQ(session->remoteVideoSource(), nullptr);
    // One for the repeated subscription and one for the removal.
    EXPECT_EQ(names(), (Names{"videoChanged", "videoChanged"}));
}

} // namespace
