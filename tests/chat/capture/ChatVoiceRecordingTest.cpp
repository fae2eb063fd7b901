/*
 * Covers voice messages, where `toggleVoice()` both starts and finishes a recording. A start
 * reserves the devices in the arbiter, asks for the microphone if access is undetermined and then
 * runs a recorder; the next toggle measures the result, attaches or deletes the file and returns
 * the reservation. The fake recorder follows `voice->script`, which tests fill in before the
 * start. Suspended prompts and the manual clock let tests interrupt a start or reach the time
 * limit without waiting.
 */
#include "ChatCaptureFixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace voice_tests {

// Shared by three outcomes: an empty file, one over the size limit and one whose length rounds
// down to nothing.
const QString kEmptyOrTooLargeText = QString::fromUtf8("Запись пуста или превысила лимит 25 МБ.");

class ChatVoiceRecordingTest : public ChatCaptureFixture {};

TEST_F(ChatVoiceRecordingTest, ToggleTwiceAttachesOneVoiceMessageWithATruncatedDuration) {
    testing_support::run(capture->toggleVoice());
    ASSERT_TRUE(capture->isRecordingVoice());
    EXPECT_EQ(voice->script->paths.size(), 1);
    EXPECT_TRUE(voice->script->paths.at(0).endsWith(QStringLiteral(".m4a")));
    // The recorder is given the same 15-minute limit that the counter enforces.
    EXPECT_EQ(voice->script->maximum, 900s);
    advance(2s);
    EXPECT_EQ(capture->recordingSeconds(), 2);

    testing_support::run(capture->toggleVoice());

    ASSERT_EQ(capture->attachments().size(), 1);
    const ChatPendingAttachment& voiceMessage = capture->attachments().at(0);
    EXPECT_EQ(voiceMessage.kind, ChatPendingMediaKind::voice);
    EXPECT_EQ(voiceMessage.filename, QStringLiteral("voice.m4a"));
    EXPECT_EQ(voiceMessage.mediaType, QStringLiteral("audio/mp4"));
    EXPECT_EQ(voiceMessage.size, 2048);
    // The length comes from the recorder, not from the counter's 2 s: 2500.6 ms is cut to 2500,
    // not rounded up to 2501.
    EXPECT_EQ(voiceMessage.durationMilliseconds, 2500); // 2.5006 s
    // The recorder's own file is attached directly, with no converted copy in between.
    EXPECT_EQ(voiceMessage.url.toLocalFile(), voice->script->paths.at(0));
    EXPECT_EQ(modeOf(voiceMessage.url.toLocalFile()), 0600u);
    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_EQ(capture->recordingSeconds(), 0);
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
}

// What the recorder left when the user finished: kept, or deleted with the limit text.
struct FinishCase {
    // The circle tests have a struct of the same name with other fields. The separate namespaces
    // keep the two types distinct when both are linked into one program.
    const char* name;
    qint64 bytes;
    double seconds;
    bool kept;
};

class ChatVoiceFinishTest : public ChatVoiceRecordingTest,
                            public ::testing::WithParamInterface<FinishCase> {};

TEST_P(ChatVoiceFinishTest, SizeAndLengthDecideWhetherTheRecordingIsAttached) {
    voice->script->bytes = GetParam().bytes;
    voice->script->time = GetParam().seconds;
    // The first toggle starts the recording, the second finishes it; the clock does not move, so
    // size and length come from the script alone.
    testing_support::run(capture->toggleVoice());
    testing_support::run(capture->toggleVoice());

    if (GetParam().kept) {
        EXPECT_EQ(capture->attachments().size(), 1);
        EXPECT_FALSE(capture->error().has_value());
        EXPECT_EQ(draftFiles().size(), 1);
    } else {
        EXPECT_TRUE(capture->attachments().isEmpty());
        EXPECT_EQ(capture->error(), kEmptyOrTooLargeText);
        EXPECT_TRUE(draftFiles().isEmpty());
    }
    // The devices are freed whether the recording was kept or deleted.
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
}

