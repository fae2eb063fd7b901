/*
 * Checks how CallService deals with the devices and the media connection of a call: taking camera
 * and microphone from a recording, reacting to events of the media session, and passing on mute,
 * camera and device choices. The media session and the permissions are mocks, so a test can
 * deliver an event, hold a connect or refuse a request at a chosen moment, while the signalling
 * still runs through the fake service between Alice's and Bob's computers. Most tests first bring
 * a call to a certain phase, then compare the state, the warning and the notices on the bus.
 */
#include "CallServiceScenario.h"

#include "support/Coro.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using devservice::DevelopmentCallService;
using testing_support::start;

namespace {

class CallServiceMediaTest : public CallServiceScenario {
protected:
    // Bob calls Alice, her first computer answers, both sides connected.
    void connectCall(CallState::Media media) {
        // A fatal failure inside the helper ends only the helper, so it is passed on here, and
        // callers wrap connectCall in the same macro.
        ASSERT_NO_FATAL_FAILURE(setUpComputers());
        ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, media, {a2}));
        // The answer is started without waiting for its result, as the call connects through work
        // on both computers that settle lets run.
        answering = start(a1->service->accept());
        // Each side connects on its own news, so one being connected does not yet mean that the
        // other is.
        settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");
    }

    // Kept in the fixture so that a test can start the answer, change something while it is under
    // way and wait for its end later.
    std::shared_ptr<testing_support::Outcome<void>> answering;
};

// --- Camera and microphone held by a chat recording or another call ------------------------------

struct RecordingCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char* name;
    // Whether the chat side gives up its reservation when the bus announces the call.
    bool recordingLetsGo;
};

class CallServiceRecordingTest : public CallServiceMediaTest,
                                 public ::testing::WithParamInterface<RecordingCase> {};

