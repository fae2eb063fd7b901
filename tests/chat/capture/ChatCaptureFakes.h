/*
 * Stands in for the permissions, recorders, camera and video processing below a chat capture, so
 * that a test decides each answer, delay and failure. Public fields set the behaviour, and calls
 * leave paths, limits and counters behind for checking. Recorders, camera sessions and the squarer
 * write real files, so the code above them finds real sizes on disk. Waits hang on gates that the
 * test opens, and the camera session emits its signals from inside the calls instead of from a
 * later event.
 */
#pragma once

#include "calls/CallPermissionControlling.h"
#include "calls/CallVideoFrameSource.h"
#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatCircleProcessing.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "core/Wakeup.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace capture_fakes {

// Truncation lets the same path be written twice: an empty file when a recording starts, the final
// bytes when it ends. A file that cannot be opened is passed over without a report.
inline void writeBytes(const QString& path, qint64 bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray(static_cast<int>(bytes), 'x'));
    }
}

// Camera and microphone answers, each held until the test releases it when `holdRequests` is set.
class GatedPermissions final : public CallPermissionControlling {
public:
    // Independent of `answer`: granting a request does not change the state reported here.
    [[nodiscard]] CallPermissionState current() const override { return state; }
    QCoro::Task<bool> request(CallState::Media media, std::stop_token) override {
        // Noted before the wait, so a test can see that a request has arrived while it is still
        // held.
        requests.append(media);
        if (holdRequests) {
            auto wait = gate.wait({});
            co_await std::move(wait);
        }
        // Read after the wait, so a test may still change the answer while the request is held.
        // The stop token passed in plays no part.
        co_return answer;
    }
    void openSystemSettings(CallPermission) override {}

    CallPermissionState state{CallPermissionState::Status::Allowed, CallPermissionState::Status::Allowed};
    bool answer = true;
    bool holdRequests = false;
    async::Wakeup gate;
    QList<CallState::Media> requests;
};

// A recorder that writes `bytes` into its file on stop and reports `time` as its length.
struct VoiceScript {
    bool starts = true;
    qint64 bytes = 2048;
    // This is 2500.6 ms, so rounding to whole milliseconds gives 2501 where truncation gives 2500.
    double time = 2.5006;
    // When set, makeRecorder() throws a LiveError with this text instead of making a recorder.
    std::optional<QString> makeFailure;
    QStringList paths;
    // Counts only the stops that ended a running recording, over all recorders that share the
    // script.
    int stops = 0;
    std::chrono::seconds maximum{0};
};

class FakeVoiceRecorder final : public ChatVoiceRecorder {
public:
    FakeVoiceRecorder(QString path, std::shared_ptr<VoiceScript> script)
        : m_path(std::move(path))
        , m_script(std::move(script)) {}
    [[nodiscard]] QString path() const override { return m_path; }
    [[nodiscard]] bool record(std::chrono::seconds maximum) override {
        // Stored even when the start is then refused, whereas the file is created only by a start
        // that succeeds.
        m_script->maximum = maximum;
        if (!m_script->starts) {
            return false;
        }
        m_recording = true;
        writeBytes(m_path, 0);
        return true;
    }
    void stop() override {
        // A second stop does nothing: the file is not written again and the count stays right.
        if (m_recording) {
            m_recording = false;
            ++m_script->stops;
            writeBytes(m_path, m_script->bytes);
        }
    }
    // The scripted length, whether the recorder is running, stopped or was never started.
    [[nodiscard]] double currentTime() const override { return m_script->time; }

private:
    QString m_path;
    std::shared_ptr<VoiceScript> m_script;
    bool m_recording = false;
};

class FakeVoiceRecording final : public ChatVoiceRecording {
public:
    std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) override {
        if (script->makeFailure) {
            throw LiveError(*script->makeFailure);
        }
        // Comes after the failure check, so a failed call leaves no path here.
        script->paths.append(path);
        return std::make_unique<FakeVoiceRecorder>(path, script);
    }
    // Shared with the recorders made from it, so the counters can still be read after a recorder
    // is destroyed.
    std::shared_ptr<VoiceScript> script = std::make_shared<VoiceScript>();
};

// A camera session the test drives: its start and stop wait for the test when asked to.
class FakeCameraSession final : public ChatCameraSession {
    Q_OBJECT
public:
    bool holdStart = false;    // startRunning() waits for completeStart()
    bool holdStop = false;     // stopRunning() waits for completeStop()
    bool startsRunning = true; // what the start comes back with
    bool confirmAtOnce = true; // recordingStarted() right after startRecording()
    bool stopEndsStart = true; // stopRunning() lets a held startRunning() return
    qint64 recordedBytes = 4096;
    // A movie copied in as the recording instead of `recordedBytes` filler.
    QString recordedMovie;
    // Handed to recordingFinished, whichever way the recording ends.
    ChatRecordingEnd endOnStop;
    QString recordingPath;
    int stopRecordingCalls = 0;
    int stopRunningCalls = 0;
    // Outlives the session, which goes once it has stopped.
    std::shared_ptr<int> stopCounter;

