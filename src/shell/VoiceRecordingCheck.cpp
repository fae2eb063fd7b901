/*
 * Makes one short recording into a temporary folder and turns the result into a line on standard
 * output and an exit code. The coroutine reports by string, where empty means success, and the
 * synchronous runner waits for it, so the caller needs no coroutine of its own.
 */
#include "shell/VoiceRecordingCheck.h"

#include "chat/capture/ChatVoiceRecorder.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "shell/MediaModule.h"
#include "shell/OnDemandMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// Long enough for the encoder to write a first packet.
constexpr auto kRecordingLength = 1500ms;

QCoro::Task<QString> recordAndStop(Clock& clock, const QString& path) {
    try {
        const std::shared_ptr<ChatVoiceRecording> recording =
            makeOnDemandVoiceRecording(&installedMediaModule);
        const std::unique_ptr<ChatVoiceRecorder> recorder = recording->makeRecorder(path);
        if (!recorder->record(std::chrono::seconds(60))) {
            co_return QString::fromUtf8("Не удалось начать запись.");
        }
        auto recorded = clock.sleep(kRecordingLength, {});
        co_await std::move(recorded);
        recorder->stop();
    } catch (const std::exception& error) {
        co_return describeError(error);
    }
    // A missing file also has size 0 here, so a recording that left no file fails like an empty
    // one.
    if (QFileInfo(path).size() <= 0) {
        co_return QString::fromUtf8("Запись пуста или превысила лимит 25 МБ.");
    }
    co_return QString();
}

} // namespace

bool isVoiceRecordingCheck(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--voice-recording-check") == 0) {
            return true;
        }
    }
    return false;
}

int runVoiceRecordingCheck() {
    QTemporaryDir folder;
    SystemClock clock;
    // waitFor returns only once the coroutine has ended, so the clock and the temporary path it
    // holds by reference outlive it; the folder and its recording are removed when this function
    // returns.
    const QString failure =
        QCoro::waitFor(recordAndStop(clock, QDir(folder.path()).filePath(QStringLiteral("voice.m4a"))));
    if (!failure.isEmpty()) {
        std::printf("VOICE_RECORDING_FAILED %s\n", failure.toUtf8().constData());
        return 1;
    }
    std::puts("VOICE_RECORDING_OK");
    return 0;
}
