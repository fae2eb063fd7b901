#include "chat/media/import/ChatImageImport.h"

#include "chat/media/import/ChatImportFiles.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace {

QString notAnImageText() {
    return QStringLiteral("Буфер или медиатека не содержат поддерживаемое изображение.");
}

// Within the square of kMaximumSide, proportions kept, never a side of 0.
QSize boundedSize(QSize size) {
    if (std::max(size.width(), size.height()) <= ChatImageImport::kMaximumSide) {
        return size;
    }
    const QSize scaled =
        size.scaled(ChatImageImport::kMaximumSide, ChatImageImport::kMaximumSide, Qt::KeepAspectRatio);
    return {std::max(1, scaled.width()), std::max(1, scaled.height())};
}

} // namespace

namespace ChatImageImport {

QByteArray encodeJpeg(const QByteArray& bytes) {
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    // Scaling inside the decoder spares decoding a huge picture at full size. The stored size is
    // the one before the orientation is applied; a quarter turn keeps the longer side's length.
    if (const QSize stored = reader.size(); stored.isValid() && !stored.isEmpty()) {
        if (const QSize bounded = boundedSize(stored); bounded != stored) {
            reader.setScaledSize(bounded);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw LiveError(notAnImageText());
    }
    if (const QSize bounded = boundedSize(image.size()); bounded != image.size()) {
        image = image.scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: what shows through is white, as on a page.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flat);
    }
    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "JPEG", kJpegQuality) || jpeg.isEmpty()) {
        throw LiveError(QStringLiteral("Не удалось подготовить изображение."));
    }
    return jpeg;
}

QCoro::Task<ChatPendingAttachment> importImageData(QByteArray bytes, ChatDraftTarget draftTarget,
                                                   std::stop_token stop) {
    auto encoding = async::runInThreadPool([bytes = std::move(bytes)] { return encodeJpeg(bytes); }, stop);
    QByteArray jpeg = co_await std::move(encoding);
    const QUrl draft = draftTarget(QStringLiteral("jpg"));
    const QString path = draft.toLocalFile();
    // Awaited to its end even when stopped, so that a written file is always removed or kept.
    auto writing = async::runInThreadPool(
        [path, jpeg = std::move(jpeg)] {
            ChatImportFiles::writeAtomically(path, jpeg);
            ChatImportFiles::makePrivate(path);
            return ChatImportFiles::sizeOrZero(path);
        },
        {});
    const qint64 size = co_await std::move(writing);
    if (stop.stop_requested()) {
        ChatImportFiles::removeQuietly(path);
        throw CancellationError();
    }
    if (size > kChatImportMaximumBytes) {
        ChatImportFiles::removeQuietly(path);
        throw LiveError(QStringLiteral("Изображение больше 75 МБ."));
    }
    co_return ChatPendingAttachment{QUuid::createUuid(),
                                    ChatPendingMediaKind::file,
                                    draft,
                                    QStringLiteral("image.jpg"),
                                    QStringLiteral("image/jpeg"),
                                    size,
                                    std::nullopt};
}

} // namespace ChatImageImport
