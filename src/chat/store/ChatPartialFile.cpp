#include "chat/store/ChatPartialFile.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPartialPrefix = QStringLiteral(".partial-");
// A sweep can take a new file away only between its creation and its lock; another name is tried then.
constexpr int kCreateAttempts = 8;

[[noreturn]] void throwPartialFileError(int code) {
    throw CodedError(code, QString::fromLocal8Bit(std::strerror(code)));
}

bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ChatPartialFile::ChatPartialFile(const QString& folder) {
    const QByteArray pattern =
        QFile::encodeName(QDir(folder).filePath(kPartialPrefix + QStringLiteral("XXXXXX")));
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        QByteArray name = pattern;
        // Mode 0600; closed on exec, so that a started program never inherits the lock.
        const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0) {
            throwPartialFileError(errno);
        }
        // Waits only while a sweep looks at this very file. A file system without such locks leaves
        // the file unlocked, and a sweep there, unable to lock it either, leaves it alone.
        int locked = 0;
        do {
            locked = ::flock(descriptor, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            const int code = errno;
            ::unlink(name.constData());
            ::close(descriptor);
            throwPartialFileError(code);
        }
        if (status.st_nlink == 0) {
            ::close(descriptor); // a sweep removed it before the lock was taken
            continue;
        }
        m_descriptor = descriptor;
        m_path = QFile::decodeName(name);
        return;
    }
    throwPartialFileError(EAGAIN);
}

ChatPartialFile::~ChatPartialFile() {
    if (!m_committed && m_descriptor >= 0) {
        ::unlink(QFile::encodeName(m_path).constData());
    }
    close();
}

void ChatPartialFile::close() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void ChatPartialFile::write(QByteArrayView bytes) {
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_descriptor, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwPartialFileError(errno);
        }
        next += written;
        left -= written;
    }
}

void ChatPartialFile::commit(const QString& destination) {
    // Renamed while the lock is held: a sweep never sees an unlocked file that is complete.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(destination).constData()) != 0) {
        throwPartialFileError(errno);
    }
    m_committed = true;
    close();
}

int ChatPartialFile::removeAbandoned(const QString& folder) {
    int removed = 0;
    const QStringList names = QDir(folder).entryList({kPartialPrefix + QLatin1Char('*')},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0) {
            continue;
        }
        // Taken only when no writer holds the file; removed while held, so that a writer that
        // created it just now sees it gone once it has its lock, and makes another.
        struct stat opened {};
        struct stat named {};
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::fstat(descriptor, &opened) == 0 &&
            S_ISREG(opened.st_mode) && ::lstat(path.constData(), &named) == 0 && isSameFile(opened, named) &&
            ::unlink(path.constData()) == 0) {
            ++removed;
        }
        ::close(descriptor);
    }
    return removed;
}
