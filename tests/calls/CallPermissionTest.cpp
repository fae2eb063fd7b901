/*
 * Checks which call permissions block audio and video, how the Linux controller derives them from
 * a device inventory, and which settings program it starts. The controller receives its inventory,
 * desktop string, program finder and launcher from outside, so the tests pass fakes and lambdas
 * that record into locals, and those locals have to outlive the controller's use of them. Tables
 * of cases feed the parameterised tests, with the case's name as the test's suffix. One inventory
 * fake answers at once; the other lists nothing until load() and a few turns of the event loop,
 * which lets a test hold requests in the waiting state, stop them or destroy their controller.
 */
#include "MockCallPermissionController.h"

#include "calls/CallDeviceInventory.h"
#include "calls/CallPermissionControlling.h"
#include "calls/LinuxCallPermissionController.h"
#include "calls/SystemCallDeviceInventory.h"
#include "core/SignalWait.h"
#include "support/Coro.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

using testing_support::run;

namespace {

using Status = CallPermissionState::Status;
using Media = CallState::Media;
using Command = LinuxCallPermissionController::SettingsCommand;

// One state and the permissions that must block each kind of call. The lists are compared as
// QLists, so their order counts as well as their content.
struct DeniedCase {
    const char* name;
    CallPermissionState state;
    QList<CallPermission> audio;
    QList<CallPermission> video;
};

class CallPermissionDeniedTest : public ::testing::TestWithParam<DeniedCase> {};

// A state is written microphone first, camera second. Audio depends on the microphone alone and
// video on both, so {Allowed, Denied} gives an empty audio list and {Camera} for video, while
// {Restricted, Allowed} gives {Microphone} for both. Denied and Restricted block; NotDetermined
// does not, since the user can still be asked.
const DeniedCase kDenied[] = {
    {"BothAllowed", {Status::Allowed, Status::Allowed}, {}, {}},
    {"NeverAskedNeverBlocks", {Status::NotDetermined, Status::NotDetermined}, {}, {}},
    {"CameraDeniedBlocksOnlyVideo", {Status::Allowed, Status::Denied}, {}, {CallPermission::Camera}},
    {"CameraRestrictedBlocksOnlyVideo",
     {Status::NotDetermined, Status::Restricted},
     {},
     {CallPermission::Camera}},
    {"MicrophoneRestrictedBlocksBoth",
     {Status::Restricted, Status::Allowed},
     {CallPermission::Microphone},
     {CallPermission::Microphone}},
    {"BothDeniedListsTheMicrophoneFirst",
     {Status::Denied, Status::Denied},
     {CallPermission::Microphone},
     {CallPermission::Microphone, CallPermission::Camera}},
};

TEST_P(CallPermissionDeniedTest, DeniedPermissionsListWhatBlocksEachMedia) {
    EXPECT_EQ(GetParam().state.deniedPermissions(Media::Audio), GetParam().audio);
    EXPECT_EQ(GetParam().state.deniedPermissions(Media::Video), GetParam().video);
}

INSTANTIATE_TEST_SUITE_P(States, CallPermissionDeniedTest, ::testing::ValuesIn(kDenied),
                         [](const ::testing::TestParamInfo<DeniedCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs the names to be unique within the suite, which a new row in
                             // the table has to respect.
                             return std::string(info.param.name);
                         });

TEST(CallPermissionTest, RawValuesAreTheNamesTheOtherSidesUse) {
    // The strings are written out again instead of being taken from a shared constant, so changing
    // the spelling in the function fails here.
    EXPECT_EQ(callPermissionRawValue(CallPermission::Microphone), QStringLiteral("microphone"));
    EXPECT_EQ(callPermissionRawValue(CallPermission::Camera), QStringLiteral("camera"));
}

// Devices as a test lists them; changed between reads to show nothing is cached.
class FakeDeviceInventory final : public CallDeviceInventory {
public:
    // The field is read at the time of the call, so a test can alter mics after handing the
    // inventory to a controller and see the next answer change.
    [[nodiscard]] QList<CallMediaDevice> microphones() const override { return mics; }
    [[nodiscard]] QList<CallMediaDevice> speakers() const override { return {}; }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override { return cams; }
    [[nodiscard]] bool refusesMicrophones() const override { return micsRefused; }
    [[nodiscard]] bool refusesCameras() const override { return camsRefused; }

