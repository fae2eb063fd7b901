#include "RoomCallFixture.h"

#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/room/ProductRoomClients.h"
#include "core/Async.h"
#include "support/PrivateSoundServer.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <algorithm>

namespace {

using namespace room_test;
using testing_support::waitUntil;

const QString kCapture = QStringLiteral("source-outputs");
const QString kPlayback = QStringLiteral("sink-inputs");

// One server for the whole executable, from before its first case to after its last: Qt connects to
// the server it finds the first time anything asks for audio devices, and keeps to it.
class SoundServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { s_server = std::make_unique<testing_support::PrivateSoundServer>(); }
    void TearDown() override { s_server.reset(); }
    static testing_support::PrivateSoundServer& server() { return *s_server; }

private:
    static inline std::unique_ptr<testing_support::PrivateSoundServer> s_server;
};

[[maybe_unused]] ::testing::Environment* const kSoundServer =
    ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);

// Qt's own client of the server, among the clients it lists.
bool qtClientConnected() {
    const QString qt = QStringLiteral("QtPulseAudio:%1").arg(QCoreApplication::applicationPid());
    return SoundServerEnvironment::server().clientNames().contains(qt);
}

// Runs before any other case of this executable, so nothing has asked Qt for a device yet.
TEST(SoundServerWarmUpTest, TheMediaWarmUpConnectsQtsClientSoTheMainThreadNeverWaitsForTheServer) {
    if (!SoundServerEnvironment::server().isReady()) {
        GTEST_SKIP() << "no private sound server could be started (pulseaudio missing)";
    }
    ASSERT_FALSE(qtClientConnected()) << "nothing has asked for a device yet";
    MediaBackendWarmUp backend([] {
        loadQtMediaBackend();
        return std::shared_ptr<void>();
    });
    backend.wait();
    EXPECT_TRUE(qtClientConnected())
        << "connected during the warm-up, with nothing on the main thread asking, and still connected "
           "once the warm-up's thread has ended";
    // The main thread then reads the server's devices from that connection.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(),
                            [](const QAudioDevice& device) { return device.id() == "tone"; }));
}

// Alice's side takes the machine's sound as velarin-dev does (the private server's tone as her
// microphone); Bob's is synthetic.
class RoomSoundServerTest : public RoomCallFixture {
protected:
    static void SetUpTestSuite() { s_sound = &SoundServerEnvironment::server(); }

    void SetUp() override {
        if (!s_sound->isReady()) {
            GTEST_SKIP() << "no private sound server could be started (pulseaudio missing)";
        }
        if (QMediaDevices::audioInputs().isEmpty()) {
            GTEST_SKIP() << "the private sound server offers no microphone to Qt";
        }
        alice = std::make_unique<Side>();
        alice->device = kAliceDevice;
        alice->peer = kBobDevice;
        auto rooms = makeLoopbackRoomClients(clock, [this](const QUrl& url) { return server.route(url); });
        alice->recorder = std::make_shared<RecordingRoomFactory>(std::move(rooms));
        alice->session = std::make_unique<LiveKitCallMediaSession>(clock, alice->recorder);
        alice->session->setOnEvent(
            [raw = alice.get()](const CallMediaSessionEvent& event) { raw->events.push_back(event); });
        bob = makeSide(kBobDevice, kAliceDevice, 660, 440);
    }

    void TearDown() override {
        for (Side* side : {alice.get(), bob.get()}) {
            if (side) {
                leave(*side);
            }
        }
    }

    static inline testing_support::PrivateSoundServer* s_sound = nullptr;
    std::unique_ptr<Side> alice;
    std::unique_ptr<Side> bob;
};

