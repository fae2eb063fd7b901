#include "chat/media/import/ChatImageImport.h"

#include "picture/BoundedDecode.h"
#include "chat/media/import/ChatImportFiles.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace ChatImageImport {

QByteArray encodeJpeg(const QByteArray& bytes) {
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    // Pasted bytes are as much a stranger's file as a received one: decoded within the same bound
    // (a JPEG larger than it is scaled by its decoder), so a file of a few bytes claiming a huge
    // picture is refused before its pixels are read.
    const auto bound = [](QSize natural) {
        return BoundedDecode::fitWithin(natural, {kMaximumSide, kMaximumSide});
    };
    QImage image = BoundedDecode::read(input, bound).image;
    if (image.isNull()) {
        throw LiveError(QStringLiteral("Буфер или медиатека не содержат поддерживаемое изображение."));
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
