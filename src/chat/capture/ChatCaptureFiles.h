#pragma once

#include <QString>
#include <QUrl>

// The few file operations the capture needs, with the system's description on failure.
namespace ChatCaptureFiles {

// Deletes the file; a failure is ignored (the caller has nothing better to do).
void removeQuietly(const QString& path);
inline void removeQuietly(const QUrl& url) {
    removeQuietly(url.toLocalFile());
}
// The file's size in bytes; CodedError with the system's description when it cannot be read.
[[nodiscard]] qint64 size(const QString& path);
// Mode 0600; CodedError when it cannot be set.
void makePrivate(const QString& path);

} // namespace ChatCaptureFiles
