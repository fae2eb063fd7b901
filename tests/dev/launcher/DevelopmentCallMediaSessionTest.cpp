/*
 * Drives a pretend call media session on a virtual clock and checks how joining, becoming ready,
 * drawing frames and disconnecting follow one another. The fixture records the session's events in
 * order, so the tests compare whole event lists. Virtual time alone doesn't finish a video join,
 * because frames are drawn on another thread; the tests therefore move the clock and then wait for
 * the outcome. The last test leaves the fixture aside and checks, through the development
 * environment, which kind of session tabs receive and what they share.
 */
#include "dev/launcher/DevelopmentCallMediaSession.h"
#include "calls/media/LiveKitCallMediaSession.h"

#include "calls/CallPermissionControlling.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/CallVideoHost.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "shell/SessionFactory.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using devlauncher::DevelopmentCallMediaSession;
using testing_support::start;
using testing_support::waitUntil;

namespace {

using Event = CallMediaSessionEvent;

// Each call makes new random ids, so the two ids in one grant differ. The arguments go by
// position, and two of them are both QUuid, so swapping those would still compile. The final time
// is 300 seconds ahead of the system clock; advancing the virtual clock doesn't bring it nearer.
CallJoinCredentials grant() {
    return CallJoinCredentials{QUrl(QStringLiteral("wss://media.invalid")),
                               QStringLiteral("token"),
                               QStringLiteral("room"),
                               QUuid::createUuid(),
                               QUuid::createUuid(),
                               std::nullopt,
                               QDateTime::currentDateTimeUtc().addSecs(300)};
}

QImage shown(const CallVideoHost& host) {
    return host.frame();
}

class DevelopmentCallMediaSessionTest : public ::testing::Test {
protected:
    DevelopmentCallMediaSessionTest() {
        // Installed before any test can call connect, so the list also holds the very first event.
        session.setOnEvent([this](const Event& event) { events.push_back(event); });
    }

    // Moves virtual time and lets the woken coroutines run.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        // The condition holds from the start, so this waits for no particular result. A test that
        // depends on work from another thread has to wait for that result itself.
        waitUntil([] { return true; });
    }

    VirtualClock clock;
    QString title = QStringLiteral("Анна");
    // Declared after the clock and the title because members are built in that order and the
    // session takes the clock in its constructor.
    DevelopmentCallMediaSession session{clock, [this] { return title; }};
    std::vector<Event> events;
};

TEST_F(DevelopmentCallMediaSessionTest,
       VideoCallJoinsAfterTheDelayIsReadyLaterAndDrawsMovingFramesOnBothSides) {
    auto connected = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Video, {}));
    // Stops one millisecond short to show that connect doesn't finish early; the next step lands
    // exactly on the delay.
    advance(DevelopmentCallMediaSession::kJoinDelay - 1ms);
    EXPECT_FALSE(connected->finished);
    advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return connected->finished; }));
    ASSERT_TRUE(connected->ok());
    // Ready is absent here: its own delay only starts to count once the join is done.
    EXPECT_EQ(events, std::vector<Event>{Event::VideoChanged{}});

    ASSERT_TRUE(session.localVideoSource() && session.remoteVideoSource());
    CallVideoHost local;
    CallVideoHost remote;
    session.localVideoSource()->mount(local, true);
    session.remoteVideoSource()->mount(remote, false);
    // Keeps the first picture as a value, so it can be compared with the one shown after the loop.
    const QImage firstLocal = shown(local);
    EXPECT_EQ(firstLocal.size(), DevelopmentCallMediaSession::kFrameSize);
    EXPECT_FALSE(shown(remote).isNull());

    advance(DevelopmentCallMediaSession::kReadyDelay);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events.back().is<Event::Ready>());

    // Frames were already drawn for the join, so only the difference from this count says anything
    // about the loop below.
    const int before = session.framesDrawn();
    for (int frame = 0; frame < 10; ++frame) {
        // Steps a single interval at a time and waits until the loop sleeps again. One jump of ten
        // intervals could wake a sleeper once and yield far fewer frames.
        advance(DevelopmentCallMediaSession::kFrameInterval);
        // The frames are drawn off the main thread; the loop waits for the next one once they are shown.
        ASSERT_TRUE(waitUntil([&] { return clock.sleepers() > 0; }));
    }
    // Ten intervals with two sides give about 20 frames; the bound of 18 leaves room for two that
    // are not counted yet.
    EXPECT_GE(session.framesDrawn() - before, 18) << "both sides draw about once an interval";
    EXPECT_NE(shown(local), firstLocal) << "the picture moves";
    EXPECT_EQ(events.size(), 2u) << "frames come without events";
}