// The call announces itself on the bus first, then waits for the recording in short pauses. Either
// the reservation is released and the call takes over, or the pauses run out and the call fails
// before the service is asked to start it.
TEST_P(CallServiceRecordingTest, CallTakesTheDevicesFromAChatRecordingOnlyWhenItLetsGoWithinFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // The id returned is the key to this hold: releaseChat needs it, and it is compared at the end
    // to show that the same recording still owns the devices.
    const std::optional<QUuid> recording = b->arbiter->reserveForChat();
    ASSERT_TRUE(recording.has_value());
    // The chat side discards its recording on the notice, when it can.
    QObject::connect(&b->bus, &CallNotificationBus::velarinCallMediaWillStart, [&] {
        if (GetParam().recordingLetsGo) {
            b->arbiter->releaseChat(*recording);
        }
    });
    const auto placing = start(
        b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
    // The notice marks the point where the call has begun to wait, so the clock may not move
    // before it.
    settle([&] { return b->mediaWillStart.size() == 1; }, "the recording is told to stop");
    // The call already has its id when the notice goes out, before any request to the service.
    const QUuid callID = b->mediaWillStart.first();
    if (GetParam().recordingLetsGo) {
        settle([&] { return placing->finished; }, "the call is placed");
        settle([&] { return a1->state().is<CallState::IncomingRinging>(); }, "the callee rings");
        // The call still holds the devices, so its end must not be announced yet.
        EXPECT_TRUE(b->mediaDidEnd.isEmpty());
        EXPECT_EQ(b->arbiter->callOwnerID(), callID);
        return;
    }
    // One pause short of the limit: with 100 pauses allowed, 99 have passed and the call must
    // still be waiting.
    clock.advance(CallMediaArbiter::kReleasePause * (CallMediaArbiter::kMaximumReleasePauses - 1));
    EXPECT_FALSE(placing->finished) << "still waiting after 99 pauses";
    clock.advance(CallMediaArbiter::kReleasePause);
    settle([&] { return placing->finished; }, "the wait gives up");
    EXPECT_EQ(b->state().error,
              QStringLiteral("Не удалось освободить камеру или микрофон от записи сообщения."));
    // A call that announced its start also announces its end, under the same id, even though it
    // never got the devices. Whoever stopped for the first notice learns that the call is over.
    EXPECT_EQ(b->mediaDidEnd, QList<QUuid>({callID}));
    EXPECT_EQ(b->arbiter->callOwnerID(), std::nullopt);
    EXPECT_EQ(b->arbiter->chatOwnerID(), recording) << "the recording keeps its hold";
    EXPECT_FALSE(b->service->isUsingMedia());
    // The reservation comes before the start request, so a failed wait leaves nothing to cancel on
    // the service and nobody rings.
    EXPECT_EQ(calls.startedCalls(), 0) << "the service never heard of the call";
}

const RecordingCase kRecordingCases[] = {
    {"RecordingLetsGo", true},
    {"RecordingHoldsOn", false},
};

INSTANTIATE_TEST_SUITE_P(Recordings, CallServiceRecordingTest, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallServiceMediaTest, CallWhileAnotherCallHoldsTheDevicesFailsAtOnceAndPostsNothing) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Random ids stand for a call that this computer's service knows nothing about.
    ASSERT_TRUE(b->arbiter->reserveForCall(QUuid::createUuid(), QUuid::createUuid()));
    // The clock is not moved in this test, so the call can finish only if it does not wait as it
    // would for a recording.
    const auto placing = start(
        b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
    settle([&] { return placing->finished; }, "the call fails");
    EXPECT_EQ(b->state().error, QStringLiteral("Камера или микрофон заняты другим звонком."));
    // No start was announced, so no end may follow either; the two notices come as a pair or not
    // at all.
    EXPECT_TRUE(b->mediaWillStart.isEmpty());
    EXPECT_TRUE(b->mediaDidEnd.isEmpty());
    // The media session was never used by this call, so there is nothing to disconnect.
    EXPECT_EQ(b->media->disconnectionCount, 0);
}

// --- Media session events -------------------------------------------------------------------------

struct FailingEventCase {
    const char* name;
    CallMediaSessionEvent event;
    // The text the state must show afterwards, either the event's own reason or the service's
    // default.
    QString error;
};

class CallServiceFailingEventTest : public CallServiceMediaTest,
                                    public ::testing::WithParamInterface<FailingEventCase> {};

// The failing side ends the call on the service as well, which is how the peer, whose own media
// reported nothing, comes to a terminal state.
TEST_P(CallServiceFailingEventTest, MediaFailureEndsTheCallWithItsTextAndTellsThePeer) {
    ASSERT_NO_FATAL_FAILURE(connectCall(CallState::Media::Audio));
    a1->media->deliverEvent(GetParam().event);
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "the call fails");
    EXPECT_EQ(a1->state().error, GetParam().error);
    settle([&] { return b->state().is<CallState::Terminal>(); }, "the peer learns of the end");
    EXPECT_EQ(a1->mediaDidEnd.size(), 1);
    // The media is disconnected once even when the event itself said that the connection is gone.
    EXPECT_EQ(a1->media->disconnectionCount, 1);

    // The same event again, from a connection that no longer belongs to a call, changes nothing.
    const CallState finished = a1->state();
    a1->media->deliverEvent(GetParam().event);
    a1->media->deliverEvent(CallMediaSessionEvent::Ready{});
    // Gives a late reaction the chance to run before the state is compared; without these turns
    // only an immediate one would be noticed.
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(a1->state(), finished);
    EXPECT_EQ(a1->mediaDidEnd.size(), 1);
}

// A reason that comes with the disconnect is shown word for word; without one the service uses its
// own text.
const FailingEventCase kFailingEventCases[] = {
    {"DisconnectedWithReason", CallMediaSessionEvent::Disconnected{QStringLiteral("Комната закрыта.")},
     QStringLiteral("Комната закрыта.")},
    {"DisconnectedWithoutReason", CallMediaSessionEvent::Disconnected{},
     QStringLiteral("Медиасоединение прервано.")},
    {"EncryptionFailed", CallMediaSessionEvent::EncryptionFailed{},
     QStringLiteral("Проверка E2EE медиапотока не прошла.")},
};