    QCoro::Task<void> startRunning() override {
        if (holdStart) {
            auto wait = m_startGate.wait({});
            co_await std::move(wait);
        }
        // A start that stopRunning() let go must not bring the session up again: with m_running
        // false and m_stopped true this gives false || (true && false), which is false. A value
        // already set by completeStart(true) is kept.
        m_running = m_running || (startsRunning && !m_stopped);
    }
    QCoro::Task<void> stopRunning() override {
        ++stopRunningCalls;
        m_stopped = true;
        // The running recording is finished first, so recordingFinished goes out while isRunning()
        // still returns true and before a held stop begins to wait.
        if (m_recording) {
            finishRecording();
        }
        m_running = false;
        if (stopEndsStart) {
            m_startGate.notify();
        }
        if (holdStop) {
            auto wait = m_stopGate.wait({});
            co_await std::move(wait);
        }
    }
    [[nodiscard]] bool isRunning() const override { return m_running; }
    void startRecording(const QString& path) override {
        recordingPath = path;
        m_recording = true;
        writeBytes(path, 0);
        // Without confirmAtOnce, isRecording() is already true while the confirmation waits for
        // confirmRecording().
        if (confirmAtOnce) {
            Q_EMIT recordingStarted();
        }
    }
    void stopRecording() override {
        // Counts calls, including those made when nothing is being recorded; only a running
        // recording is finished.
        ++stopRecordingCalls;
        if (stopCounter) {
            ++*stopCounter;
        }
        if (m_recording) {
            finishRecording();
        }
    }
    [[nodiscard]] bool isRecording() const override { return m_recording; }
    CallVideoRenderSource& preview() override { return m_preview; }

    void completeStart(bool running) {
        // Both values are set because the waiting start works out m_running again when it resumes.
        // With false, startsRunning must be false too, or that start would turn the session on
        // after all.
        m_running = running;
        startsRunning = running;
        m_startGate.notify();
    }
    void completeStop() { m_stopGate.notify(); }
    void confirmRecording() { Q_EMIT recordingStarted(); }
    // The output ending by itself, as at one of its limits.
    void endByItself(ChatRecordingEnd end) {
        // Ends the recording without going through stopRecording(), so the stop counters do not
        // move.
        endOnStop = std::move(end);
        finishRecording();
    }

private:
    void finishRecording() {
        // The flag is cleared and the file completed before the signal, so a handler sees
        // isRecording() false and can read the final file.
        m_recording = false;
        if (recordedMovie.isEmpty()) {
            writeBytes(recordingPath, recordedBytes);
        } else {
            // QFile::copy() refuses to overwrite, and startRecording() has already put an empty
            // file at this path.
            QFile::remove(recordingPath);
            QFile::copy(recordedMovie, recordingPath);
        }
        Q_EMIT recordingFinished(recordingPath, endOnStop);
    }

    bool m_running = false;
    bool m_recording = false;
    bool m_stopped = false;
    async::Wakeup m_startGate;
    async::Wakeup m_stopGate;
    CallVideoFrameSource m_preview;
};

class FakeCameraDevices final : public ChatCameraDevices {
public:
    std::unique_ptr<ChatCameraSession> makeSession(const Limits& limits) override {
        // Stored before the failure check, so the limits can be checked even when no session is
        // made.
        limitsSeen = limits;
        if (failure) {
            std::rethrow_exception(failure);
        }
        auto session = std::make_unique<FakeCameraSession>();
        session->stopCounter = stopRecordingCalls;
        // Runs before the caller receives the session, so flags such as holdStart are in place by
        // the first startRunning().
        if (configure) {
            configure(*session);
        }
        // The caller owns the session. The QPointer turns null once it is destroyed, and last()
        // then returns null instead of a dangling pointer.
        sessions.append(session.get());
        return session;
    }
    [[nodiscard]] FakeCameraSession* last() const {
        return sessions.isEmpty() ? nullptr : sessions.last().data();
    }

    std::exception_ptr failure;
    std::function<void(FakeCameraSession&)> configure;
    QList<QPointer<FakeCameraSession>> sessions;
    std::optional<Limits> limitsSeen;
    std::shared_ptr<int> stopRecordingCalls = std::make_shared<int>(0);
};

// Squares by writing `bytes` into the new drafts file.
class FakeSquarer final : public ChatVideoSquaring {
public:
    QCoro::Task<QString> squareVideoForStreaming(QString path, DraftPath draftPath,
                                                 std::stop_token) override {
        sources.append(path);
        // A failing call has already noted its source but has neither asked for a draft path nor
        // written a file.
        if (failure) {
            throw LiveError(*failure);
        }
        const QString out = draftPath();
        writeBytes(out, bytes);
        outputs.append(out);
        co_return out;
    }
    qint64 bytes = 3000;
    std::optional<QString> failure;
    QStringList sources;
    QStringList outputs;
};

class FakeProber final : public ChatMediaProbing {
public:
    QCoro::Task<ChatCircleProbe> probe(QString, std::stop_token) override {
        if (failure) {
            throw LiveError(*failure);
        }
        co_return answer;
    }
    ChatCircleProbe answer{7.25, 1};
    std::optional<QString> failure;
};

} // namespace capture_fakes
