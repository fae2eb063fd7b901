/*
 * Drives file, image and clipboard imports through a capture over fakes, with source files kept
 * outside its drafts folder. Imports passed to run() are finished when it returns; those passed to
 * start() are still under way, so the test can compete for slots, discard or destroy the capture
 * in between. The rule behind most of the tests is the limit of four: finished attachments and
 * running imports count together, and an import that ends without an attachment gives its slot
 * back. Recorded voice messages serve to fill slots.
 */
#include "ChatCaptureFixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kNoImageText = QString::fromUtf8("В буфере обмена нет изображения.");
const QString kNotAnImageText =
    QString::fromUtf8("Буфер или медиатека не содержат поддерживаемое изображение.");

// Encodes a real picture in memory. The buffer writes straight into `bytes`, so the array is
// complete once save() returns.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatMediaCaptureImportTest : public ChatCaptureFixture {
protected:
    // A file outside the drafts folder, as a picker would name it.
    QUrl sourceFile(const QString& name, const QByteArray& contents) {
        const QString path = sources.filePath(name);
        QFile file(path);
        // An EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return QUrl::fromLocalFile(path);
    }
    [[nodiscard]] QStringList attachmentNames() const {
        QStringList names;
        for (const ChatPendingAttachment& attachment : capture->attachments()) {
            names.append(attachment.filename);
        }
        // Sorting makes the comparison independent of the order of attachment: "1.png" comes
        // before "voice.m4a" although the voice message was attached first.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Imports run on the thread pool; what a discard or a refusal prevents must never show up.
    void waitForImports(qsizetype attachments) {
        // Waits for at least this many and then lets posted work run, so that a surplus attachment
        // turns up before the caller checks the exact count.
        ASSERT_TRUE(testing_support::waitUntil([&] { return capture->attachments().size() >= attachments; }));
        settle();
    }

    QTemporaryDir sources;
};

TEST_F(ChatMediaCaptureImportTest, FileAndImageBecomePrivateFileAttachmentsAndClearAnEarlierError) {
    // Stands in for the text of an earlier failure; the import that follows has to remove it.
    capture->setError(QStringLiteral("earlier"));
    testing_support::run(capture->importFile(sourceFile(QStringLiteral("notes.txt"), "hello")));
    EXPECT_FALSE(capture->error().has_value());
    testing_support::run(capture->importImageData(pngBytes(40, 30)));

    ASSERT_EQ(capture->attachments().size(), 2);
    const ChatPendingAttachment& file = capture->attachments().at(0);
    EXPECT_EQ(file.kind, ChatPendingMediaKind::file);
    EXPECT_EQ(file.filename, QStringLiteral("notes.txt"));
    EXPECT_EQ(file.mediaType, QStringLiteral("text/plain"));
    EXPECT_EQ(file.size, 5);
    const ChatPendingAttachment& image = capture->attachments().at(1);
    // The PNG given above comes back as a JPEG, so image data is encoded anew, whereas the text
    // file keeps its name and type.
    EXPECT_EQ(image.filename, QStringLiteral("image.jpg"));
    EXPECT_EQ(image.mediaType, QStringLiteral("image/jpeg"));
    for (const ChatPendingAttachment& attachment : capture->attachments()) {
        // The attachment must point to a copy inside the drafts folder, not to the source, and
        // mode 0600 keeps that copy readable by its owner alone.
        EXPECT_EQ(QFileInfo(attachment.url.toLocalFile()).absolutePath(), capture->draftsFolder().path());
        EXPECT_EQ(modeOf(attachment.url.toLocalFile()), 0600u);
    }
    EXPECT_FALSE(capture->error().has_value());
}

TEST_F(ChatMediaCaptureImportTest, FailuresShowTheirTextAndAttachNothing) {
    testing_support::run(
        capture->importFile(QUrl::fromLocalFile(sources.filePath(QStringLiteral("gone.txt")))));
    // Only the presence of a text is checked here, not its wording.
    ASSERT_TRUE(capture->error().has_value());
    EXPECT_FALSE(capture->error()->isEmpty());

    testing_support::run(capture->importImageData("no picture here"));
    EXPECT_EQ(capture->error(), kNotAnImageText);
    EXPECT_TRUE(capture->attachments().isEmpty());
    // Neither failure may leave a partly written draft behind.
    EXPECT_TRUE(draftFiles().isEmpty());
}

