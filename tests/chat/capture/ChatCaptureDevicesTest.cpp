/*
 * Records through the real FFmpeg voice back end and checks the finished files with ffprobe. Suite
 * setup starts a private PulseAudio server, waits for its socket and publishes it through
 * PULSE_SERVER, setting s_ready only when all of that worked. The per-test setup turns a missing
 * server or microphone into a skip. One test drives a whole ChatMediaCapture from start to
 * attachment, another uses the recorder alone up to its time limit. The camera test stands outside
 * the fixture and needs no sound server.
 */
#include "chat/capture/ChatMediaCapture.h"
#include "chat/capture/FFmpegChatVoiceRecording.h"
#include "chat/capture/QtChatCameraDevices.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallPermissionControlling.h"
#include "core/Async.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace device_tests {

// A sound server of the test's own: a sine tone as the default microphone. Qt reads the server from
// the environment when it first looks at audio devices, so this suite runs in an executable of its own.
class ChatCaptureDevicesTest : public ::testing::Test {
protected:
    // An early return leaves s_ready false, so the tests are skipped instead of failing. Whatever
    // was created by then stays in the static pointers for TearDownTestSuite to release.
    static void SetUpTestSuite() {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        s_folder = new QTemporaryDir();
        if (server.isEmpty() || !s_folder->isValid()) {
            return;
        }
        const QString socket = s_folder->filePath(QStringLiteral("native"));
        const QString script = s_folder->filePath(QStringLiteral("default.pa"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                  "load-module module-null-sink\n"
                                  "load-module module-sine-source source_name=tone rate=48000 frequency=440\n"
                                  "set-default-source tone\n")
                       .arg(socket)
                       .toUtf8());
        file.close();
        s_server = new QProcess();
        // HOME and XDG_RUNTIME_DIR point into the temporary folder, and the session bus address is
        // removed, so that the server neither reads nor disturbs the sound setup of the user
        // running the tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), s_folder->path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_folder->path());
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        s_server->setProcessEnvironment(environment);
        // With -n the default script is not loaded, so only the modules written above exist.
        // Without daemonizing, the server stays a direct child that terminate() can reach, and the
        // negative idle time keeps it alive while no client is connected.
        s_server->start(server, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                 QStringLiteral("--use-pid-file=no"), QStringLiteral("-F"), script});
        // A started process is not yet a listening one. The socket appears only once the native
        // protocol module has loaded, so its existence is the sign that clients can connect.
        if (!s_server->waitForStarted(5000) ||
            !testing_support::waitUntil([&] { return QFile::exists(socket); }, 10000)) {
            return;
        }
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        s_ready = true;
    }
    static void TearDownTestSuite() {
        // The server is null when setup returned before creating it. It is stopped before the
        // folder is deleted, because its socket and script lie in there.
        if (s_server) {
            s_server->terminate();
            s_server->waitForFinished(5000);
            delete s_server;
            s_server = nullptr;
        }
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override {
        if (!s_ready) {
            GTEST_SKIP() << "no private sound server could be started (pulseaudio missing): the real voice "
                            "recording is not tried";
        }
        if (QMediaDevices::defaultAudioInput().isNull()) {
            GTEST_SKIP() << "the private sound server offers no microphone to Qt";
        }
    }

    // What ffprobe reports of the file, one "key=value" per line.
    static QString probe(const QString& path) {
        // If ffprobe cannot be started, the output is empty, so the checks on it fail rather than
        // skip. The nw=1 option drops the section wrappers and leaves bare lines such as
        // "codec_name=aac", which the tests look for as substrings.
        QProcess ffprobe;
        ffprobe.start(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name,profile,sample_rate,channels,bit_rate:format=format_name"),
             QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
        ffprobe.waitForFinished(20000);
        return QString::fromUtf8(ffprobe.readAllStandardOutput());
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QProcess* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(ChatCaptureDevicesTest, VoiceMessageIsRecordedAsSmallMonoAacInAnMpeg4File) {
    QTemporaryDir parent;
    VirtualClock clock;
    CallMediaArbiter arbiter(clock);
    ChatMediaCapture::Environment environment;
    // Nothing in this test advances the virtual clock; the recording itself runs on real time.
    environment.clock = &clock;
    environment.arbiter = &arbiter;
    environment.voice = std::make_shared<FFmpegChatVoiceRecording>();
    environment.draftsParent = parent.path();
    // Reports both devices as allowed and grants each request at once, so the start never waits
    // for an answer.
    struct Allowed final : CallPermissionControlling {
        CallPermissionState current() const override {
            return {CallPermissionState::Status::Allowed, CallPermissionState::Status::Allowed};
        }
        QCoro::Task<bool> request(CallState::Media, std::stop_token) override { co_return true; }
        void openSystemSettings(CallPermission) override {}
    };
    environment.permissions = std::make_shared<Allowed>();
    ChatMediaCapture capture(environment);

    testing_support::run(capture.toggleVoice());
    ASSERT_TRUE(capture.isRecordingVoice()) << capture.error().value_or(QString()).toStdString();
    // Real sound needs real time: the private server delivers the tone in bursts, its first after
    // about a second and a half.
    testing_support::waitUntil([] { return false; }, 2500);
    // Stopped from the voice button's handler: Qt's sound back end runs the event loop as it
    // destroys a stream, which must not happen inside that handler.
    auto loopRan = std::make_shared<bool>(false);
    // The flag can only be set by a turn of the event loop. It is posted before the stop begins,
    // so finding it set right after start() returns would mean that a nested loop ran inside the
    // call. The callback shares ownership of the flag because it runs later.
    async::post([loopRan] { *loopRan = true; });
    const auto stopping = testing_support::start(capture.toggleVoice());
    EXPECT_FALSE(*loopRan) << "stopping the recording ran the event loop";
    // From here the loop may run, and the rest of the stop completes on it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return stopping->finished; }));

    ASSERT_EQ(capture.attachments().size(), 1) << capture.error().value_or(QString()).toStdString();
    const ChatPendingAttachment voice = capture.attachments().at(0);
    EXPECT_GE(*voice.durationMilliseconds, 100);
    // The duration also feeds the size bound below: 2500 ms would allow 2000 + 2500 * 6 = 17000
    // bytes, against 10000 bytes of sound at 4 bytes a millisecond.
    EXPECT_LE(*voice.durationMilliseconds, 10'000);
    // About 32 kbit/s (4 bytes a millisecond) and the container's header, never the tens of kilobytes
    // a second a default encoder setting would give.
    EXPECT_LE(voice.size, 2000 + *voice.durationMilliseconds * 6);
    const QString facts = probe(voice.url.toLocalFile());
    EXPECT_TRUE(facts.contains(QStringLiteral("codec_name=aac"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("profile=LC"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("sample_rate=24000"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("channels=1"))) << facts.toStdString();
    // ffprobe names the whole demuxer family, so only the beginning of its list is matched.
    EXPECT_TRUE(facts.contains(QStringLiteral("format_name=mov,mp4,m4a"))) << facts.toStdString();
    capture.discardAll();
}

TEST_F(ChatCaptureDevicesTest, RecorderStoppingAtItsLimitKeepsTheLengthItReached) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("limit.m4a"));
    FFmpegChatVoiceRecording recording;
    std::unique_ptr<ChatVoiceRecorder> recorder = recording.makeRecorder(path);
    ASSERT_TRUE(recorder->record(1s));

    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder->currentTime() >= 1.0; }, 10000));
    // The condition is never true, so this simply lets 300 ms pass. A recorder that went on beyond
    // its limit would show a length above 1.0 afterwards.
    testing_support::waitUntil([] { return false; }, 300);

    EXPECT_DOUBLE_EQ(recorder->currentTime(), 1.0);
    recorder->stop();
    // Stopping after the limit was reached must not change the length, neither resetting it to
    // zero nor adding the time waited.
    EXPECT_DOUBLE_EQ(recorder->currentTime(), 1.0);
    EXPECT_TRUE(probe(path).contains(QStringLiteral("codec_name=aac")));
}

TEST(ChatCameraDevicesTest, MissingCameraIsReportedAsUnavailableDevices) {
    // The expected error can only arise on a machine without a camera, so one that has a camera
    // skips the test.
    if (!QMediaDevices::videoInputs().isEmpty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    QtChatCameraDevices devices;
    try {
        (void)devices.makeSession({120'000ms, 52'428'800});
        // Reached only when makeSession() returns normally. An exception of another type is not
        // caught here and fails the test too.
        ADD_FAILURE() << "a session without a camera was made";
    } catch (const ChatCameraSetupError& error) {
        EXPECT_EQ(error.kind(), ChatCameraSetupError::Kind::DevicesMissing);
    }
}

} // namespace device_tests
