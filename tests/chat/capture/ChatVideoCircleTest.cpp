/*
 * Follows a video circle from the start request through camera start, the output's confirmation,
 * recording, stop, squaring and probing to a pending attachment. Tests break that path at chosen
 * points and check that the state flags, the draft files and the arbiter's reservation all come
 * back to rest. Fake sessions are shaped by `camera->configure`, which has to be set before the
 * start that creates the session. Confirmations and ends arrive later than the call that caused
 * them, so `settle()` comes between an action and the checks on its outcome.
 */
#include "ChatCaptureFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace std::chrono_literals;
using capture_fakes::FakeCameraSession;

namespace circle_tests {

const QString kCallText = QString::fromUtf8("Камера и микрофон используются звонком.");
const QString kLimitsText =
    QString::fromUtf8("Видеокружок должен быть не длиннее 2 минут и не больше 50 МБ.");
const QString kContentText =
    QString::fromUtf8("Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ.");

class ChatVideoCircleTest : public ChatCaptureFixture {
protected:
    // Starts a circle whose output confirms at once; returns its session.
    FakeCameraSession* startRecording() {
        // `run` returns once the camera has started; the switch from preparing to recording needs
        // the output's confirmation, which `settle()` delivers. The returned pointer does not own
        // the session, so it must not be used after the capture lets the session go.
        testing_support::run(capture->startVideoCircle());
        settle();
        EXPECT_TRUE(capture->isRecordingVideo());
        return camera->last();
    }
    [[nodiscard]] bool idle() const {
        // Covers the four flags, the session and the reservation. Attachments, draft files and the
        // error text are left out, since they differ between the ways a circle can end, and tests
        // check them separately.
        return !capture->isRecordingVideo() && !capture->isPreparingVideo() && !capture->isStoppingVideo() &&
               !capture->isProcessingVideo() && capture->captureSession() == nullptr &&
               !arbiter.chatOwnerID().has_value();
    }
};

TEST_F(ChatVideoCircleTest, RecordedCircleIsSquaredCheckedAndAttached) {
    QSignalSpy preparing(capture.get(), &ChatMediaCapture::isPreparingVideoChanged);
    testing_support::run(capture->startVideoCircle());
    FakeCameraSession* session = camera->last();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(capture->captureSession(), session);
    EXPECT_EQ(capture->preview(), &session->preview());
    EXPECT_TRUE(session->isRecording());
    EXPECT_TRUE(session->recordingPath.endsWith(QStringLiteral(".mov")));
    // The limits handed to the camera are 2 × 60 × 1000 = 120,000 ms and 50 × 1024 × 1024 =
    // 52,428,800 bytes.
    EXPECT_EQ(camera->limitsSeen->maximumDuration, 120'000ms);
    EXPECT_EQ(camera->limitsSeen->maximumFileSize, 52'428'800);
    EXPECT_EQ(permissions->requests, QList<CallState::Media>{});
    // The session is recording already, but the capture counts as preparing until the confirmation
    // has been delivered.
    settle();
    EXPECT_FALSE(capture->isPreparingVideo());
    EXPECT_TRUE(capture->isRecordingVideo());
    // One change when preparation begins and one when it ends; a third would mean the flag
    // flickered.
    EXPECT_EQ(preparing.count(), 2);
    advance(3s);
    EXPECT_EQ(capture->recordingSeconds(), 3);
    // Copied now because the session may be gone after the stop.
    const QString recording = session->recordingPath;

    capture->stopVideoCircle();
    settle();

    ASSERT_EQ(capture->attachments().size(), 1);
    const ChatPendingAttachment& circle = capture->attachments().at(0);
    EXPECT_EQ(circle.kind, ChatPendingMediaKind::videoCircle);
    EXPECT_EQ(circle.filename, QStringLiteral("video-circle.mov"));
    EXPECT_EQ(circle.mediaType, QStringLiteral("video/quicktime"));
    EXPECT_EQ(circle.size, 3000);
    // The attached length is the probed 7.25 s, not the 3 s shown by the counter.
    EXPECT_EQ(circle.durationMilliseconds, 7250);
    EXPECT_EQ(circle.url.toLocalFile(), squarer->outputs.at(0));
    // The squarer reads the camera's recording and writes a separate file, and that output is what
    // gets attached.
    EXPECT_EQ(squarer->sources, QStringList{recording});
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(modeOf(circle.url.toLocalFile()), 0600u);
    // A single file remains, so the unsquared recording was deleted once its squared copy existed.
    EXPECT_EQ(draftFiles(), QStringList{QFileInfo(circle.url.toLocalFile()).fileName()});
    EXPECT_TRUE(idle());
    EXPECT_EQ(capture->recordingSeconds(), 0);
    EXPECT_FALSE(capture->error().has_value());
}

TEST_F(ChatVideoCircleTest, UndeterminedAccessAsksForTheCameraThenTheMicrophone) {
    permissions->state = {CallPermissionState::Status::NotDetermined,
                          CallPermissionState::Status::NotDetermined};
    startRecording();
    // Order matters in this comparison: camera first, then microphone. The extra parentheses keep
    // the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(permissions->requests,
              (QList<CallState::Media>{CallState::Media::Video, CallState::Media::Audio}));
    capture->discardAll();
    settle();
}

TEST_F(ChatVideoCircleTest, CounterStopsTheOutputAtTwoMinutesAndTheCircleIsKept) {
    startRecording();
    // At 119 s nothing is stopped. The tick at 120 s asks the output to stop once, and it ends as
    // a normal finish, so the recording is attached rather than thrown away.
    advance(119s);
    EXPECT_EQ(*camera->stopRecordingCalls, 0);
    advance(1s);
    EXPECT_EQ(*camera->stopRecordingCalls, 1);
    EXPECT_EQ(capture->attachments().size(), 1);
}

TEST_F(ChatVideoCircleTest, CounterStopsAGrowingFileBeforeFiftyMebibytes) {
    FakeCameraSession* session = startRecording();
    // 52,428,800 − 2,097,152 = 50,331,648 bytes, or 48 MiB. The next one-second tick must already
    // stop the output at this size, which leaves 2 MiB for data still being written before the
    // limit is passed.
    capture_fakes::writeBytes(session->recordingPath, 52'428'800 - 2 * 1024 * 1024);
    advance(1s);
    EXPECT_EQ(*camera->stopRecordingCalls, 1);
}

TEST_F(ChatVideoCircleTest, WatchdogCancelsAStartTheOutputNeverConfirms) {
    camera->configure = [](FakeCameraSession& session) { session.confirmAtOnce = false; };
    testing_support::run(capture->startVideoCircle());
    // The watchdog may destroy the session along with the failed start; `QPointer` then turns null
    // instead of dangling.
    const QPointer<FakeCameraSession> session = camera->last();
    // The watchdog fires 5 s after the start: still preparing at 4 s, cancelled at 5 s.
    advance(4s);
    EXPECT_TRUE(capture->isPreparingVideo());

    advance(1s);

    EXPECT_EQ(capture->error(), QString::fromUtf8("Камера не начала запись. Попробуйте ещё раз."));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(draftFiles().isEmpty());
    EXPECT_TRUE(capture->attachments().isEmpty());
    // A confirmation from the output thrown away changes nothing.
    if (session) {
        session->confirmRecording();
    }
    settle();
    EXPECT_FALSE(capture->isRecordingVideo());
}

TEST_F(ChatVideoCircleTest, ConfirmationInTimeEndsTheWatchdog) {
    camera->configure = [](FakeCameraSession& session) { session.confirmAtOnce = false; };
    testing_support::run(capture->startVideoCircle());
    advance(4s);
    camera->last()->confirmRecording();
    settle();
    // Runs well past the 5 s mark, so a watchdog left armed would cancel the circle here. The
    // counter starts from the confirmation, which is why it reads 10 and not 14.
    advance(10s);
    EXPECT_TRUE(capture->isRecordingVideo());
    EXPECT_FALSE(capture->error().has_value());
    EXPECT_EQ(capture->recordingSeconds(), 10);
    capture->discardAll();
    settle();
}

TEST_F(ChatVideoCircleTest, CancelWhileTheCameraStartsIsACancellationWithoutText) {
    camera->configure = [](FakeCameraSession& session) { session.holdStart = true; };
    // The held camera keeps this start suspended, so it is left open and the cancel can arrive in
    // the middle of it.
    auto start = testing_support::start(capture->startVideoCircle());
    settle();
    ASSERT_TRUE(capture->isPreparingVideo());
    // The preview is offered while the camera is still starting, before there is a recording.
    ASSERT_NE(capture->preview(), nullptr);

    capture->cancelVideoCircle();
    // Cancelling must also release the suspended start; otherwise its coroutine would hang on a
    // camera nobody wants any more.
    ASSERT_TRUE(testing_support::waitUntil([&] { return start->finished; }));
    settle();

    EXPECT_FALSE(capture->error().has_value());
    EXPECT_TRUE(idle());
    EXPECT_TRUE(draftFiles().isEmpty());
}

TEST_F(ChatVideoCircleTest, CameraThatDoesNotRunFailsTheStart) {
    // Here the camera does answer, but is not running. That fails the start at once with its own
    // text, without waiting for the watchdog.
    camera->configure = [](FakeCameraSession& session) { session.startsRunning = false; };
    testing_support::run(capture->startVideoCircle());
    settle();
    EXPECT_EQ(capture->error(), QString::fromUtf8("Камера не успела подготовиться к записи."));
    EXPECT_TRUE(idle());
}

TEST_F(ChatVideoCircleTest, RefusedSecondStartLeavesTheRunningCircleAlone) {
    FakeCameraSession* session = startRecording();
    const auto owner = arbiter.chatOwnerID();

    testing_support::run(capture->startVideoCircle());

    // A circle in progress refuses another with the same text as a full attachment list.
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    EXPECT_TRUE(capture->isRecordingVideo());
    EXPECT_EQ(capture->captureSession(), session);
    // The refused start must not clean up state it did not create: session and reservation still
    // belong to the first circle, which can then be stopped and attached as usual.
    EXPECT_EQ(arbiter.chatOwnerID(), owner);
    capture->stopVideoCircle();
    settle();
    EXPECT_EQ(capture->attachments().size(), 1);
}

TEST_F(ChatVideoCircleTest, StartWhileAVoiceRecordingRunsKeepsTheVoiceReservation) {
    testing_support::run(capture->toggleVoice());
    const auto owner = arbiter.chatOwnerID();

    testing_support::run(capture->startVideoCircle());

    // The arbiter is held by the voice recording, not by a call, yet the refusal uses the same
    // text.
    EXPECT_EQ(capture->error(), kCallText);
    EXPECT_TRUE(camera->sessions.isEmpty());
    EXPECT_TRUE(capture->isRecordingVoice());
    EXPECT_EQ(arbiter.chatOwnerID(), owner);
    // This toggle finishes the voice message, showing that the refused circle left it usable.
    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->attachments().size(), 1);
}

