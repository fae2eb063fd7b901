/*
 * Exercises what a chat capture object keeps between recordings: the list of pending attachments,
 * their draft files on disk, the error text and its reservation in the shared device arbiter. The
 * tests start and end recordings through the fixture's fakes and manual clock, then compare the
 * object's state with the arbiter and the drafts folder. An operation passed to `run` is finished
 * before the checks, while one passed to `start` stays open so that a test can act in the middle
 * of it.
 */
#include "ChatCaptureFixture.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace capture_tests {

class ChatMediaCaptureTest : public ChatCaptureFixture {};

TEST_F(ChatMediaCaptureTest, StartsIdleAndTouchesNoFolder) {
    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_FALSE(capture->isRecordingVoice() || capture->isRecordingVideo() || capture->isPreparingVideo() ||
                 capture->isStoppingVideo() || capture->isProcessingVideo());
    EXPECT_EQ(capture->recordingSeconds(), 0);
    EXPECT_EQ(capture->captureSession(), nullptr);
    EXPECT_EQ(capture->preview(), nullptr);
    EXPECT_FALSE(capture->error().has_value());
    // The drafts folder must be made on demand: constructing the capture leaves the disk
    // untouched.
    EXPECT_FALSE(QFile::exists(capture->draftsFolder().path()));
}

TEST_F(ChatMediaCaptureTest, FourPendingAttachmentsRefuseVoiceAndCircleWithoutReservingOrAsking) {
    recordVoiceMessages(4);
    // With access undetermined, a start that got past the attachment limit would leave an entry in
    // `requests`, so the empty list below shows that the limit is checked before the prompt.
    permissions->state = {CallPermissionState::Status::NotDetermined,
                          CallPermissionState::Status::NotDetermined};

    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    // Without this reset the second check would pass on the text left by the voice refusal.
    capture->setError(std::nullopt);
    testing_support::run(capture->startVideoCircle());
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);

    EXPECT_TRUE(permissions->requests.isEmpty());
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
    EXPECT_TRUE(camera->sessions.isEmpty());
    EXPECT_EQ(capture->attachments().size(), 4);
}

TEST_F(ChatMediaCaptureTest, RemoveDropsByIdAndDeletesTheFileEvenWhenNotListed) {
    recordVoiceMessages(2);
    const ChatPendingAttachment first = capture->attachments().at(0);
    const ChatPendingAttachment second = capture->attachments().at(1);
    // Exists on disk but was never listed, so `remove` has to delete by the attachment's own URL
    // and stay silent about the list.
    const ChatPendingAttachment stray = fileAttachment();
    QSignalSpy changed(capture.get(), &ChatMediaCapture::attachmentsChanged);

    capture->remove(stray);
    EXPECT_EQ(capture->attachments().size(), 2);
    EXPECT_FALSE(QFile::exists(stray.url.toLocalFile()));
    EXPECT_EQ(changed.count(), 0);

    capture->remove(first);
    EXPECT_EQ(capture->attachments(), QList<ChatPendingAttachment>{second});
    EXPECT_FALSE(QFile::exists(first.url.toLocalFile()));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ChatMediaCaptureTest, TakenAttachmentsAreHandedOverAndSurviveALaterDiscard) {
    EXPECT_TRUE(capture->takeAttachments().isEmpty());
    recordVoiceMessages(2);
    const QList<ChatPendingAttachment> taken = capture->takeAttachments();

    EXPECT_EQ(taken.size(), 2);
    EXPECT_TRUE(capture->attachments().isEmpty());
    // Taking empties the list, and discarding deletes files through that list, so whoever took the
    // attachments now has to look after their files.
    capture->discardAll();
    for (const ChatPendingAttachment& attachment : taken) {
        EXPECT_TRUE(QFile::exists(attachment.url.toLocalFile()));
    }
}

TEST_F(ChatMediaCaptureTest, DiscardAllDeletesPendingFilesKeepsTheErrorAndReleasesNothingWhenIdle) {
    recordVoiceMessages(2);
    // The arbiter holds an id this capture did not obtain. Discarding must release by own id;
    // clearing whatever is held would cut off the other recording.
    const auto held = arbiter.reserveForChat(); // another tab's recording
    capture->setError(QStringLiteral("shown"));
    QSignalSpy discarded(capture.get(), &ChatMediaCapture::discarded);

    capture->discardAll();

    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_TRUE(draftFiles().isEmpty());
    EXPECT_EQ(capture->error(), QStringLiteral("shown"));
    EXPECT_EQ(arbiter.chatOwnerID(), held);
    EXPECT_EQ(discarded.count(), 1);
}

TEST_F(ChatMediaCaptureTest, DiscardAllDuringAVoiceRecordingDeletesItAndFreesTheDevices) {
    testing_support::run(capture->toggleVoice());
    ASSERT_TRUE(capture->isRecordingVoice());
    ASSERT_TRUE(arbiter.chatOwnerID().has_value());

    capture->discardAll();
    // A counter that outlived the discard would tick here and raise `recordingSeconds` above 0.
    advance(std::chrono::seconds(3));

    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_EQ(capture->recordingSeconds(), 0);
    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_TRUE(draftFiles().isEmpty());
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
    EXPECT_TRUE(arbiter.reserveForCall(QUuid::createUuid(), QUuid::createUuid()));
}

TEST_F(ChatMediaCaptureTest, CallTakingTheDevicesEndsARecordingSoItsWaitEnds) {
    const QUuid holder = QUuid::createUuid();
    const QUuid call = QUuid::createUuid();
    testing_support::run(capture->toggleVoice());
    // A call can be reserved while the chat still records; it then has to wait for the chat to let
    // go.
    ASSERT_TRUE(arbiter.reserveForCall(holder, call));

    // Left open because the release it waits for is triggered by the notice posted next.
    auto wait = testing_support::start(arbiter.waitForChatRelease(holder, call));
    bus.postCallMediaWillStart(call);
    settle();
    // The wait includes a pause on the fake clock. Settling first lets it reach that pause before
    // the time is moved.
    clock.advance(CallMediaArbiter::kReleasePause);
    ASSERT_TRUE(testing_support::waitUntil([&] { return wait->finished; }));

    EXPECT_TRUE(wait->ok());
    EXPECT_FALSE(capture->isRecordingVoice());
    EXPECT_TRUE(draftFiles().isEmpty());
}

TEST_F(ChatMediaCaptureTest, CallTakingTheDevicesLeavesPendingAttachmentsToTheChatSection) {
    recordVoiceMessages(1);
    bus.postCallMediaWillStart(QUuid::createUuid());
    EXPECT_EQ(capture->attachments().size(), 1);
}

TEST_F(ChatMediaCaptureTest, CaptureWithoutArbiterTreatsTheDevicesAsTaken) {
    // With no arbiter there is nothing to reserve from, so the start is refused like one that
    // finds the devices busy.
    ChatMediaCapture bare;
    testing_support::run(bare.toggleVoice());
    EXPECT_EQ(bare.error(), QString::fromUtf8("Камера и микрофон используются звонком."));
    bare.discardAll();
}

TEST_F(ChatMediaCaptureTest, DestroyingTheCaptureGivesItsReservationBack) {
    testing_support::run(capture->toggleVoice());
    ASSERT_TRUE(arbiter.chatOwnerID().has_value());
    capture->discardAll();
    testing_support::run(capture->toggleVoice());
    // Destroyed in the middle of a second recording, after the first reservation was already
    // returned. The destructor has to give back the current one, or the devices would stay
    // reserved with no recording behind them.
    capture.reset();
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
}

} // namespace capture_tests
