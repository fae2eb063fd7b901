/*
 * Inspects clipboard data and decides what a paste would import, without importing anything
 * itself. Both the quick yes-or-no check and the full plan start from the same file filter, and
 * the plan then tries raw bytes before encoding an image object.
 */
#include "chat/media/import/ChatClipboardImport.h"

#include "chat/media/ChatPendingAttachment.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kTiffType = QStringLiteral("image/tiff");

bool isImageFile(const QMimeDatabase& types, const QUrl& url) {
    if (!url.isLocalFile()) {
        return false;
    }
    // The default match mode may read the file's contents as well as its name.
    const QMimeType type = types.mimeTypeForFile(url.toLocalFile());
    return type.name().startsWith(QLatin1String("image/"));
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding gives empty bytes, which plan() treats as no image.
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

} // namespace

namespace ChatClipboardImport {

QList<QUrl> imageFiles(const QMimeData& data) {
    QList<QUrl> files;
    if (!data.hasUrls()) {
        return files;
    }
    const QMimeDatabase types;
    for (const QUrl& url : data.urls()) {
        if (isImageFile(types, url)) {
            files.append(url);
        }
    }
    return files;
}

// Tests only which formats are offered, without reading image bytes or looking at the pending
// count.
bool canImportClipboardImage(const QMimeData& data) {
    return !imageFiles(data).isEmpty() || data.hasFormat(kPngType) || data.hasFormat(kTiffType) ||
           data.hasImage();
}

Plan plan(const QMimeData& data, int pendingCount) {
    Plan result;
    if (QList<QUrl> files = imageFiles(data); !files.isEmpty()) {
        if (pendingCount >= kMaximumPendingAttachments) {
            result.kind = Plan::Kind::limitReached;
            result.error = kPendingAttachmentsLimitText;
            return result;
        }
        result.kind = Plan::Kind::files;
        // With three of four places taken, mid(0, 1) keeps the first file. Clamping a negative
        // count to 0 keeps the result within the maximum.
        result.files = files.mid(0, kMaximumPendingAttachments - std::max(0, pendingCount));
        return result;
    }
    for (const QString& type : {kPngType, kTiffType}) {
        // A format that is offered but empty falls through to the next source.
        if (QByteArray bytes = data.data(type); !bytes.isEmpty()) {
            result.kind = Plan::Kind::imageData;
            result.imageData = std::move(bytes);
            return result;
        }
    }
    if (data.hasImage()) {
        if (QByteArray bytes = pngOf(qvariant_cast<QImage>(data.imageData())); !bytes.isEmpty()) {
            result.kind = Plan::Kind::imageData;
            result.imageData = std::move(bytes);
            return result;
        }
    }
    result.error = kNoImageText;
    return result;
}

} // namespace ChatClipboardImport