TEST_F(ChatVideoCircleTest, LateStartOfAnOldSessionLeavesANewerCircleAlone) {
    camera->configure = [](FakeCameraSession& session) { session.holdStart = true; };
    auto first = testing_support::start(capture->startVideoCircle());
    settle();
    QPointer<FakeCameraSession> old = camera->last();
    // The old camera answers only after the newer circle runs.
    old->stopEndsStart = false;
    capture->cancelVideoCircle();
    settle();
    // The capture has finished with the old session while the old start is still suspended. Both
    // conditions are needed for the late answer below to meet a newer circle.
    ASSERT_FALSE(first->finished);
    ASSERT_FALSE(capture->isStoppingVideo());

    // Sessions made from here on start normally; the old one keeps its held start.
    camera->configure = {};
    FakeCameraSession* newer = startRecording();
    ASSERT_NE(newer, old.data());
    ASSERT_TRUE(old);
    // The old start resumes with success. It has to notice that its session is no longer the
    // current one and end quietly, or it would take over or tear down the newer circle and its
    // reservation.
    old->completeStart(true);
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    settle();

    EXPECT_TRUE(capture->isRecordingVideo());
    EXPECT_EQ(capture->captureSession(), newer);
    EXPECT_TRUE(arbiter.chatOwnerID().has_value());
    EXPECT_FALSE(capture->error().has_value());
    capture->discardAll();
    settle();
}

