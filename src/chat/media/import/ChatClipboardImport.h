#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

// What a paste imports, in this order: image files named on the clipboard (copied as files, under
// their own names), else PNG data, else TIFF data, else an image object (as lossless PNG bytes).
// Reading the clipboard and deciding are kept here; the capture object runs the imports.
namespace ChatClipboardImport {

// A paste with nothing image-like, or with no clipboard to read.
inline const QString kNoImageText = QStringLiteral("В буфере обмена нет изображения.");

struct Plan {
    enum class Kind {
        files,        // import each of `files` as a file, in clipboard order
        imageData,    // import `imageData` as image bytes
        limitReached, // image files, but four attachments are pending: `error`
        nothing,      // nothing image-like: `error`
    };
    Kind kind = Kind::nothing;
    QList<QUrl> files;
    QByteArray imageData;
    QString error;
};

// True when a paste would import something: image files, PNG or TIFF data, or an image object.
[[nodiscard]] bool canImportClipboardImage(const QMimeData& data);

// The import a paste runs with `pendingCount` attachments pending; only as many files as still fit
// (4 − pending), the rest ignored.
[[nodiscard]] Plan plan(const QMimeData& data, int pendingCount);

// The local files on the clipboard whose contents are images, in clipboard order.
[[nodiscard]] QList<QUrl> imageFiles(const QMimeData& data);

} // namespace ChatClipboardImport
