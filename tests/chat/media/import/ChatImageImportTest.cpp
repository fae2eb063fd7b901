#include "chat/media/import/ChatImageImport.h"

#include "picture/BoundedDecode.h"
#include "chat/media/import/ImportTestSupport.h"
#include "core/Errors.h"
#include "support/Coro.h"
#include "support/CraftedImages.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

using testing_support::run;

namespace {

QByteArray encoded(const QImage& image, const char* format, QImageIOHandler::Transformations turn = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(turn);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// Left half red, right half blue.
QImage halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    return image;
}

QImage decodedFile(const QUrl& url) {
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(false); // what is stored, not what a viewer would turn
    return reader.read();
}

bool near(QRgb pixel, QRgb expected) {
    return std::abs(qRed(pixel) - qRed(expected)) < 40 && std::abs(qGreen(pixel) - qGreen(expected)) < 40 &&
           std::abs(qBlue(pixel) - qBlue(expected)) < 40;
}

class ChatImageImportTest : public ::testing::Test {
protected:
    testing_support::Outcome<ChatPendingAttachment> import(const QByteArray& bytes,
                                                           std::stop_token stop = {}) {
        return run(ChatImageImport::importImageData(bytes, drafts.target(), stop), 30000);
    }
    TestDrafts drafts;
};

TEST_F(ChatImageImportTest, PastedPictureBecomesAPrivateJpegNamedImage) {
    const auto outcome = import(encoded(halves(64, 48), "PNG"));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    const ChatPendingAttachment& attachment = *outcome.value;
    EXPECT_EQ(attachment.kind, ChatPendingMediaKind::file);
    EXPECT_EQ(attachment.filename, QStringLiteral("image.jpg"));
    EXPECT_EQ(attachment.mediaType, QStringLiteral("image/jpeg"));
    EXPECT_FALSE(attachment.durationMilliseconds.has_value());
    EXPECT_TRUE(attachment.url.toLocalFile().endsWith(QStringLiteral(".jpg")));
    QFile file(attachment.url.toLocalFile());
    EXPECT_EQ(attachment.size, file.size());
    EXPECT_EQ(fileMode(file.fileName()), 0600);
    QImageReader reader(attachment.url.toLocalFile());
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(64, 48));
}

// Scaling keeps proportions and bounds the longer side by 4096, whichever side that is, whether the
// decoder scales (JPEG, even a picture over the decode bound) or the picture is scaled once decoded
// (PNG).
struct ScaleRow {
    const char* name;
    QSize source;
    QSize expected;
    const char* format = "JPEG";
};

class ChatImageImportScaleTest : public ChatImageImportTest,
                                 public ::testing::WithParamInterface<ScaleRow> {};

TEST_P(ChatImageImportScaleTest, LongerSideIsAtMost4096) {
    QImage image(GetParam().source, QImage::Format_Grayscale8); // grey keeps the largest source small
    image.fill(Qt::darkGray);
    const auto outcome = import(encoded(image, GetParam().format));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(decodedFile(outcome.value->url).size(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChatImageImportScaleTest,
                         ::testing::Values(ScaleRow{"Small", {640, 480}, {640, 480}},
                                           ScaleRow{"Exactly", {4096, 100}, {4096, 100}},
                                           ScaleRow{"Wide", {5000, 3000}, {4096, 2457}},
                                           ScaleRow{"Tall", {2000, 8192}, {1000, 4096}},
                                           ScaleRow{"Thin", {20000, 2}, {4096, 1}},
                                           ScaleRow{"OverTheDecodeBound", {8000, 5000}, {4096, 2560}},
                                           ScaleRow{"WidePng", {5000, 3000}, {4096, 2457}, "PNG"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatImageImportTest, OrientationOfThePictureIsApplied) {
    // Stored 40×20, left red and right blue, to be shown turned a quarter clockwise: red on top.
    const auto outcome = import(encoded(halves(40, 20), "JPEG", QImageIOHandler::TransformationRotate90));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    const QImage stored = decodedFile(outcome.value->url);
    ASSERT_EQ(stored.size(), QSize(20, 40));
    EXPECT_TRUE(near(stored.pixel(10, 5), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(stored.pixel(10, 35), qRgb(0, 0, 255)));
}

TEST_F(ChatImageImportTest, TransparencyBecomesWhite) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const auto outcome = import(encoded(image, "PNG"));
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(near(decodedFile(outcome.value->url).pixel(8, 8), qRgb(255, 255, 255)));
}

TEST_F(ChatImageImportTest, BytesThatAreNoImageAreRefusedAndNothingIsWritten) {
    const QByteArray truncatedPng = encoded(halves(64, 64), "PNG").left(40);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("plain text, not a picture"), truncatedPng}) {
        const auto outcome = import(bytes);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(describeError(outcome.error),
                  QStringLiteral("Буфер или медиатека не содержат поддерживаемое изображение."));
    }
    EXPECT_TRUE(drafts.files().isEmpty());
}

// The reader's allocation limit is process-wide and the program raises Qt's default: the bound must
// hold under any limit, none included. The decode puts its own limit in place once, so it is lifted
// after that.
class ChatImageImportUnlimitedTest : public ChatImageImportTest {
protected:
    void SetUp() override {
        BoundedDecode::limitAllocations();
        QImageReader::setAllocationLimit(0);
    }
    void TearDown() override { QImageReader::setAllocationLimit(m_limit); }

private:
    const int m_limit = QImageReader::allocationLimit();
};

// Pictures of a few bytes that are huge once decoded (a bitmap whose header claims 2 × 60,000,000
// pixels, an icon claiming 16 × 16 around a PNG of 8000 × 8000) are refused before their pixels are
// read, as any unreadable picture is.
TEST_F(ChatImageImportUnlimitedTest, PicturesOverTheDecodeBoundAreRefusedAndNothingIsWritten) {
    for (const crafted_images::CraftedFile& file : crafted_images::overTheBound()) {
        const auto outcome = import(file.bytes);
        EXPECT_EQ((outcome.ok() ? QStringLiteral("imported") : describeError(outcome.error)).toStdString(),
                  "Буфер или медиатека не содержат поддерживаемое изображение.")
            << file.name;
    }
    EXPECT_TRUE(drafts.files().isEmpty());
}

TEST_F(ChatImageImportTest, StoppedImportLeavesNothingWritten) {
    std::stop_source stop;
    auto outcome = testing_support::start(ChatImageImport::importImageData(
        encoded(halves(800, 600), "PNG"), drafts.target(), stop.get_token()));
    stop.request_stop();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }, 30000));
    EXPECT_TRUE(isCancellation(outcome->error));
    // The encoding may still run in the pool; it writes nothing.
    EXPECT_TRUE(drafts.files().isEmpty());
}

} // namespace