// The upper bound is inclusive: 25 × 1024 × 1024 = 26,214,400 bytes is kept and one byte more is
// not. For the length, 0.0009 s is cut to 0 ms and refused, while 0.001 s gives 1 ms and is kept.
const FinishCase kFinishCases[] = {
    {"EmptyFile", 0, 3.0, false},
    {"OneByte", 1, 3.0, true},
    {"Exactly25MiB", 26'214'400, 3.0, true},
    {"OneByteOver25MiB", 26'214'401, 3.0, false},
    {"NoLength", 2048, 0.0, false},
    {"UnderOneMillisecond", 2048, 0.0009, false},
    {"OneMillisecond", 2048, 0.001, true},
};

INSTANTIATE_TEST_SUITE_P(Recordings, ChatVoiceFinishTest, ::testing::ValuesIn(kFinishCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatVoiceRecordingTest, CounterFinishesAtNineHundredSecondsKeepingTheFullLength) {
    // The recorder reports the full length, so the check at the end shows that a message of
    // exactly 900 s is accepted.
    voice->script->time = 900.0;
    testing_support::run(capture->toggleVoice());
    advance(899s);
    EXPECT_TRUE(capture->isRecordingVoice());
    EXPECT_EQ(capture->recordingSeconds(), 899);

    // The tick to 900 finishes the recording without a second toggle, by the path that attaches
    // it.
    advance(1s);

    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_EQ(capture->recordingSeconds(), 0);
    ASSERT_EQ(capture->attachments().size(), 1);
    EXPECT_EQ(capture->attachments().at(0).durationMilliseconds, 900'000);
    // The counter must not be left waiting on the clock after it has ended the recording itself.
    EXPECT_EQ(clock.sleepers(), 0u);
}

// A refused or failed start: the text, no recording, and camera and microphone free for a call.
struct StartFailureCase {
    const char* name;
    CallPermissionState::Status microphone;
    // The user's reply to the prompt; it matters when the microphone status is `NotDetermined`.
    bool answer;
    bool recorderStarts;
    // Message of the failure raised while the recorder is being made, before it could be started.
    std::optional<QString> makeFailure;
    const char* text;
};

class ChatVoiceStartFailureTest : public ChatVoiceRecordingTest,
                                  public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ChatVoiceStartFailureTest, ShowsItsTextAndLeavesTheDevicesFree) {
    permissions->state.microphone = GetParam().microphone;
    permissions->answer = GetParam().answer;
    voice->script->starts = GetParam().recorderStarts;
    voice->script->makeFailure = GetParam().makeFailure;

    testing_support::run(capture->toggleVoice());

    EXPECT_EQ(capture->error(), QString::fromUtf8(GetParam().text));
    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
    EXPECT_TRUE(draftFiles().isEmpty() || !GetParam().recorderStarts);
    // A failed start must not leave a counter ticking for a recording that does not exist.
    EXPECT_EQ(clock.sleepers(), 0u);
}

// A denied, a restricted and a freshly refused microphone share one text. A recorder that does not
// start has a fixed text, while one that cannot be made passes on its own message.
const StartFailureCase kStartFailures[] = {
    {"MicrophoneDenied", CallPermissionState::Status::Denied, true, true, std::nullopt,
     "Разрешите Velarin доступ к микрофону в Системных настройках."},
    {"MicrophoneRestricted", CallPermissionState::Status::Restricted, true, true, std::nullopt,
     "Разрешите Velarin доступ к микрофону в Системных настройках."},
    {"PromptRefused", CallPermissionState::Status::NotDetermined, false, true, std::nullopt,
     "Разрешите Velarin доступ к микрофону в Системных настройках."},
    {"RecorderDoesNotStart", CallPermissionState::Status::Allowed, true, false, std::nullopt,
     "Не удалось начать запись."},
    {"RecorderCannotBeMade", CallPermissionState::Status::Allowed, true, true, QStringLiteral("Нет кодека."),
     "Нет кодека."},
};

INSTANTIATE_TEST_SUITE_P(Starts, ChatVoiceStartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatVoiceRecordingTest, UndeterminedMicrophoneIsAskedForAudioOnly) {
    permissions->state.microphone = CallPermissionState::Status::NotDetermined;
    testing_support::run(capture->toggleVoice());
    // A voice message has no use for the camera, so the user is not asked about it.
    EXPECT_EQ(permissions->requests, QList<CallState::Media>{CallState::Media::Audio});
    EXPECT_TRUE(capture->isRecordingVoice());
    capture->discardAll();
}

TEST_F(ChatVoiceRecordingTest, CallHoldingTheDevicesRefusesTheStart) {
    ASSERT_TRUE(arbiter.reserveForCall(QUuid::createUuid(), QUuid::createUuid()));
    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->error(), QString::fromUtf8("Камера и микрофон используются звонком."));
    EXPECT_TRUE(permissions->requests.isEmpty());
}