TEST_F(RoomSoundServerTest, NoCaptureOrPlaybackStreamStaysOpenBetweenCalls) {
    EXPECT_EQ(s_sound->streams(kCapture), QStringList());
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        alice->events.clear();
        bob->events.clear();
        join(*alice, key(char('a' + call)));
        join(*bob, key(char('a' + call)));
        ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
        ASSERT_TRUE(waitUntil([&] { return bob->detector->toneBlocks() >= 50; }, kMediaWaitMs))
            << "Bob hears the private server's tone through Alice's microphone";
        EXPECT_EQ(s_sound->streams(kCapture).size(), 1);
        EXPECT_EQ(s_sound->streams(kPlayback).size(), 1);

        leave(*alice);
        leave(*bob);
        EXPECT_TRUE(waitUntil([&] { return s_sound->streams(kCapture).isEmpty(); }, kMediaWaitMs))
            << s_sound->streams(kCapture).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(waitUntil([&] { return s_sound->streams(kPlayback).isEmpty(); }, kMediaWaitMs))
            << s_sound->streams(kPlayback).join(QLatin1Char('\n')).toStdString();
    }
}

// Qt's sound back end runs the event loop while it destroys an audio stream, and a device switch may
// be asked from inside a widget's handler (a menu's): the switch and the hang-up must not destroy a
// stream on the spot, or what the loop delivers (the menu's own deletion) pulls the handler's object
// from under it.
TEST_F(RoomSoundServerTest, SwitchingMicrophoneAndSpeakerMidCallMovesTheStreamsWithoutRunningTheEventLoop) {
    join(*alice, key('s'), CallState::Media::Audio);
    join(*bob, key('s'), CallState::Media::Audio);
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs));
    ASSERT_TRUE(waitUntil([&] { return bob->detector->toneBlocks() >= 50; }, kMediaWaitMs));
    ASSERT_EQ(s_sound->streamDevices(kCapture), QStringList{QStringLiteral("tone")});
    ASSERT_EQ(s_sound->streamDevices(kPlayback), QStringList{QStringLiteral("null")});

    // Each side both ways, three times over; the second tone is the same note, so Bob keeps hearing it.
    const QString microphones[] = {QStringLiteral("tone2"), QStringLiteral("tone")};
    const QString speakers[] = {QStringLiteral("second"), QStringLiteral("null")};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QString& microphone = microphones[round % 2];
        const QString& speaker = speakers[(round / 2) % 2];
        auto loopRan = std::make_shared<bool>(false);
        async::post([loopRan] { *loopRan = true; });
        alice->session->selectMicrophone(microphone);
        alice->session->selectSpeaker(speaker);
        EXPECT_FALSE(*loopRan) << "the switch ran the event loop";

        EXPECT_TRUE(waitUntil([&] { return s_sound->streamDevices(kCapture) == QStringList{microphone}; },
                              kMediaWaitMs))
            << s_sound->streamDevices(kCapture).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(waitUntil([&] { return s_sound->streamDevices(kPlayback) == QStringList{speaker}; },
                              kMediaWaitMs))
            << s_sound->streamDevices(kPlayback).join(QLatin1Char(' ')).toStdString();
        const int heard = bob->detector->toneBlocks();
        EXPECT_TRUE(waitUntil([&] { return bob->detector->toneBlocks() >= heard + 5; }, kMediaWaitMs))
            << "Bob hears the microphone Alice switched to";
    }

    auto loopRan = std::make_shared<bool>(false);
    async::post([loopRan] { *loopRan = true; });
    auto leaving = testing_support::start(alice->session->disconnect());
    EXPECT_FALSE(*loopRan) << "hanging up ran the event loop before its first wait";
    ASSERT_TRUE(waitUntil([&] { return leaving->finished; }, kMediaWaitMs));
    leave(*bob);
    EXPECT_TRUE(waitUntil([&] { return s_sound->streams(kCapture).isEmpty(); }, kMediaWaitMs))
        << s_sound->streams(kCapture).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return s_sound->streams(kPlayback).isEmpty(); }, kMediaWaitMs))
        << s_sound->streams(kPlayback).join(QLatin1Char('\n')).toStdString();
}

} // namespace