TEST_F(ChatVideoCircleTest, RefusedStartRightAfterACancelKeepsTheCircleThrownAway) {
    startRecording();
    capture->cancelVideoCircle();
    // Pressed again before the cancelled recording has reported its end.
    testing_support::run(capture->startVideoCircle());
    settle();

    // The refused start must leave the mark that the cancelled recording is to be thrown away. If
    // it reset that mark, the recording's late end would look like a normal finish and be squared
    // and attached.
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_TRUE(squarer->sources.isEmpty());
    EXPECT_TRUE(draftFiles().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(ChatVideoCircleTest, StartIsRefusedUntilTheStoppingSessionHasStopped) {
    FakeCameraSession* session = startRecording();
    // Keeps the session in its stopping state until `completeStop()`, as a slow camera would.
    session->holdStop = true;
    capture->cancelVideoCircle();
    settle();
    EXPECT_TRUE(capture->isStoppingVideo());
    EXPECT_EQ(capture->captureSession(), session);
    // The reservation outlasts the cancel because the camera is still in use; giving it back now
    // would let a call claim a busy device.
    EXPECT_TRUE(arbiter.chatOwnerID().has_value());
    // Refused while the old session still stops.
    testing_support::run(capture->startVideoCircle());
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);

    session->completeStop();
    settle();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(draftFiles().isEmpty());
}

TEST_F(ChatVideoCircleTest, DiscardWhileRecordingThrowsTheRecordingAway) {
    startRecording();
    capture->discardAll();
    settle();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_TRUE(draftFiles().isEmpty());
    // A discarded recording is dropped before squaring, so the squarer sees no source.
    EXPECT_TRUE(squarer->sources.isEmpty());
    EXPECT_FALSE(capture->error().has_value());
}

TEST_F(ChatVideoCircleTest, StopWhilePreparingDoesNothing) {
    camera->configure = [](FakeCameraSession& session) { session.confirmAtOnce = false; };
    testing_support::run(capture->startVideoCircle());
    // A stop applies to a confirmed recording. During preparation it is ignored and the start goes
    // on waiting for its confirmation.
    capture->stopVideoCircle();
    settle();
    EXPECT_TRUE(capture->isPreparingVideo());
    EXPECT_EQ(*camera->stopRecordingCalls, 0);
    capture->discardAll();
    settle();
}

// Start failures before recording: the text, nothing left, the devices free.
struct StartFailureCase {
    const char* name;
    CallPermissionState::Status cameraAccess;
    CallPermissionState::Status microphoneAccess;
    // Builds the exception the fake camera fails with; empty for rows that are refused over
    // access.
    std::function<std::exception_ptr()> setupFailure;
    const char* text;
    // Whether the preparing flag changed before the failure: false when access is refused, true
    // when the camera setup fails.
    bool prepared;
};

class ChatCircleStartFailureTest : public ChatVideoCircleTest,
                                   public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ChatCircleStartFailureTest, ShowsItsTextAndLeavesNothingBehind) {
    // The permission state takes the microphone first and the camera second, the reverse of the
    // order in the row.
    permissions->state = {GetParam().microphoneAccess, GetParam().cameraAccess};
    // Calling an empty `std::function` throws `std::bad_function_call`, so access rows must skip
    // this.
    if (GetParam().setupFailure) {
        camera->failure = GetParam().setupFailure();
    }
    QSignalSpy preparing(capture.get(), &ChatMediaCapture::isPreparingVideoChanged);

    testing_support::run(capture->startVideoCircle());
    settle();

    EXPECT_EQ(capture->error(), QString::fromUtf8(GetParam().text));
    EXPECT_TRUE(idle());
    EXPECT_EQ(preparing.count() > 0, GetParam().prepared);
    EXPECT_TRUE(draftFiles().isEmpty());
}