TEST_F(ChatMediaCaptureImportTest, TwoImportsStartedAtThreePendingLeaveFour) {
    recordVoiceMessages(3);
    // start() returns with the import under way and its slot already taken: 3 voice messages and 1
    // import make 4, which leaves nothing for the image started next.
    const auto first = testing_support::start(capture->importFile(sourceFile(QStringLiteral("a.txt"), "a")));
    const auto second = testing_support::start(capture->importImageData(pngBytes(20, 20)));
    // The second is refused at once: the first holds the last slot while it copies.
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished && second->finished; }));
    settle();
    EXPECT_EQ(capture->attachments().size(), 4);
    // Three voice files and the one imported copy; the refused image has left no file.
    EXPECT_EQ(draftFiles().size(), 4);
    // A voice start is refused as well while an import holds the fourth slot.
    capture->remove(capture->attachments().at(0));
    // The removal brought the list down to 3, and this import takes the fourth place again before
    // it has attached anything.
    const auto third = testing_support::start(capture->importFile(sourceFile(QStringLiteral("b.txt"), "b")));
    testing_support::run(capture->toggleVoice());
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    EXPECT_FALSE(capture->isRecordingVoice());
    ASSERT_TRUE(testing_support::waitUntil([&] { return third->finished; }));
    EXPECT_EQ(capture->attachments().size(), 4);
}

TEST_F(ChatMediaCaptureImportTest, DiscardDuringAnImportLeavesNothingAndShowsNothing) {
    // Eight mebibytes give the copy enough work that the discard below arrives while it is under
    // way.
    const auto importing = testing_support::start(
        capture->importFile(sourceFile(QStringLiteral("big.bin"), QByteArray(8 * 1024 * 1024, 'b'))));
    capture->discardAll();
    ASSERT_TRUE(testing_support::waitUntil([&] { return importing->finished; }));
    settle();
    EXPECT_TRUE(capture->attachments().isEmpty());
    // A discarded import ends silently: it is no failure that the user should read about.
    EXPECT_FALSE(capture->error().has_value());
    EXPECT_TRUE(draftFiles().isEmpty());

    // The discarded import gave its slot back.
    recordVoiceMessages(3);
    // Three messages and this file fill all four places, so a slot still held by the discarded
    // import would get the file refused.
    testing_support::run(capture->importFile(sourceFile(QStringLiteral("c.txt"), "c")));
    EXPECT_EQ(capture->attachments().size(), 4);
}

