/*
 * Pastes clipboard data and photo files into the composer's imports and checks the attachments and
 * error text that the capture ends up with. The return value of an import says only whether work
 * was taken on; the outcome arrives later, so the tests call waitForImports() before they look at
 * it. Image data and copied files take different routes, which shows in the resulting names and in
 * when a full list is noticed.
 */
#include "ComposerFixture.h"

#include "chat/compose/ChatCaptureImports.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>

namespace {

// Encodes in memory, so the same bytes can serve as clipboard data or as the content of a file.
QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatCaptureImportsTest : public ComposerFixture {
protected:
    // Image files outside the drafts folder, as a file manager copies them.
    QList<QUrl> imageFiles(int count) {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            const QString path = sources.filePath(QStringLiteral("photo%1.png").arg(i));
            QFile file(path);
            // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning
            // void. The file is closed, and so flushed, at the end of each round, before an import
            // reads it.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pngBytes(QSize(4, 4)));
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    QTemporaryDir sources;
};

TEST_F(ChatCaptureImportsTest, APastedPictureBecomesAJpegAttachment) {
    QMimeData data;
    data.setData(QStringLiteral("image/png"), pngBytes(QSize(20, 10)));
    ASSERT_TRUE(ChatCaptureImports::canImportClipboardImage(&data));
    EXPECT_TRUE(composer->imports().importClipboardImage(&data));
    waitForImports();
    ASSERT_EQ(capture().attachments().size(), 1);
    // Raw image data has no filename, so it gets a fixed one, and the PNG is converted to JPEG.
    EXPECT_EQ(capture().attachments()[0].filename, QStringLiteral("image.jpg"));
    EXPECT_EQ(capture().attachments()[0].mediaType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(capture().error(), std::nullopt);
}

TEST_F(ChatCaptureImportsTest, TextOnTheClipboardIsNoImage) {
    QMimeData data;
    data.setText(QStringLiteral("просто текст"));
    EXPECT_FALSE(ChatCaptureImports::canImportClipboardImage(&data));
    EXPECT_FALSE(composer->imports().importClipboardImage(&data));
    // A refused paste also leaves an error for the user ("There is no image in the clipboard").
    EXPECT_EQ(capture().error(), QStringLiteral("В буфере обмена нет изображения."));
}

TEST_F(ChatCaptureImportsTest, PastedFilesFillOnlyTheFreePlacesInClipboardOrder) {
    attach(QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    attach(QStringLiteral("b.txt"), QStringLiteral("text/plain"));
    QMimeData data;
    // Two of the four places are taken, so of five files photo0 and photo1 get in and the other
    // three are left out. The paste still counts as accepted, and copied files keep their own PNG
    // names.
    data.setUrls(imageFiles(5));
    EXPECT_TRUE(composer->imports().importClipboardImage(&data));
    waitForImports();
    ASSERT_EQ(capture().attachments().size(), 4);
    EXPECT_EQ(capture().attachments()[2].filename, QStringLiteral("photo0.png"));
    EXPECT_EQ(capture().attachments()[3].filename, QStringLiteral("photo1.png"));
}

TEST_F(ChatCaptureImportsTest, AFullListRefusesFilesAndImageDataWithTheLimitText) {
    for (int i = 0; i < 4; ++i) {
        attach(QStringLiteral("a%1.txt").arg(i), QStringLiteral("text/plain"));
    }
    QMimeData files;
    files.setUrls(imageFiles(1));
    // For files the full list is noticed at once and the call returns false. The picture below is
    // taken on first and meets the limit only when its import finishes.
    EXPECT_FALSE(composer->imports().importClipboardImage(&files));
    EXPECT_EQ(capture().error(), kPendingAttachmentsLimitText);

    // Cleared so that the same text further down can only come from the second paste.
    capture().setError(std::nullopt);
    QMimeData picture;
    picture.setData(QStringLiteral("image/png"), pngBytes(QSize(4, 4)));
    EXPECT_TRUE(composer->imports().importClipboardImage(&picture));
    waitForImports();
    EXPECT_EQ(capture().error(), kPendingAttachmentsLimitText);
    EXPECT_EQ(capture().attachments().size(), 4);
}

TEST_F(ChatCaptureImportsTest, AnUnreadablePhotoSaysSo) {
    // The file was never created, so reading it fails during the import, and the error shows up
    // only after the wait.
    composer->imports().importPhoto(QUrl::fromLocalFile(sources.filePath(QStringLiteral("missing.png"))));
    waitForImports();
    EXPECT_EQ(capture().error(), ChatCaptureImports::kPhotoUnreadableText);
    EXPECT_TRUE(capture().attachments().isEmpty());
}

} // namespace
