#include "chat/media/import/ChatFileImport.h"

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/media/import/ChatImportFiles.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

#include <atomic>
#include <functional>

namespace {

constexpr qsizetype kMaximumFilenameScalars = 255;

QString fileTooLargeText() {
    return QStringLiteral("Файл больше 75 МБ.");
}

QString withoutControlCharacters(QString text) {
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

// The extension of the name as given, control characters and surrounding blanks aside.
QString extensionOf(const QString& name) {
    return QFileInfo(withoutControlCharacters(name).trimmed()).suffix();
}

// The first `count` Unicode scalar values; a surrogate pair counts once and is never split.
QString firstScalars(const QString& text, qsizetype count) {
    qsizetype end = 0;
    for (qsizetype scalars = 0; end < text.size() && scalars < count; ++scalars) {
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate())
                   ? 2
                   : 1;
    }
    return text.left(end);
}

} // namespace

namespace ChatFileImport {

// How the copy off the main thread ended. Named here rather than in the anonymous namespace: the
// import's coroutine frame holds one.
struct CopiedFile {
    ChatImportFiles::CopyEnd end = ChatImportFiles::CopyEnd::Copied;
    qint64 size = 0;
};

QString cleanedFilename(const QString& lastPathComponent) {
    QString name = QFileInfo(lastPathComponent).fileName();
    // Every control character goes, not only NUL: the name reaches the peer's screen and the
    // attachment's manifest, which refuses a name that is not a single clean path component.
    name = ChatE2EE::sanitizedFilename(withoutControlCharacters(name).trimmed()).trimmed();
    name = firstScalars(name, kMaximumFilenameScalars);
    return name.isEmpty() ? QStringLiteral("file") : name;
}

QString mediaType(const QString& filename) {
    const QString extension = extensionOf(filename);
    if (extension.isEmpty()) {
        return QStringLiteral("application/octet-stream");
    }
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

QString draftExtension(const QString& filename) {
    const QString extension = extensionOf(filename);
    return extension.isEmpty() ? QStringLiteral("bin") : extension;
}

QCoro::Task<ChatPendingAttachment> importFile(QUrl source, ChatDraftTarget draftTarget,
                                              std::stop_token stop) {
    async::throwIfCancelled(stop);
    const QString sourceName = source.fileName();
    const QUrl draft = draftTarget(draftExtension(sourceName));
    const QString from = source.toLocalFile();
    const QString to = draft.toLocalFile();

    // The copy is awaited to its end even when stopped, so that no file is left behind.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    const std::stop_callback<std::function<void()>> onStop(stop, [cancelled] { cancelled->store(true); });
    auto copying = async::runInThreadPool(
        [from, to, cancelled] {
            CopiedFile copied;
            copied.end = ChatImportFiles::copyCapped(from, to, kChatImportMaximumBytes, cancelled);
            if (copied.end == ChatImportFiles::CopyEnd::Copied) {
                ChatImportFiles::makePrivate(to);
                copied.size = ChatImportFiles::sizeOrZero(to);
            }
            return copied;
        },
        {});
    const CopiedFile copied = co_await std::move(copying);
    if (copied.end == ChatImportFiles::CopyEnd::OverLimit) {
        throw LiveError(fileTooLargeText());
    }
    if (copied.end == ChatImportFiles::CopyEnd::Cancelled || stop.stop_requested()) {
        ChatImportFiles::removeQuietly(to);
        throw CancellationError();
    }
    if (copied.size > kChatImportMaximumBytes) {
        ChatImportFiles::removeQuietly(to);
        throw LiveError(fileTooLargeText());
    }
    co_return ChatPendingAttachment{QUuid::createUuid(),
                                    ChatPendingMediaKind::file,
                                    draft,
                                    cleanedFilename(sourceName),
                                    mediaType(sourceName),
                                    copied.size,
                                    std::nullopt};
}

} // namespace ChatFileImport