    QList<CallMediaDevice> mics;
    QList<CallMediaDevice> cams;
    // Set independently of the lists, so a case can have a listed microphone and a refused one at
    // the same time.
    bool micsRefused = false;
    bool camsRefused = false;
};

// The presence cases depend only on whether a list has an entry; these strings are never compared.
const CallMediaDevice kMic{QStringLiteral("alsa_input.usb"), QStringLiteral("USB-микрофон")};
const CallMediaDevice kCam{QStringLiteral("/dev/video0"), QStringLiteral("Веб-камера")};

// The devices a computer has, the state current() must report for them, and what a request for
// each kind of call must answer.
struct PresenceCase {
    const char* name;
    bool microphone;
    bool camera;
    bool microphoneRefused; // the system has one the user may not open
    bool cameraRefused;
    CallPermissionState state;
    // Audio is granted unless the microphone is denied; video needs neither of the two to be
    // denied. With {Allowed, Denied} audio is true and video false, with {Denied, Allowed} both
    // are false.
    bool audioGranted;
    bool videoGranted;
};

class LinuxCallPermissionPresenceTest : public ::testing::TestWithParam<PresenceCase> {};

// A missing device is no refusal: the call goes on without it. Only a device the system keeps from the
// user is denied.
const PresenceCase kPresence[] = {
    {"BothPresent", true, true, false, false, {Status::Allowed, Status::Allowed}, true, true},
    {"NoCameraStillAllowsVideo", true, false, false, false, {Status::Allowed, Status::Allowed}, true, true},
    {"NoMicrophoneStillAllowsBoth",
     false,
     true,
     false,
     false,
     {Status::Allowed, Status::Allowed},
     true,
     true},
    {"NoDevicesAtAll", false, false, false, false, {Status::Allowed, Status::Allowed}, true, true},
    {"CameraNotOpenableRefusesOnlyVideo",
     true,
     false,
     false,
     true,
     {Status::Allowed, Status::Denied},
     true,
     false},
    {"MicrophoneNotOpenableRefusesBoth",
     false,
     true,
     true,
     false,
     {Status::Denied, Status::Allowed},
     false,
     false},
    {"NeitherOpenable", false, false, true, true, {Status::Denied, Status::Denied}, false, false},
    {"AListedDeviceOutweighsAnotherNotOpenable",
     true,
     true,
     true,
     true,
     {Status::Allowed, Status::Allowed},
     true,
     true},
};

TEST_P(LinuxCallPermissionPresenceTest, OnlyADeviceTheSystemKeepsFromTheUserIsDenied) {
    auto devices = std::make_shared<FakeDeviceInventory>();
    if (GetParam().microphone) {
        devices->mics = {kMic};
    }
    if (GetParam().camera) {
        devices->cams = {kCam};
    }
    // Applied whether or not a device was listed above: the last case has both and must still come
    // out as Allowed, because one usable device is enough.
    devices->micsRefused = GetParam().microphoneRefused;
    devices->camsRefused = GetParam().cameraRefused;
    int started = 0;
    // The finder claims that any program is installed and the launcher counts its calls while
    // reporting success. A request that tried to open the settings would therefore get through and
    // leave started above 0.
    LinuxCallPermissionController controller(
        devices, QStringLiteral("GNOME"),
        [](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
        [&](const QString&, const QStringList&) { return ++started > 0; });

    EXPECT_EQ(controller.current(), GetParam().state);
    EXPECT_EQ(run(controller.request(Media::Audio)).value, GetParam().audioGranted);
    EXPECT_EQ(run(controller.request(Media::Video)).value, GetParam().videoGranted);
    EXPECT_EQ(started, 0) << "asking opens nothing";
}

INSTANTIATE_TEST_SUITE_P(Devices, LinuxCallPermissionPresenceTest, ::testing::ValuesIn(kPresence),
                         [](const ::testing::TestParamInfo<PresenceCase>& info) {
                             return std::string(info.param.name);
                         });

// Covers two properties of one controller: current() follows the inventory at each read, and a
// token that is already stopped turns a request into a refusal.
TEST(LinuxCallPermissionTest, CurrentIsReadAfreshAndAStoppedRequestIsRefused) {
    auto devices = std::make_shared<FakeDeviceInventory>();
    devices->micsRefused = true;
    LinuxCallPermissionController controller(
        devices, QString(), [](const QString&) { return QString(); },
        [](const QString&, const QStringList&) { return true; });
    EXPECT_EQ(controller.current().microphone, Status::Denied);
    // micsRefused stays true, so the step from Denied to Allowed comes from the new list entry
    // alone.
    devices->mics = {kMic};
    EXPECT_EQ(controller.current().microphone, Status::Allowed);

    // The microphone is Allowed by now, so the false below can only come from the stop.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(run(controller.request(Media::Audio, stop.get_token())).value, false);
}

// Device nodes in a folder of the test's own; which of them the user may open is the test's to say.
struct NodeCase {
    const char* name;
    // Paths relative to the temporary folder. The files are empty and ordinary; their names and
    // their presence are what the inventory goes by.
    QStringList nodes;
    // The nodes the test declares openable. One that is in nodes but not here exists and is closed
    // to the user.
    QStringList openable;
    // Expected to be true when at least one node of the kind exists and none of them may be
    // opened.
    bool microphonesRefused;
    bool camerasRefused;
};

class SystemCallDeviceNodesTest : public ::testing::TestWithParam<NodeCase> {};

// In ALSA's node names a final c marks capture and a final p playback, so pcmC0D0p and controlC0
// say nothing about microphones. In the last case pcmC0D0c is closed but pcmC0D1c opens, so
// microphones are not refused; video0 is the only camera and closed, so cameras are.
const NodeCase kNodes[] = {
    {"NoNodesRefuseNothing", {}, {}, false, false},
    {"NodesTheUserMayOpen", {"snd/pcmC0D0c", "video0"}, {"snd/pcmC0D0c", "video0"}, false, false},
    {"CaptureAndVideoNodesClosedToTheUser", {"snd/pcmC0D0c", "snd/pcmC1D0c", "video0"}, {}, true, true},
    {"OneOpenableCameraOfTwo", {"video0", "video1"}, {"video1"}, false, false},
    {"AClosedPlaybackNodeIsNoMicrophone", {"snd/pcmC0D0p", "snd/controlC0"}, {}, false, false},
    {"OneCaptureNodeOpenableAmongClosedOnes",
     {"snd/pcmC0D0c", "snd/pcmC0D1c", "video0"},
     {"snd/pcmC0D1c"},
     false,
     true},
};

TEST_P(SystemCallDeviceNodesTest, RefusalIsReadFromNodesThatExistButMayNotBeOpened) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Opening a file for writing does not create its parent folder, so snd has to exist before the
    // loop reaches a node inside it.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("snd")));
    for (const QString& node : GetParam().nodes) {
        QFile file(folder.filePath(node));
        // Opening for writing creates the file, and the QFile closes it at the end of each turn.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Holds full paths, because the inventory passes full paths to the check below.
    QSet<QString> openable;
    for (const QString& node : GetParam().openable) {
        openable.insert(folder.filePath(node));
    }
    // The check is a lookup in the set, not a question to the file system, so the outcome does not
    // depend on the rights of the account that runs the tests.
    const SystemCallDeviceInventory devices(nullptr, folder.path(),
                                            [&](const QString& path) { return openable.contains(path); });
    EXPECT_EQ(devices.refusesMicrophones(), GetParam().microphonesRefused);
    EXPECT_EQ(devices.refusesCameras(), GetParam().camerasRefused);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SystemCallDeviceNodesTest, ::testing::ValuesIn(kNodes),
                         [](const ::testing::TestParamInfo<NodeCase>& info) {
                             return std::string(info.param.name);
                         });

// Lists nothing until its source has loaded, as the desktop's inventory does before the media back
// end has; load() finishes the load on the next turn of the event loop.
class LoadingDeviceInventory final : public CallDeviceInventory {
public:
    // Single shot, so one start() gives one timeout and the timer does not go on firing.
    LoadingDeviceInventory() { m_loaded.setSingleShot(true); }

    [[nodiscard]] QList<CallMediaDevice> microphones() const override {
        return listed ? mics : QList<CallMediaDevice>();
    }
    [[nodiscard]] QList<CallMediaDevice> speakers() const override { return {}; }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        return listed ? cams : QList<CallMediaDevice>();
    }
    // Its cameras exist but are closed to the user, so a video request is refused once listed.
    [[nodiscard]] bool refusesCameras() const override { return listed; }
    [[nodiscard]] bool isListed() const override { return listed; }
    // Counts the wait, then suspends until m_loaded fires or the token is stopped. It does not
    // look at listed first, so a wait begun after the timeout would not be woken by it; the tests
    // start their requests before calling load().
    [[nodiscard]] QCoro::Task<void> whenListed(std::stop_token stop) const override {
        ++waits;
        auto loading = async::waitForSignal(&m_loaded, &QTimer::timeout, std::move(stop));
        co_await std::move(loading);
    }

    // Works in two steps: the first turn sets listed, and only then is the timer started whose
    // timeout wakes the waiters. In the opposite order a resumed request could still find the
    // lists empty. With m_loaded as the context object, the lambda is dropped if the inventory is
    // destroyed first.
    void load() {
        QTimer::singleShot(0, &m_loaded, [this] {
            listed = true;
            m_loaded.start(0);
        });
    }

    QList<CallMediaDevice> mics{kMic};
    // Left empty, so after loading the camera is refused with no listed one to outweigh it, while
    // the microphone is allowed.
    QList<CallMediaDevice> cams;
    bool listed = false;
    // Mutable because whenListed() is const. It lets a test tell how many requests really reached
    // the wait.
    mutable int waits = 0;

private:
    mutable QTimer m_loaded;
};

TEST(LinuxCallPermissionTest, DevicesNotListedYetAreUndeterminedAndARequestAnswersOnceTheyAre) {
    auto devices = std::make_shared<LoadingDeviceInventory>();
    // Held by pointer so that the test can destroy it while its requests are still suspended.
    auto controller = std::make_unique<LinuxCallPermissionController>(
        devices, QString(), [](const QString&) { return QString(); },
        [](const QString&, const QStringList&) { return true; });
    // Not "denied": nothing is known to be missing before the list is read.
    EXPECT_EQ(controller->current(), (CallPermissionState{Status::NotDetermined, Status::NotDetermined}));

    const auto audio = testing_support::start(controller->request(Media::Audio));
    const auto video = testing_support::start(controller->request(Media::Video));
    // Gives the requests a chance to finish too early. Nothing has called load(), so they must
    // still be waiting afterwards.
    QCoreApplication::processEvents();
    EXPECT_FALSE(audio->finished || video->finished) << "a request waits for the list";
    EXPECT_EQ(devices->waits, 2);

    // The controller may go while its requests wait; they answer from the devices all the same.
    controller.reset();
    devices->load();
    // The lists now hold kMic and no camera, and refusesCameras() has become true, so audio is
    // granted and video refused.
    ASSERT_TRUE(testing_support::waitUntil([&] { return audio->finished && video->finished; }));
    EXPECT_EQ(audio->value, true);
    EXPECT_EQ(video->value, false) << "a camera the system refuses once listed";
}

// load() is never called here, so the stop is the only thing that can end the wait.
TEST(LinuxCallPermissionTest, ARequestStoppedWhileTheDevicesLoadIsRefused) {
    auto devices = std::make_shared<LoadingDeviceInventory>();
    LinuxCallPermissionController controller(
        devices, QString(), [](const QString&) { return QString(); },
        [](const QString&, const QStringList&) { return true; });
    std::stop_source stop;
    const auto asked = testing_support::start(controller.request(Media::Audio, stop.get_token()));
    QCoreApplication::processEvents();
    stop.request_stop();
    ASSERT_TRUE(testing_support::waitUntil([&] { return asked->finished; }));
    // A stop during the wait has to come out as an ordinary answer of false, the same as for a
    // token stopped beforehand.
    EXPECT_TRUE(asked->ok());
    EXPECT_EQ(asked->value, false);
}

// A desktop, the programs the finder will report for it, and the command that must be chosen;
// nullopt means that nothing may be started.
struct SettingsCase {
    const char* name;
    CallPermission permission;
    const char* desktop;
    std::vector<const char*> installed;
    std::optional<Command> expected;
};

// Uses the same /usr/bin/ prefix as the finders in the tests, so a match shows that the command
// carries the path the finder returned and not the bare program name.
Command command(const char* program, QStringList arguments) {
    return {QStringLiteral("/usr/bin/") + QString::fromUtf8(program), std::move(arguments)};
}

class LinuxCallPermissionSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// The desktop may be one entry of a colon-separated list, as in ubuntu:GNOME, and both KDE and kde
// get KDE's programs. Preference goes by desktop, not by the order of installed: KDE with
// gnome-control-center listed first still gets systemsettings. For the camera the tables know only
// GNOME's page, which KDE borrows when it is installed, while XFCE with pavucontrol and
// systemsettings gets nothing.
const SettingsCase kSettings[] = {
    {"GnomeMicrophoneOpensSound",
     CallPermission::Microphone,
     "GNOME",
     {"gnome-control-center", "systemsettings", "pavucontrol"},
     command("gnome-control-center", {QStringLiteral("sound")})},
    {"GnomeCameraOpensCamera",
     CallPermission::Camera,
     "ubuntu:GNOME",
     {"gnome-control-center"},
     command("gnome-control-center", {QStringLiteral("camera")})},
    {"KdeMicrophonePrefersItsOwnSettings",
     CallPermission::Microphone,
     "KDE",
     {"gnome-control-center", "systemsettings", "kcmshell5"},
     command("systemsettings", {QStringLiteral("kcm_pulseaudio")})},
    {"KdeWithoutSystemSettingsFallsBackToTheModuleShell",
     CallPermission::Microphone,
     "kde",
     {"kcmshell5"},
     command("kcmshell5", {QStringLiteral("kcm_pulseaudio")})},
    {"KdeCameraUsesTheOnlyCameraSettingsInstalled",
     CallPermission::Camera,
     "KDE",
     {"systemsettings", "gnome-control-center"},
     command("gnome-control-center", {QStringLiteral("camera")})},
    {"OtherDesktopMicrophoneFallsBackToTheMixer",
     CallPermission::Microphone,
     "XFCE",
     {"pavucontrol"},
     command("pavucontrol", {QStringLiteral("--tab=4")})},
    {"OtherDesktopCameraOpensNothing",
     CallPermission::Camera,
     "XFCE",
     {"pavucontrol", "systemsettings"},
     std::nullopt},
    {"NothingInstalledOpensNothing", CallPermission::Microphone, "GNOME", {}, std::nullopt},
};

TEST_P(LinuxCallPermissionSettingsTest, OpensTheDesktopsInstalledSettingsWithFixedArguments) {
    QSet<QString> installed;
    for (const char* program : GetParam().installed) {
        installed.insert(QString::fromUtf8(program));
    }
    // An empty string means not installed, which is what makes the choice move on to the next
    // program.
    const auto find = [&installed](const QString& name) {
        return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
    // The choice is checked by itself first; the controller is then given the same desktop and
    // finder, so a failure only in the second half points to the launching.
    EXPECT_EQ(LinuxCallPermissionController::settingsCommand(GetParam().permission,
                                                             QString::fromUtf8(GetParam().desktop), find),
              GetParam().expected);

    std::vector<Command> started;
    LinuxCallPermissionController controller(std::make_shared<FakeDeviceInventory>(),
                                             QString::fromUtf8(GetParam().desktop), find,
                                             [&](const QString& program, const QStringList& arguments) {
                                                 started.push_back({program, arguments});
                                                 return true;
                                             });
    controller.openSystemSettings(GetParam().permission);
    if (GetParam().expected) {
        // ASSERT rather than EXPECT, since front() on an empty vector would be undefined.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front(), *GetParam().expected);
    } else {
        EXPECT_TRUE(started.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, LinuxCallPermissionSettingsTest, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return std::string(info.param.name);
                         });

// The desktop is the session's variable as it stands, with no variable no desktop: a KDE session
// gets KDE's settings from a controller made without naming the desktop.
TEST(LinuxCallPermissionTest, DefaultDesktopIsTheSessionsCurrentDesktopVariable) {
    const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so this
    // has to be asked separately to restore the right one of the two.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE");
    EXPECT_EQ(LinuxCallPermissionController::currentDesktop(), QStringLiteral("ubuntu:KDE"));
    std::vector<QString> started;
    // The finder reports any program as installed, so the program started shows the first
    // preference for the desktop and not a fallback.
    LinuxCallPermissionController kde(
        std::make_shared<FakeDeviceInventory>(), LinuxCallPermissionController::currentDesktop(),
        [](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
        [&](const QString& program, const QStringList&) {
            started.push_back(program);
            return true;
        });
    kde.openSystemSettings(CallPermission::Microphone);
    EXPECT_EQ(started, std::vector<QString>{QStringLiteral("/usr/bin/systemsettings")});
    qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(LinuxCallPermissionController::currentDesktop(), QString());
    // The environment belongs to the whole process, so later tests would see the change. The
    // checks above are EXPECTs, which do not leave the function on failure, so this is still
    // reached; a variable that was unset at the start is already unset again.
    if (wasSet) {
        qputenv("XDG_CURRENT_DESKTOP", saved);
    }
}

TEST(MockCallPermissionControllerTest, RecordsRequestsAndAnswersFromItsValues) {
    // The first argument is the answer requests will give, the second the state before any
    // request.
    MockCallPermissionController mock(false, {Status::NotDetermined, Status::NotDetermined});
    mock.stateAfterRequest = CallPermissionState{Status::Denied, Status::NotDetermined};
    EXPECT_EQ(run(mock.request(Media::Video)).value, false);
    EXPECT_EQ(mock.requests, QList<Media>{Media::Video});
    // The mock started as NotDetermined, so Denied shows that the request put stateAfterRequest in
    // place.
    EXPECT_EQ(mock.current().microphone, Status::Denied);
    mock.openSystemSettings(CallPermission::Camera);
    EXPECT_EQ(mock.openedSettings, QList<CallPermission>{CallPermission::Camera});
}

} // namespace