TEST_F(ChatVoiceRecordingTest, DiscardDuringThePermissionPromptEndsTheStartSilently) {
    permissions->state.microphone = CallPermissionState::Status::NotDetermined;
    // Keeps the prompt open until `gate.notify()`, which suspends the start between its
    // reservation and its recorder.
    permissions->holdRequests = true;
    auto start = testing_support::start(capture->toggleVoice());
    settle();
    ASSERT_FALSE(start->finished);

    capture->discardAll();
    // The reservation is returned at once, without waiting for the user to answer the prompt.
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
    // The answer now reaches a start that has been discarded. It must end without making a
    // recorder, showing an error or reserving again.
    permissions->gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return start->finished; }));

    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_FALSE(capture->error().has_value());
    EXPECT_TRUE(voice->script->paths.isEmpty());
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
}

TEST_F(ChatVoiceRecordingTest, SecondStartDuringThePromptFailsWithoutEndingTheFirst) {
    permissions->state.microphone = CallPermissionState::Status::NotDetermined;
    permissions->holdRequests = true;
    auto first = testing_support::start(capture->toggleVoice());
    settle();

    // No recording runs yet, so this toggle counts as another start instead of a finish, and it
    // fails because the first one already holds the reservation.
    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->error(), QString::fromUtf8("Камера и микрофон используются звонком."));
    // The failed attempt must not release the reservation of the start still waiting at the
    // prompt, which needs it to go on recording.
    ASSERT_TRUE(arbiter.chatOwnerID().has_value());

    permissions->gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(capture->isRecordingVoice());
    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->attachments().size(), 1);
}

TEST_F(ChatVoiceRecordingTest, StartWhileACircleRecordsLeavesTheCircleItsReservation) {
    testing_support::run(capture->startVideoCircle());
    settle();
    ASSERT_TRUE(capture->isRecordingVideo());
    const auto circleOwner = arbiter.chatOwnerID();

    testing_support::run(capture->toggleVoice());

    EXPECT_EQ(capture->error(), QString::fromUtf8("Камера и микрофон используются звонком."));
    EXPECT_TRUE(capture->isRecordingVideo());
    // The refused voice start obtained no reservation, so its cleanup has nothing to return and
    // the circle's id must be unchanged.
    EXPECT_EQ(arbiter.chatOwnerID(), circleOwner);
    EXPECT_TRUE(capture->holdsMedia());
    capture->discardAll();
    settle();
}

TEST_F(ChatVoiceRecordingTest, FinishingDoesNotClearAnEarlierErrorOrLookAtTheLimit) {
    testing_support::run(capture->toggleVoice());
    // Set while the recording runs, so that the finishing toggle is the one that could wipe it.
    capture->setError(QStringLiteral("earlier"));
    testing_support::run(capture->toggleVoice());
    // A successful finish adds its attachment and leaves the shown error alone.
    EXPECT_EQ(capture->error(), QStringLiteral("earlier"));
    EXPECT_EQ(capture->attachments().size(), 1);
}

} // namespace voice_tests
