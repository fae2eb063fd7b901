/*
 * Checks the wrappers that put off asking the media module for rooms, devices, recorders, cameras
 * and players until they are needed. Each wrapper is given a source, a function that returns the
 * module, and the ones that list devices also take a warm-up whose end makes the lists available.
 * A counting module records how often each part is requested, so the tests can show that making a
 * wrapper costs nothing and that repeated use asks once. The last test uses a source that throws
 * and follows how each part then fails.
 */
#include "shell/OnDemandMedia.h"

#include "calls/CallDeviceInventory.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/media/RoomClient.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "calls/rtc/RtcTypes.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "core/ProgramModule.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using testing_support::run;
using testing_support::waitUntil;

const CallMediaDevice kMicrophone{QStringLiteral("mic-1"), QStringLiteral("Микрофон")};
const CallMediaDevice kCamera{QStringLiteral("cam-1"), QStringLiteral("Камера")};

// Has a microphone and a camera from the start, so an empty list seen through the wrapper means
// that the wrapper has not asked yet.
class ListedDevices final : public RoomMediaDevices {
public:
    QList<CallMediaDevice> audioInputs() const override { return {kMicrophone}; }
    QList<CallMediaDevice> audioOutputs() const override { return {}; }
    std::optional<QString> currentAudioInput() const override { return m_input; }
    std::optional<QString> currentAudioOutput() const override { return std::nullopt; }
    // Remembers the choice, which lets a test see that it travelled through the wrapper to the
    // module's object and back.
    void setCurrentAudioInput(const QString& id) override { m_input = id; }
    void setCurrentAudioOutput(const QString&) override {}
    QList<CallMediaDevice> cameras() const override { return {kCamera}; }

private:
    std::optional<QString> m_input;
};

class ListedInventory final : public CallDeviceInventory {
public:
    QList<CallMediaDevice> microphones() const override { return {kMicrophone}; }
    QList<CallMediaDevice> speakers() const override { return {}; }
    QList<CallMediaDevice> cameras() const override { return {}; }
    // Differs from the false that the wrapper gives before it is listed, so the answer shows which
    // of the two objects gave it.
    bool refusesCameras() const override { return true; }
};

// Record, film and play nothing; only whether they were made is looked at.
class NoRecording final : public ChatVoiceRecording {
public:
    // Null is enough because the tests throw the result away; the same goes for the camera and the
    // player below.
    std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString&) override { return nullptr; }
};
class NoCamera final : public ChatCameraDevices {
public:
    std::unique_ptr<ChatCameraSession> makeSession(const Limits&) override { return nullptr; }
};
class NoPlayers final : public ChatMediaPlayerFactory {
public:
    std::unique_ptr<ChatMediaPlayer> create(const QUrl&) override { return nullptr; }
};

// Counts what is asked of it; its rooms' devices are kept so a test can make them announce.
class CountingModule final : public MediaModule {
public:
    void loadBackend() override {}
    RoomMediaParts makeRoomMedia(std::shared_ptr<MediaBackendWarmUp>) override {
        ++roomMedia;
        auto made = std::make_unique<ListedDevices>();
        // Taken before the ownership moves into the parts. From then on the code under test owns
        // the object, and this pointer is good only as long as the room clients keep it.
        devices = made.get();
        RoomMediaParts parts;
        parts.devices = std::move(made);
        return parts;
    }
    std::unique_ptr<CallDeviceInventory> makeDeviceInventory(std::shared_ptr<MediaBackendWarmUp>) override {
        ++inventories;
        return std::make_unique<ListedInventory>();
    }
    std::unique_ptr<ChatVoiceRecording> makeVoiceRecording() override {
        ++voice;
        return std::make_unique<NoRecording>();
    }
    std::unique_ptr<ChatCameraDevices> makeCameraDevices() override {
        ++camera;
        return std::make_unique<NoCamera>();
    }
    std::unique_ptr<ChatMediaPlayerFactory> makePlayers() override {
        ++players;
        return std::make_unique<NoPlayers>();
    }

    // Each counter rises when the module is asked for that part, not when the part is used
    // afterwards.
    int roomMedia = 0;
    int inventories = 0;
    int voice = 0;
    int camera = 0;
    int players = 0;
    // Null until makeRoomMedia has been called, and not owned.
    RoomMediaDevices* devices = nullptr;
};

