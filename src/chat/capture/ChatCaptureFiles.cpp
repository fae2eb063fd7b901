/*
 * Thin wrappers over unlink, stat and chmod that, except for the deletion, turn errno into a
 * CodedError carrying the system's text.
 */
#include "chat/capture/ChatCaptureFiles.h"

#include "core/Errors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void throwSystemError(int code) {
    throw CodedError(code, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

namespace ChatCaptureFiles {

// An empty path is skipped, which also covers a URL that is not a local file, since toLocalFile()
// is empty for it.
void removeQuietly(const QString& path) {
    if (!path.isEmpty()) {
        ::unlink(QFile::encodeName(path).constData());
    }
}

qint64 size(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        throwSystemError(errno);
    }
    return static_cast<qint64>(info.st_size);
}

void makePrivate(const QString& path) {
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) {
        throwSystemError(errno);
    }
}

} // namespace ChatCaptureFiles