TEST_F(DevelopmentCallMediaSessionTest, AudioCallHasNoVideoAndIsReadyAfterTheDelays) {
    auto connected = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Audio, {}));
    advance(DevelopmentCallMediaSession::kJoinDelay);
    ASSERT_TRUE(waitUntil([&] { return connected->finished; }));
    advance(DevelopmentCallMediaSession::kReadyDelay);
    // The exact list also shows that an audio call never reports VideoChanged.
    EXPECT_EQ(events, std::vector<Event>{Event::Ready{}});
    EXPECT_FALSE(session.localVideoSource());
    EXPECT_FALSE(session.remoteVideoSource());
    EXPECT_EQ(clock.sleepers(), 0u) << "nothing to draw, so nothing keeps waiting";
}

TEST_F(DevelopmentCallMediaSessionTest, DisconnectWhileJoiningCancelsTheConnectAndNothingFollows) {
    auto connected = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Video, {}));
    // No virtual time has passed yet, so the connect is still inside its join delay when the
    // disconnect starts.
    auto left = start(session.disconnect());
    ASSERT_TRUE(waitUntil([&] { return left->finished; }));
    // Runs past both delays, so a timer left over from the cancelled join would have its chance to
    // send an event.
    advance(DevelopmentCallMediaSession::kJoinDelay + DevelopmentCallMediaSession::kReadyDelay);
    ASSERT_TRUE(waitUntil([&] { return connected->finished; }));
    EXPECT_NE(connected->errorAs<CancellationError>(), nullptr);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(clock.sleepers(), 0u);
}

// The first frames are drawn off the main thread after the join: a disconnect meanwhile leaves no
// source, no event and no frame loop behind.
TEST_F(DevelopmentCallMediaSessionTest, DisconnectWhileTheFirstFramesAreDrawnCancelsTheConnect) {
    auto connected = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Video, {}));
    advance(DevelopmentCallMediaSession::kJoinDelay);
    // Guards the scenario: had the connect already finished, the disconnect would end an
    // established call instead of interrupting the first drawing.
    ASSERT_FALSE(connected->finished) << "still waiting for its first frames";
    auto left = start(session.disconnect());
    // Waits for both together, since the test doesn't depend on which of the two coroutines ends
    // first.
    ASSERT_TRUE(waitUntil([&] { return connected->finished && left->finished; }));
    EXPECT_NE(connected->errorAs<CancellationError>(), nullptr);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(session.isConnected());
    EXPECT_FALSE(session.localVideoSource());
    EXPECT_FALSE(session.remoteVideoSource());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(DevelopmentCallMediaSessionTest, CameraTurnedOnAgainComesBackWithItsFrameAlreadyShown) {
    auto connected = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Video, {}));
    advance(DevelopmentCallMediaSession::kJoinDelay);
    ASSERT_TRUE(waitUntil([&] { return connected->finished; }));
    advance(DevelopmentCallMediaSession::kReadyDelay);

    ASSERT_TRUE(testing_support::run(session.setCameraEnabled(false)).ok());
    EXPECT_FALSE(session.localVideoSource());
    ASSERT_TRUE(testing_support::run(session.setCameraEnabled(true)).ok());
    ASSERT_TRUE(session.localVideoSource());
    CallVideoHost local;
    // The clock hasn't moved since the camera was turned on, so the picture checked next can't
    // come from a later turn of the frame loop.
    session.localVideoSource()->mount(local, true);
    EXPECT_EQ(shown(local).size(), DevelopmentCallMediaSession::kFrameSize);
    // In order: the join, ready, camera off, camera on. Both camera switches report the same
    // event, so a listener has to look at the source to tell them apart.
    EXPECT_EQ(events, (std::vector<Event>{Event::VideoChanged{}, Event::Ready{}, Event::VideoChanged{},
                                          Event::VideoChanged{}}));
}