using Status = CallPermissionState::Status;
// One text names both devices, whichever of them was refused.
const char* const kAccessText = "Разрешите Velarin доступ к камере и микрофону в Системных настройках.";
// Setup errors are turned into fixed texts by their kind, while the message of a `LiveError` is
// shown unchanged.
const StartFailureCase kStartFailures[] = {
    {"CameraDenied", Status::Denied, Status::Allowed, {}, kAccessText, false},
    {"MicrophoneDenied", Status::Allowed, Status::Denied, {}, kAccessText, false},
    {"MicrophoneRestricted", Status::Allowed, Status::Restricted, {}, kAccessText, false},
    {"DevicesMissing", Status::Allowed, Status::Allowed,
     [] { return std::make_exception_ptr(ChatCameraSetupError(ChatCameraSetupError::Kind::DevicesMissing)); },
     "Камера или микрофон недоступны.", true},
    {"CannotConfigure", Status::Allowed, Status::Allowed,
     [] {
         return std::make_exception_ptr(ChatCameraSetupError(ChatCameraSetupError::Kind::CannotConfigure));
     },
     "Не удалось подготовить запись видеокружка.", true},
    {"InputFails", Status::Allowed, Status::Allowed,
     [] { return std::make_exception_ptr(LiveError(QStringLiteral("Device busy"))); }, "Device busy", true},
};

// The row's name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Starts, ChatCircleStartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatVideoCircleTest, CallHoldingTheDevicesRefusesTheStart) {
    ASSERT_TRUE(arbiter.reserveForCall(QUuid::createUuid(), QUuid::createUuid()));
    testing_support::run(capture->startVideoCircle());
    EXPECT_EQ(capture->error(), kCallText);
    // The refusal comes before a camera session is created.
    EXPECT_TRUE(camera->sessions.isEmpty());
}