TEST_F(ChatMediaCaptureImportTest, CaptureGoneDuringAnImportLeavesNoFile) {
    // Taken now because the capture that knows the folder is destroyed before the check.
    const QString folder = capture->draftsFolder().path();
    const auto importing = testing_support::start(capture->importImageData(pngBytes(2000, 1500)));
    // The coroutine outlives the capture it was started on. It has to finish without touching that
    // object and remove whatever it has written.
    capture.reset();
    ASSERT_TRUE(testing_support::waitUntil([&] { return importing->finished; }));
    settle();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(ChatMediaCaptureImportTest, PastedFilesFillTheFreeSlotsInClipboardOrder) {
    // Two of the four places are taken, so of the five files below only 1.png and 2.png fit.
    recordVoiceMessages(2);
    QList<QUrl> files;
    for (const char* name : {"1.png", "2.png", "3.png", "4.png", "5.png"}) {
        files.append(sourceFile(QString::fromLatin1(name), pngBytes(4, 4)));
    }
    QMimeData data;
    data.setUrls(files);
    EXPECT_TRUE(ChatMediaCapture::canImportClipboardImage(data));

    // True although three files are left out, and a paste that fits only in part shows no error.
    EXPECT_TRUE(capture->importClipboardImage(data));
    waitForImports(4);
    EXPECT_EQ(capture->attachments().size(), 4);
    EXPECT_EQ(attachmentNames(), (QStringList{QStringLiteral("1.png"), QStringLiteral("2.png"),
                                              QStringLiteral("voice.m4a"), QStringLiteral("voice.m4a")}));
    EXPECT_FALSE(capture->error().has_value());

    // Full: nothing is imported and the limit is shown.
    EXPECT_FALSE(capture->importClipboardImage(data));
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    settle();
    EXPECT_EQ(capture->attachments().size(), 4);
}

TEST_F(ChatMediaCaptureImportTest, APasteHoldsEverySlotAtOnceAndListsItsFilesInClipboardOrder) {
    recordVoiceMessages(1);
    QMimeData data;
    // The names are deliberately not in alphabetical order and the large file sits in the middle,
    // so sorting the files, or attaching each as soon as its copy is done, would give another
    // order. That large file holds plain filler, which shows that pasted files are copied without
    // being decoded.
    data.setUrls({sourceFile(QStringLiteral("c.png"), pngBytes(4, 4)),
                  sourceFile(QStringLiteral("a.png"), QByteArray(4 * 1024 * 1024, 'a')),
                  sourceFile(QStringLiteral("b.png"), pngBytes(4, 4))});
    // An empty result means that the paste was refused. The returned task lets the test wait for
    // the end of the whole paste.
    std::optional<QCoro::Task<void>> started = capture->startClipboardImport(data);
    ASSERT_TRUE(started.has_value());
    const auto pasting = testing_support::start(std::move(*started));
    // Only the first file is being copied, yet the other two already hold their slots.
    testing_support::run(capture->importImageData(pngBytes(4, 4)));
    // One voice message and three pasted files make 4, although none of the three is attached yet.
    EXPECT_EQ(capture->error(), kPendingAttachmentsLimitText);
    testing_support::run(capture->toggleVoice());
    EXPECT_FALSE(capture->isRecordingVoice());

    ASSERT_TRUE(testing_support::waitUntil([&] { return pasting->finished; }));
    QStringList names;
    for (const ChatPendingAttachment& attachment : capture->attachments()) {
        names.append(attachment.filename);
    }
    // The voice message was there first, and the pasted files follow it in the order of the
    // clipboard.
    EXPECT_EQ(names, (QStringList{QStringLiteral("voice.m4a"), QStringLiteral("c.png"),
                                  QStringLiteral("a.png"), QStringLiteral("b.png")}));
    // Each file clears the text as it starts; the last one succeeded.
    EXPECT_FALSE(capture->error().has_value());
}

TEST_F(ChatMediaCaptureImportTest, ADiscardDuringAPasteImportsNoMoreAndGivesEverySlotBack) {
    QMimeData data;
    // The first file is large so that the discard arrives during its copy, with the other two
    // still waiting their turn.
    data.setUrls({sourceFile(QStringLiteral("1.png"), QByteArray(4 * 1024 * 1024, '1')),
                  sourceFile(QStringLiteral("2.png"), pngBytes(4, 4)),
                  sourceFile(QStringLiteral("3.png"), pngBytes(4, 4))});
    std::optional<QCoro::Task<void>> started = capture->startClipboardImport(data);
    ASSERT_TRUE(started.has_value());
    const auto pasting = testing_support::start(std::move(*started));
    capture->discardAll();
    ASSERT_TRUE(testing_support::waitUntil([&] { return pasting->finished; }));
    settle();
    EXPECT_TRUE(capture->attachments().isEmpty());
    EXPECT_TRUE(draftFiles().isEmpty());
    EXPECT_FALSE(capture->error().has_value());
    // Four recordings fit only if all three slots of the paste are free again.
    recordVoiceMessages(4);
}

TEST_F(ChatMediaCaptureImportTest, PastedPictureIsImportedAndTextIsRefused) {
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_FALSE(ChatMediaCapture::canImportClipboardImage(text));
    EXPECT_FALSE(capture->importClipboardImage(text));
    // A refused paste returns false and also sets this text for the user.
    EXPECT_EQ(capture->error(), kNoImageText);

    QMimeData picture;
    // Raw image data without a file URL takes the image path, so the attachment is named image.jpg
    // instead of after a file.
    picture.setData(QStringLiteral("image/png"), pngBytes(30, 20));
    EXPECT_TRUE(capture->importClipboardImage(picture));
    // importClipboardImage() returns before the import is done, so the result has to be waited
    // for.
    waitForImports(1);
    ASSERT_EQ(capture->attachments().size(), 1);
    EXPECT_EQ(capture->attachments().at(0).filename, QStringLiteral("image.jpg"));
    EXPECT_FALSE(capture->error().has_value());
}

} // namespace