class OnDemandMediaTest : public ::testing::Test {
protected:
    // The function refers to the fixture's own module, so whatever is made from it must not
    // outlive the test.
    MediaModuleSource source() {
        return [this]() -> MediaModule& { return module; };
    }

    VirtualClock clock;
    CountingModule module;
    // Making the warm-up does not start it; awaiting ready() does, which lets a test look at the
    // state before and after.
    std::shared_ptr<MediaBackendWarmUp> backend = std::make_shared<MediaBackendWarmUp>();
};

TEST_F(OnDemandMediaTest, RoomDevicesListNothingUntilTheWarmUpHasEndedThenAnnounceAndFollowTheModules) {
    const std::shared_ptr<RoomClientFactory> rooms = makeOnDemandRoomClients(clock, backend, source());
    RoomMediaDevices& devices = rooms->devices();
    // Connected before the warm-up runs, so the announcements made at its end are counted.
    QSignalSpy audio(&devices, &RoomMediaDevices::audioDevicesChanged);
    QSignalSpy cameras(&devices, &RoomMediaDevices::camerasChanged);
    EXPECT_TRUE(devices.audioInputs().isEmpty());
    EXPECT_TRUE(devices.cameras().isEmpty());
    // There is no module object yet to take the choice, so it is not reported back either.
    devices.setCurrentAudioInput(kMicrophone.id);
    EXPECT_EQ(devices.currentAudioInput(), std::nullopt);
    EXPECT_EQ(module.roomMedia, 0) << "making and asking the stand-in asks nothing of the module";
    EXPECT_FALSE(backend->isStarted());

    ASSERT_TRUE(run(backend->ready()).ok());
    // The announcements may come after ready() has completed, so they are waited for. Exactly one
    // of each tells listeners to read again the lists they found empty.
    ASSERT_TRUE(waitUntil([&] { return audio.count() == 1 && cameras.count() == 1; }));
    EXPECT_EQ(module.roomMedia, 1);
    EXPECT_EQ(devices.audioInputs(), QList<CallMediaDevice>{kMicrophone});
    EXPECT_EQ(devices.cameras(), QList<CallMediaDevice>{kCamera});
    devices.setCurrentAudioInput(kMicrophone.id);
    EXPECT_EQ(devices.currentAudioInput(), kMicrophone.id);

    // Emitted by the module's own object, to see the wrapper pass it on: the camera count goes
    // from 1 to 2 while the audio count stays at 1.
    Q_EMIT module.devices->camerasChanged();
    EXPECT_EQ(cameras.count(), 2) << "the module's own announcements come through";
    EXPECT_EQ(audio.count(), 1);
    QSignalSpy chosen(&devices, &RoomMediaDevices::currentAudioChanged);
    Q_EMIT module.devices->currentAudioChanged();
    EXPECT_EQ(chosen.count(), 1);
    // Still one: after all the listing, choosing and announcing, the wrapper has kept the parts it
    // got at the end of the warm-up.
    EXPECT_EQ(module.roomMedia, 1);
}

TEST_F(OnDemandMediaTest, DeviceInventoryIsListedOnlyOnceTheWarmUpHasEndedAndAtOnceWithoutOne) {
    const std::shared_ptr<CallDeviceInventory> waiting = makeOnDemandDeviceInventory(backend, source());
    EXPECT_FALSE(waiting->isListed());
    EXPECT_TRUE(waiting->microphones().isEmpty());
    EXPECT_FALSE(waiting->refusesCameras()) << "nothing listed refuses nothing";
    EXPECT_EQ(module.inventories, 0);

    // Waiting for the list is enough to run the warm-up; the test does not start it separately.
    ASSERT_TRUE(run(waiting->whenListed({})).ok());
    EXPECT_TRUE(waiting->isListed());
    EXPECT_EQ(waiting->microphones(), QList<CallMediaDevice>{kMicrophone});
    EXPECT_TRUE(waiting->refusesCameras());
    // Several questions were answered by one inventory, which is made once and kept.
    EXPECT_EQ(module.inventories, 1);

    // Without a warm-up there is nothing to wait for, so this one is listed at once. It makes its
    // own inventory, which brings the count to 2.
    const std::shared_ptr<CallDeviceInventory> direct = makeOnDemandDeviceInventory(nullptr, source());
    EXPECT_TRUE(direct->isListed());
    EXPECT_EQ(direct->microphones(), QList<CallMediaDevice>{kMicrophone});
    EXPECT_EQ(module.inventories, 2);
}

