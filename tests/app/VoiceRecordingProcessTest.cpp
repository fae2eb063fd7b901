/*
 * Runs built programs as child processes with a recording check argument and compares their
 * output, exit status and exit code with a table. One sound server serves the whole suite, while
 * each case gets a temporary folder as its home and runtime directory. A case can also run a lone
 * copy of the program or keep it from opening chosen libraries, which covers the failure texts.
 * The environment must be complete before the start, since a child receives it only then.
 */
#include "support/PrivateSoundServer.h"
#include "support/RefusedLibraries.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavfilter/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
}

#include <string>

namespace {

// Bounds one child run: after 30 s waitForFinished returns false and the test fails instead of
// hanging.
constexpr int kRecordingWatchdogMs = 30000;

struct RecordingCase {
    const char* name;
    const char* program;
    // Run from a copy in a folder of its own, where no module file sits beside it.
    bool copiedAlone;
    // Libraries the process cannot open, separated by ':' (none when empty).
    const char* refusedLibrary;
    // The entire standard output, newline included, since it is compared exactly; its beginning
    // also decides the expected exit code.
    const char* output;
};

// The library names take their major version from the headers this test is built with: a major
// version of 61 would give "libavformat.so.61". Adjacent literals then join into one ':'-separated
// list.
const RecordingCase kRecordings[] = {
    {"Program", VELARIN_EXECUTABLE, false, "", "VOICE_RECORDING_OK\n"},
#ifdef VELARIN_DEV_EXECUTABLE
    {"DevelopmentLauncher", VELARIN_DEV_EXECUTABLE, false, "", "VOICE_RECORDING_OK\n"},
#endif
    // Without its media module, or the encoder's library, the program reports the recording's failure
    // as a user sees it.
    {"ProgramWithoutItsMediaModule", VELARIN_EXECUTABLE, true, "",
     "VOICE_RECORDING_FAILED Камера или микрофон недоступны.\n"},
    {"ProgramWithoutTheEncoder", VELARIN_EXECUTABLE, false,
     "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ":libavfilter.so." AV_STRINGIFY(
         LIBAVFILTER_VERSION_MAJOR),
     "VOICE_RECORDING_FAILED Не удалось начать запись.\n"},
};

class VoiceRecordingProcessTest : public ::testing::TestWithParam<RecordingCase> {
protected:
    static void SetUpTestSuite() { server = new testing_support::PrivateSoundServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static testing_support::PrivateSoundServer* server;
};

testing_support::PrivateSoundServer* VoiceRecordingProcessTest::server = nullptr;

// The built programs record the microphone through their own media module and stop, as the
// voice-message button does, against a sound server of the test's own.
TEST_P(VoiceRecordingProcessTest, RecordsAndStopsWithoutCrashing) {
    const RecordingCase& recording = GetParam();
    // GTEST_SKIP returns from the test body, so nothing below runs without a server.
    if (!server->isReady()) {
        GTEST_SKIP() << "no private sound server could be started (pulseaudio missing)";
    }
    QString program = QString::fromUtf8(recording.program);
    // Declared before the process and so destroyed after it: the folder outlasts the child that
    // uses it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    if (recording.copiedAlone) {
        // QFile::copy does not create missing folders, so the target folder has to exist first.
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("bin")));
        const QString copy = folder.filePath(QStringLiteral("bin/") + QFileInfo(program).fileName());
        ASSERT_TRUE(QFile::copy(program, copy));
        program = copy;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), server->address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("HOME"), folder.path());
    if (*recording.refusedLibrary) {
        testing_support::refuseLibraries(environment, QString::fromLatin1(recording.refusedLibrary),
                                         QStringLiteral(VELARIN_REFUSED_LIBRARIES_SHIM));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--voice-recording-check")});
    ASSERT_TRUE(process.waitForFinished(kRecordingWatchdogMs)) << "the recording never ended";
    const QByteArray output = process.readAllStandardOutput();
    // waitForFinished also succeeds when the child crashes, so a crash shows only here.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
    EXPECT_EQ(output.toStdString(), std::string(recording.output));
    EXPECT_EQ(process.exitCode(), std::string(recording.output).starts_with("VOICE_RECORDING_OK") ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, VoiceRecordingProcessTest, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<RecordingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