// The finished recording and the squared file against the limits.
struct FinishCase {
    const char* name;
    // Size of the camera's file, checked before squaring; `squaredBytes` is the size of the
    // squarer's output, checked afterwards.
    qint64 recordedBytes = 4096;
    // A text and a flag telling whether the recording is still usable. `Disk full` with false
    // fails the circle; `Limit reached` with true is attached as if the user had stopped it.
    ChatRecordingEnd end;
    // What the prober reports for length and sound, independent of how long the fake camera ran.
    double seconds = 7.25;
    int audioTracks = 1;
    qint64 squaredBytes = 3000;
    std::optional<QString> squareFailure;
    std::optional<QString> probeFailure;
    std::optional<int> duration; // attached with this length, or failed with `text`
    const char* text = "";
};

class ChatCircleFinishTest : public ChatVideoCircleTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(ChatCircleFinishTest, AttachesOnlyWhatPassesAndLeavesNoHalfMadeFile) {
    const FinishCase& row = GetParam();
    // The reference stays valid because the parameter outlives the test body.
    camera->configure = [&row](FakeCameraSession& session) {
        session.recordedBytes = row.recordedBytes;
        session.endOnStop = row.end;
    };
    prober->answer = {row.seconds, row.audioTracks};
    prober->failure = row.probeFailure;
    squarer->bytes = row.squaredBytes;
    squarer->failure = row.squareFailure;

    startRecording();
    capture->stopVideoCircle();
    settle();

    EXPECT_FALSE(capture->isProcessingVideo());
    EXPECT_TRUE(idle());
    if (row.duration) {
        ASSERT_EQ(capture->attachments().size(), 1);
        EXPECT_EQ(capture->attachments().at(0).durationMilliseconds, *row.duration);
        // The attachment carries the squared file's size, not that of the recording.
        EXPECT_EQ(capture->attachments().at(0).size, row.squaredBytes);
        EXPECT_EQ(draftFiles().size(), 1);
        EXPECT_FALSE(capture->error().has_value());
    } else {
        EXPECT_TRUE(capture->attachments().isEmpty());
        EXPECT_EQ(capture->error(), QString::fromUtf8(row.text));
        // On failure both the recording and any squared output must be gone.
        EXPECT_TRUE(draftFiles().isEmpty());
    }
}

// Lengths are cut to whole milliseconds before the check: 120.0009 s becomes 120,000 and passes,
// 120.001 s is a full millisecond over and fails, and 0.0009 s becomes 0 and fails. Sizes from 1
// to 52,428,800 bytes pass. The two limit texts tell the stages apart: the one without the mention
// of sound belongs to the raw recording, the other to the squared file. Designated initializers
// must keep the order in which the fields are declared.
const FinishCase kFinishCases[] = {
    {.name = "Plain", .duration = 7250},
    {.name = "ExactlyTwoMinutes", .seconds = 120.0, .duration = 120'000},
    {.name = "TruncatedToTwoMinutes", .seconds = 120.0009, .duration = 120'000},
    {.name = "OneMillisecondOver",
     .seconds = 120.001,
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "UnderOneMillisecond",
     .seconds = 0.0009,
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "NotFinite",
     .seconds = std::numeric_limits<double>::quiet_NaN(),
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "NoAudio",
     .audioTracks = 0,
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "SquaredExactly50MiB", .squaredBytes = 52'428'800, .duration = 7250},
    {.name = "SquaredOver50MiB",
     .squaredBytes = 52'428'801,
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "SquaredEmpty",
     .squaredBytes = 0,
     .text = "Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."},
    {.name = "RecordingEmpty",
     .recordedBytes = 0,
     .text = "Видеокружок должен быть не длиннее 2 минут и не больше 50 МБ."},
    {.name = "RecordingOver50MiB",
     .recordedBytes = 52'428'801,
     .text = "Видеокружок должен быть не длиннее 2 минут и не больше 50 МБ."},
    {.name = "OutputFailed", .end = {QStringLiteral("Disk full"), false}, .text = "Disk full"},
    {.name = "OutputStoppedAtItsLimit", .end = {QStringLiteral("Limit reached"), true}, .duration = 7250},
    {.name = "SquaringFails", .squareFailure = QStringLiteral("Bad video"), .text = "Bad video"},
    {.name = "ProbingFails", .probeFailure = QStringLiteral("Unreadable"), .text = "Unreadable"},
};

INSTANTIATE_TEST_SUITE_P(Recordings, ChatCircleFinishTest, ::testing::ValuesIn(kFinishCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace circle_tests