INSTANTIATE_TEST_SUITE_P(Events, CallServiceFailingEventTest, ::testing::ValuesIn(kFailingEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeerLeftCase {
    const char* name;
    // The peer's own end of the call reaches the service within the grace.
    bool peerEndsTheCall;
    CallState::TerminalReason::Kind kind;
    // Empty for an ordinary end, which shows no reason.
    std::optional<QString> error;
};

class CallServicePeerLeftTest : public CallServiceMediaTest,
                                public ::testing::WithParamInterface<PeerLeftCase> {};

// A peer that hangs up leaves the media room before the service brings its end: whoever did not
// hang up sees an ordinary end. A peer that vanished (its program or network died) never brings
// one: the call ends as lost, with the reason shown.
TEST_P(CallServicePeerLeftTest, PeerLeavingTheRoomEndsTheCallAsEndedOnlyWhenTheServiceEndsIt) {
    ASSERT_NO_FATAL_FAILURE(connectCall(CallState::Media::Audio));
    a1->media->deliverEvent(CallMediaSessionEvent::PeerLeft{});
    // Stops one second before the grace runs out, leaving room for the peer's own end to arrive in
    // time.
    clock.advance(CallService::kPeerLeftGrace - 1s);
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(connectedAt(a1->state()).has_value()) << "the service's end is awaited first";
    // In this case the end comes through the service while the grace is still running, so it
    // counts as an ordinary one.
    if (GetParam().peerEndsTheCall) {
        const auto hangingUp = start(b->service->end());
        settle([&] { return hangingUp->finished; }, "the peer hangs up");
        settle([&] { return a1->state().is<CallState::Terminal>(); }, "the call ends");
        // The grace running out later changes nothing.
    }
    // Completes the grace in both cases. When the peer has already hung up, the call is terminal
    // and must keep its kind, its empty error and its single end notice.
    clock.advance(1s);
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "the call ends");
    EXPECT_EQ(terminalKind(a1->state()), GetParam().kind);
    EXPECT_EQ(a1->state().error, GetParam().error);
    EXPECT_EQ(a1->service->signalingWarning(), std::nullopt);
    EXPECT_EQ(a1->mediaDidEnd.size(), 1);
    // Told by the peer or by this side, the service's call is over for both.
    settle([&] { return b->state().is<CallState::Terminal>(); }, "the peer's call ends too");
    // Without an end from the peer, this side has to end the call on the service itself; otherwise
    // the service's call would stay open.
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Ended);
}

// Both rows start with the same event and differ only in whether the peer ends the call in time,
// and that alone decides between Ended and Failed.
const PeerLeftCase kPeerLeftCases[] = {
    {"PeerEndsTheCallWithinTheGrace", true, CallState::TerminalReason::Kind::Ended, std::nullopt},
    {"NoEndFromTheService", false, CallState::TerminalReason::Kind::Failed,
     QStringLiteral("Собеседник отключился.")},
};

INSTANTIATE_TEST_SUITE_P(Ends, CallServicePeerLeftTest, ::testing::ValuesIn(kPeerLeftCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallServiceMediaTest, ReconnectKeepsTheStartTimeWarningsShowAndVideoChangesCount) {
    ASSERT_NO_FATAL_FAILURE(connectCall(CallState::Media::Video));
    // Copied before the connection drops, to be compared with the time carried through the
    // reconnect.
    const QDateTime startedAt = *connectedAt(a1->state());
    a1->media->deliverEvent(CallMediaSessionEvent::Reconnecting{});
    // The phase carries the original start time, so the call's duration goes on counting and does
    // not begin again.
    EXPECT_EQ(a1->state().phase, CallState::Phase(CallState::Reconnecting{startedAt}));
    // Controls are off while the connection is being restored and come back with Reconnected.
    EXPECT_FALSE(a1->service->canControlMedia());
    a1->media->deliverEvent(CallMediaSessionEvent::Reconnected{});
    EXPECT_EQ(connectedAt(a1->state()), startedAt);
    EXPECT_TRUE(a1->service->canControlMedia());

    QSignalSpy video(a1->service.get(), &CallService::videoRevisionChanged);
    a1->media->deliverEvent(CallMediaSessionEvent::VideoChanged{});
    // The revision is a counter that starts at zero for this call; one change takes it to 1 and is
    // signalled once.
    EXPECT_EQ(a1->service->videoRevision(), 1);
    EXPECT_EQ(video.size(), 1);
    // Unlike a disconnect, a warning is only shown, and the call stays active.
    a1->media->deliverEvent(CallMediaSessionEvent::Warning{QStringLiteral("Камера недоступна.")});
    EXPECT_EQ(a1->service->signalingWarning(), QStringLiteral("Камера недоступна."));
    EXPECT_TRUE(a1->state().isActive());
}

TEST_F(CallServiceMediaTest, DeviceChangesReachTheIdleStateAndOtherEventsWithoutACallAreDropped) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Starts from the mock's own list and adds a microphone, so the new catalog differs from the
    // one the service already knows.
    CallDeviceCatalog catalog = b->media->catalog;
    catalog.microphones.append({QStringLiteral("usb-mic"), QStringLiteral("USB")});
    catalog.selectedMicrophoneID = QStringLiteral("usb-mic");
    b->media->deliverEvent(CallMediaSessionEvent::DevicesChanged{catalog});
    // The service keeps the full catalog, while the call state holds the form that reducerValue
    // gives; both have to follow the event.
    EXPECT_EQ(b->service->devices(), catalog);
    EXPECT_EQ(b->state().devices, catalog.reducerValue());

    // Taken after the device change, so that only the events below could make a difference.
    const CallState idle = b->state();
    // During a call these would connect it, end it or show a warning. With no call they must not
    // touch the state.
    for (const CallMediaSessionEvent& event :
         {CallMediaSessionEvent(CallMediaSessionEvent::Ready{}),
          CallMediaSessionEvent(CallMediaSessionEvent::Disconnected{}),
          CallMediaSessionEvent(CallMediaSessionEvent::Warning{QStringLiteral("x")}),
          CallMediaSessionEvent(CallMediaSessionEvent::ServerRecordingDetected{})}) {
        b->media->deliverEvent(event);
    }
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(b->state(), idle);
    EXPECT_EQ(b->service->signalingWarning(), std::nullopt);
}