TEST_F(DevelopmentCallMediaSessionTest, GrantItCannotUseFailsWithoutTouchingTheConnection) {
    CallJoinCredentials sameDevices = grant();
    sameDevices.remoteDeviceID = sameDevices.localDeviceID;
    // Each pair is wrong in one way only: a 31-byte key with good credentials, then equal device
    // ids with a good 32-byte key. A failure thus points to one check.
    for (const auto& [credentials, key] :
         {std::pair{grant(), QByteArray(31, 'k')}, std::pair{sameDevices, QByteArray(32, 'k')}}) {
        auto connected = start(session.connect(credentials, key, CallState::Media::Audio, {}));
        // The clock is never advanced, so the refusal has to come before the join delay; otherwise
        // this wait would fail.
        ASSERT_TRUE(waitUntil([&] { return connected->finished; }));
        EXPECT_NE(connected->errorAs<CallTransportFailure>(), nullptr);
    }
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(DevelopmentEnvironmentCallsTest, TabsGetRealOrPretendCallMediaAsAskedPretendDevicesAndOneArbiter) {
    for (const bool pretend : {false, true}) {
        SCOPED_TRACE(pretend ? "pretend call media" : "real call media");
        QTemporaryDir folder;
        VirtualClock clock;
        devlauncher::DevelopmentEnvironment environment(devlauncher::DevelopmentEnvironment::Options{
            .dataFolder = folder.path(), .clock = &clock, .seed = false, .pretendCallMedia = pretend});
        // Two factories built from the same environment's services stand for two tabs.
        const SessionFactory first(environment.services());
        const SessionFactory second(environment.services());

        const auto session = first.makeCallMediaSession({});
        // The cast gives null for any other type, so this line and the next together require
        // exactly one of the two kinds for each setting.
        EXPECT_EQ(dynamic_cast<DevelopmentCallMediaSession*>(session.get()) != nullptr, pretend);
        EXPECT_EQ(dynamic_cast<LiveKitCallMediaSession*>(session.get()) != nullptr, !pretend);
        EXPECT_EQ(first.services().roomClients, second.services().roomClients);
        const CallPermissionState allowed{CallPermissionState::Status::Allowed,
                                          CallPermissionState::Status::Allowed};
        EXPECT_EQ(first.makeCallPermissions()->current(), allowed);
        // Compares addresses: both tabs must use the very same arbiter, not two equal ones.
        EXPECT_EQ(&first.mediaArbiter(), &second.mediaArbiter());
        if (!pretend) {
            // A tab switched to no camera lists none; the others keep theirs.
            environment.tabCameras().setAbsent(QStringLiteral("Анна"), true);
            // The name given here matches the one marked as having no camera, while the earlier
            // session was made without a name and must still list its cameras.
            const auto anna = second.makeCallMediaSession([] { return QStringLiteral("Анна"); });
            EXPECT_TRUE(anna->devices().cameras.isEmpty());
            EXPECT_FALSE(session->devices().cameras.isEmpty());
            // Every tab hears of the microphone or speaker that another one chose.
            const std::shared_ptr<RoomClientFactory> shared = environment.services().roomClients;
            const auto annasRooms =
                environment.tabCameras().roomsFor(shared, [] { return QStringLiteral("Анна"); });
            // Listens on the devices made for this tab, while the signal is emitted on the shared
            // ones. A count of 1 shows that it is passed on, and not twice.
            QSignalSpy chosen(&annasRooms->devices(), &RoomMediaDevices::currentAudioChanged);
            Q_EMIT shared->devices().currentAudioChanged();
            EXPECT_EQ(chosen.count(), 1);
        }
    }
}

} // namespace
