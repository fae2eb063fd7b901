#pragma once

#include "chat/media/ChatPendingAttachment.h"
#include "chat/media/import/ChatDraftTarget.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <stop_token>

// A picked file becomes a `file` attachment: a private copy in the drafts folder under the file's
// own name and media type. The source's size is looked at before anything is copied, so a huge file
// is refused at once, and the copy runs on the thread pool; a source without a size of its own (a
// device, a pipe) is copied only up to the limit.
namespace ChatFileImport {

// The attachment, or LiveError "Файл больше 75 МБ.", or the system's description of a failed step;
// CancellationError when `stop` ends it (a copy under way is then deleted). The limit of pending
// attachments is the caller's to check first.
[[nodiscard]] QCoro::Task<ChatPendingAttachment> importFile(QUrl source, ChatDraftTarget draftTarget,
                                                            std::stop_token stop);

// The name sent with the file: the last path component, without control characters, trimmed, the
// last piece after any backslash, at most 255 Unicode scalar values; "file" when nothing is left.
[[nodiscard]] QString cleanedFilename(const QString& lastPathComponent);
// The MIME type that the name's extension denotes, else "application/octet-stream". Control
// characters are no part of an extension.
[[nodiscard]] QString mediaType(const QString& filename);
// The draft's extension: the name's own, or "bin" when it has none.
[[nodiscard]] QString draftExtension(const QString& filename);

} // namespace ChatFileImport
