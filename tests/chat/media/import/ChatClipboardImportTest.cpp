/*
 * Hands self-made QMimeData objects to the import planner, so the system clipboard is not touched,
 * and checks what the plan picks. The tests cover the order of preference between kinds of
 * content, the filtering and limit for files, and the refusal when there is no image. The second
 * argument of `plan` acts as the number of attachments already waiting: with 2 there is room for
 * two more, with 4 for none.
 */
#include "chat/media/import/ChatClipboardImport.h"

#include "chat/media/ChatPendingAttachment.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = ChatClipboardImport::Plan::Kind;

// Encodes a real image, so the files made from it are valid PNGs by content as well as by name.
QByteArray png() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatClipboardImportTest : public ::testing::Test {
protected:
    // Writes a file and returns its local URL; the stream is closed on return, before a plan can
    // look at it. EXPECT is used because ASSERT cannot leave a function that returns a value.
    QUrl file(const QString& name, const QByteArray& content) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return QUrl::fromLocalFile(out.fileName());
    }
    QList<QUrl> imageFiles(int count) {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            // Numbered names keep the files apart; a repeated name would overwrite the earlier
            // one.
            urls << file(QStringLiteral("shot-%1.png").arg(i), png());
        }
        return urls;
    }

    QTemporaryDir dir;
};

// Each row offers several kinds at once; the first in the order wins.
TEST_F(ChatClipboardImportTest, FilesComeBeforePngWhichComesBeforeTiffWhichComesBeforeAnImage) {
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QList<QUrl> shots = imageFiles(1);

    QMimeData all;
    all.setUrls(shots);
    // Not a real PNG, just a mark that shows where the result came from. It is expected back
    // unchanged, so encoded data must be passed on without decoding.
    all.setData(QStringLiteral("image/png"), "png-bytes");
    all.setData(QStringLiteral("image/tiff"), "tiff-bytes");
    all.setImageData(picture);
    auto plan = ChatClipboardImport::plan(all, 0);
    EXPECT_EQ(plan.kind, Kind::files);
    EXPECT_EQ(plan.files, shots);

    QMimeData noFiles;
    // TIFF is added before PNG here, so PNG can win only by preference and not by coming first.
    noFiles.setData(QStringLiteral("image/tiff"), "tiff-bytes");
    noFiles.setData(QStringLiteral("image/png"), "png-bytes");
    noFiles.setImageData(picture);
    plan = ChatClipboardImport::plan(noFiles, 0);
    EXPECT_EQ(plan.kind, Kind::imageData);
    EXPECT_EQ(plan.imageData, QByteArray("png-bytes"));

    QMimeData tiff;
    tiff.setData(QStringLiteral("image/tiff"), "tiff-bytes");
    plan = ChatClipboardImport::plan(tiff, 0);
    EXPECT_EQ(plan.imageData, QByteArray("tiff-bytes"));

    QMimeData image;
    image.setImageData(picture);
    plan = ChatClipboardImport::plan(image, 0);
    ASSERT_EQ(plan.kind, Kind::imageData);
    // A bare image has no encoded bytes, so the plan must encode it as PNG. The pixel has to
    // survive exactly.
    EXPECT_EQ(QImage::fromData(plan.imageData, "PNG").pixel(1, 1), picture.pixel(1, 1)) << "lossless";
}

TEST_F(ChatClipboardImportTest, OnlyImageFilesCountAndOnlyAsManyAsStillFit) {
    QList<QUrl> urls = imageFiles(5);
    urls.insert(1, file(QStringLiteral("notes.txt"), "text"));
    // The list is now web address, shot-0, notes, shot-1 to shot-4. The address ends in ".png" but
    // is not a local file, so it must be passed over like the text. With two places left the plan
    // takes entries 1 and 3.
    urls.insert(0, QUrl(QStringLiteral("https://example.org/a.png")));
    QMimeData data;
    data.setUrls(urls);
    const auto plan = ChatClipboardImport::plan(data, 2);
    EXPECT_EQ(plan.kind, Kind::files);
    EXPECT_EQ(plan.files, (QList<QUrl>{urls.at(1), urls.at(3)})) << "the first two image files in order";

    // Five images are on offer but there is no room, so the plan reports the limit with its text
    // and gives no partial list.
    const auto full = ChatClipboardImport::plan(data, 4);
    EXPECT_EQ(full.kind, Kind::limitReached);
    EXPECT_EQ(full.error, kPendingAttachmentsLimitText);
    EXPECT_TRUE(full.files.isEmpty());
}

TEST_F(ChatClipboardImportTest, TextOrNonImageFilesOfferNothing) {
    QMimeData text;
    // Text and a file are both present, yet neither is an image, so both the quick check and the
    // full plan must refuse.
    text.setText(QStringLiteral("just words"));
    text.setUrls({file(QStringLiteral("notes.txt"), "text")});
    EXPECT_FALSE(ChatClipboardImport::canImportClipboardImage(text));
    const auto plan = ChatClipboardImport::plan(text, 0);
    EXPECT_EQ(plan.kind, Kind::nothing);
    EXPECT_EQ(plan.error, QStringLiteral("В буфере обмена нет изображения."));

    QMimeData tiff;
    // A single byte is no valid TIFF. The quick check must go by the offered format and not by
    // decoding the data.
    tiff.setData(QStringLiteral("image/tiff"), "x");
    EXPECT_TRUE(ChatClipboardImport::canImportClipboardImage(tiff));
    QMimeData files;
    files.setUrls(imageFiles(1));
    EXPECT_TRUE(ChatClipboardImport::canImportClipboardImage(files));
}

} // namespace