// Ready may overtake the connect that caused it. The call then connects on the event, and the
// return of the connect must not do it a second time.
TEST_F(CallServiceMediaTest, ReadyBeforeTheConnectReturnsConnectsAtTheServiceStartOnce) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // The mock keeps the connect pending until it is released, which opens the gap in which Ready
    // arrives.
    a1->media->holdConnects = true;
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    answering = start(a1->service->accept());
    settle([&] { return a1->media->heldConnects() == 1; }, "the media connect is under way");
    EXPECT_TRUE(a1->state().is<CallState::Connecting>());
    a1->media->deliverEvent(CallMediaSessionEvent::Ready{});
    ASSERT_TRUE(connectedAt(a1->state()).has_value());
    // The start time is the moment the service recorded the acceptance, not the moment the media
    // became ready, so both sides show the same duration.
    EXPECT_EQ(connectedAt(a1->state()), calls.call(serverCallID())->acceptedAt);
    // Attached after the call has connected, so even one further state change, caused by the
    // connect returning, would be counted.
    QSignalSpy changes(a1->service.get(), &CallService::stateChanged);
    a1->media->releaseHeldConnects();
    settle([&] { return answering->finished; }, "the answer ends");
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(CallServiceMediaTest, ReconnectBeforeTheFirstReadyStillConnectsAtTheServiceStart) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Stops the mock from reporting Ready after the connect, so the answer finishes while the call
    // is still connecting.
    a1->media->automaticallyReady = false;
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    answering = start(a1->service->accept());
    settle([&] { return answering->finished; }, "the answer ends");
    ASSERT_TRUE(a1->state().is<CallState::Connecting>());

    // There is no start time yet that a reconnecting phase could carry, so the call stays in
    // Connecting.
    a1->media->deliverEvent(CallMediaSessionEvent::Reconnecting{});
    EXPECT_TRUE(a1->state().is<CallState::Connecting>());
    // Takes the place of the first Ready, which never came.
    a1->media->deliverEvent(CallMediaSessionEvent::Reconnected{});
    ASSERT_TRUE(connectedAt(a1->state()).has_value()) << "encryption confirmed after the reconnect";
    EXPECT_TRUE(a1->service->canControlMedia());
    // The caller connects a little later, so it is awaited before the two start times are
    // compared.
    settle([&] { return connectedAt(b->state()).has_value(); }, "the caller connects");
    EXPECT_EQ(connectedAt(a1->state()), connectedAt(b->state()));
    EXPECT_EQ(connectedAt(a1->state()), calls.call(serverCallID())->acceptedAt);
}

// --- In-call controls -----------------------------------------------------------------------------