TEST_F(OnDemandMediaTest, RecordersCamerasAndPlayersAskTheModuleAtTheirFirstUseNotWhenMade) {
    const auto voice = makeOnDemandVoiceRecording(source());
    const auto camera = makeOnDemandCameraDevices(source());
    const auto players = makeOnDemandPlayers(source());
    EXPECT_EQ(module.voice + module.camera + module.players, 0);

    // The second round shows that each wrapper keeps the factory it got from the module: every
    // part is used twice, yet each counter ends at 1.
    for (int use = 0; use < 2; ++use) {
        static_cast<void>(voice->makeRecorder(QStringLiteral("voice.m4a")));
        static_cast<void>(camera->makeSession({}));
        static_cast<void>(players->create(QUrl(QStringLiteral("file:///circle.mp4"))));
    }
    EXPECT_EQ(module.voice, 1);
    EXPECT_EQ(module.camera, 1);
    EXPECT_EQ(module.players, 1);
}

// A module file that cannot be opened: every part fails as its feature does without devices, each
// time it is asked for, and the program goes on.
TEST_F(OnDemandMediaTest, WithoutTheModuleEachPartFailsAsItsFeatureDoesWithoutDevices) {
    // Throws at every call, so a part that asks again fails again instead of finding a module the
    // second time.
    const MediaModuleSource missing = []() -> MediaModule& {
        throw ProgramModuleUnavailable("libvelarin-media.so");
    };
    // Made from the failing source rather than taken from the fixture, so that the warm-up itself
    // meets the missing module.
    const auto warmUp = makeMediaWarmUp(missing);
    ASSERT_TRUE(run(warmUp->ready()).ok()) << "the warm-up ends without its back end";
    const auto inventory = makeOnDemandDeviceInventory(warmUp, missing);
    const auto rooms = makeOnDemandRoomClients(clock, warmUp, missing);
    const auto voice = makeOnDemandVoiceRecording(missing);
    const auto camera = makeOnDemandCameraDevices(missing);
    const auto players = makeOnDemandPlayers(missing);

    // Listed but empty: callers waiting for devices get an answer instead of waiting without end.
    EXPECT_TRUE(inventory->isListed());
    EXPECT_TRUE(inventory->microphones().isEmpty());
    EXPECT_TRUE(inventory->cameras().isEmpty());
    EXPECT_FALSE(inventory->refusesMicrophones());
    EXPECT_TRUE(rooms->devices().audioInputs().isEmpty());
    // Runs the call and returns the description of the error it throws, which is the text the user
    // would be shown. Only VelarinError is caught, so an exception of another kind escapes and
    // fails the test.
    const auto refusedWith = [](const auto& make) -> QString {
        try {
            make();
        } catch (const VelarinError& error) {
            return error.description();
        }
        return {};
    };
    // Twice, because a first failure must not leave a wrapper in a state where its next use
    // behaves differently.
    for (int use = 0; use < 2; ++use) {
        EXPECT_EQ(refusedWith([&] { static_cast<void>(voice->makeRecorder(QStringLiteral("voice.m4a"))); }),
                  QString::fromUtf8("Камера или микрофон недоступны."));
        EXPECT_EQ(refusedWith([&] { static_cast<void>(camera->makeSession({})); }),
                  QString::fromUtf8("Камера или микрофон недоступны."));
        // Rooms report the call engine's own error, not the camera and microphone text of the chat
        // recorders above.
        EXPECT_EQ(refusedWith([&] { static_cast<void>(rooms->makeRoom({})); }),
                  RtcError::message(RtcError::Case::EngineUnavailable));
        // Players do not throw: the caller gets a player that has already failed, so it can treat
        // the file like any other that cannot be played.
        const std::unique_ptr<ChatMediaPlayer> player =
            players->create(QUrl(QStringLiteral("file:///voice.m4a")));
        // Fatal, because the lines below dereference the player.
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(player->itemFailed());
        EXPECT_FALSE(player->isPlaying());
    }
}

} // namespace