TEST_F(CallServiceMediaTest, MuteTakesEffectOnlyOnceTheMediaConfirmedItAndAFailedMuteOnlyWarns) {
    ASSERT_NO_FATAL_FAILURE(connectCall(CallState::Media::Audio));
    // The toggle finishes after the media session has answered, so the state can be checked
    // straight away.
    ASSERT_TRUE(run(a1->service->toggleMute()).ok());
    EXPECT_TRUE(a1->state().isMuted);
    ASSERT_TRUE(run(a1->service->toggleMute()).ok());
    EXPECT_FALSE(a1->state().isMuted);
    // The media gets the wanted value, not a bare toggle: first mute, then unmute.
    EXPECT_EQ(a1->media->muteRequests, QList<bool>({true, false}));

    a1->media->controlFailure = QStringLiteral("Микрофон недоступен.");
    // The toggle itself still completes normally; the failure shows up only as the warning.
    ASSERT_TRUE(run(a1->service->toggleMute()).ok());
    EXPECT_FALSE(a1->state().isMuted) << "unchanged";
    EXPECT_EQ(a1->service->signalingWarning(), QStringLiteral("Микрофон недоступен."));
    EXPECT_TRUE(a1->state().isActive());
}

TEST_F(CallServiceMediaTest, CameraRefusedStaysOffWithoutAWarningAndTurningItOffAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(connectCall(CallState::Media::Video));
    ASSERT_TRUE(a1->state().isCameraEnabled);
    const auto off = start(a1->service->toggleCamera());
    settle([&] { return off->finished; }, "the camera goes off");
    EXPECT_FALSE(a1->state().isCameraEnabled);
    // The count up to this point, so that the request made by turning the camera on can be told
    // from earlier ones.
    const int asked = int(a1->permissions->requests.size());

    // The system refuses, and the state read afterwards has the microphone allowed and the camera
    // denied.
    a1->permissions->requestResult = false;
    a1->permissions->stateAfterRequest =
        CallPermissionState{CallPermissionState::Status::Allowed, CallPermissionState::Status::Denied};
    const auto on = start(a1->service->toggleCamera());
    settle([&] { return on->finished; }, "the refusal is read");
    EXPECT_FALSE(a1->state().isCameraEnabled);
    EXPECT_EQ(a1->service->permissionState().camera, CallPermissionState::Status::Denied);
    EXPECT_EQ(a1->service->signalingWarning(), std::nullopt);
    // The media session saw the switch off but never a switch on, because a refused permission
    // stops the toggle before it gets there.
    EXPECT_EQ(a1->media->cameraRequests, QList<bool>({false})) << "turning off asked no permission";
    EXPECT_EQ(a1->permissions->requests.size(), asked + 1);
}

TEST_F(CallServiceMediaTest,
       ControlsDoNothingWhileRingingOrConnectingButASpeakerChoiceGoesAheadWhileRinging) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Holds the call in Connecting later on, so that the phase can be tested without a race
    // against the mock's Ready.
    a1->media->holdConnects = true;
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Video, {a2}));
    const auto muting = start(a1->service->toggleMute());
    settle([&] { return muting->finished; }, "the mute ends");
    EXPECT_TRUE(a1->media->muteRequests.isEmpty());

    // Choosing a speaker needs neither camera nor microphone, and it takes effect although the
    // call has not been answered.
    const auto speaker =
        start(a1->service->selectDevice(CallState::DeviceKind::Speaker, QStringLiteral("mock-speaker")));
    settle([&] { return speaker->finished; }, "the speaker is chosen");
    EXPECT_EQ(a1->state().devices.selectedSpeakerID, QStringLiteral("mock-speaker"));

    answering = start(a1->service->accept());
    settle([&] { return a1->media->heldConnects() == 1; }, "the media connect is under way");
    // The whole state is kept, so the comparison below would catch a change in the selected camera
    // as well as in the phase.
    const CallState connecting = a1->state();
    const auto camera = start(a1->service->selectDevice(CallState::DeviceKind::Camera, std::nullopt));
    settle([&] { return camera->finished; }, "the camera choice ends");
    EXPECT_EQ(a1->state(), connecting);

    a1->media->releaseHeldConnects();
    settle([&] { return connectedAt(a1->state()).has_value(); }, "the call connects");
    // The same kind of empty choice that was ignored while connecting is applied now that the call
    // is connected.
    const auto none = start(a1->service->selectDevice(CallState::DeviceKind::Microphone, std::nullopt));
    settle([&] { return none->finished; }, "the microphone choice ends");
    EXPECT_EQ(a1->state().devices.selectedMicrophoneID, std::nullopt);
}

} // namespace
