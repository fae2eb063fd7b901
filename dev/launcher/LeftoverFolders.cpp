#include "dev/launcher/LeftoverFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devlauncher::LeftoverFolders {

namespace {

const QString kMarkName = QStringLiteral(".velarin-dev-process");

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat); none when no
// such process runs.
std::optional<QByteArray> startTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold spaces and parentheses: the fields after it are counted
    // from its last closing parenthesis.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    constexpr int kStartTimeAfterName = 22 - 3; // fields 3 onwards follow the name
    if (fields.size() <= kStartTimeAfterName) {
        return std::nullopt;
    }
    return fields.at(kStartTimeAfterName);
}

QByteArray markOf(qint64 pid, const QByteArray& started) {
    return QByteArray::number(pid) + ' ' + started + '\n';
}

bool markedProcessRuns(const QString& folder) {
    QFile mark(QDir(folder).filePath(kMarkName));
    if (!mark.open(QIODevice::ReadOnly)) {
        return true; // unmarked: not ours to judge
    }
    const QList<QByteArray> fields = mark.readAll().trimmed().split(' ');
    bool numeric = false;
    const qint64 pid = fields.value(0).toLongLong(&numeric);
    if (fields.size() != 2 || !numeric || pid <= 0) {
        return true;
    }
    const std::optional<QByteArray> started = startTime(pid);
    return started && *started == fields.at(1);
}

bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder opened for its lock, never through a symbolic link; -1 when it cannot be.
int openFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `descriptor` is still the folder at `path`: a sweep may have removed it meanwhile.
bool stillAt(int descriptor, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && opened.st_nlink > 0 &&
           ::lstat(QFile::encodeName(path).constData(), &named) == 0 && isSameFile(opened, named);
}

} // namespace

Hold::Hold(int descriptor)
    : m_descriptor(descriptor) {}

Hold::~Hold() {
    ::close(m_descriptor);
}

std::unique_ptr<Hold> hold(const QString& folder) {
    const int descriptor = openFolder(folder);
    if (descriptor < 0) {
        return nullptr;
    }
    // Shared with other runs on the folder; waits while a sweep is removing it. On a file system
    // without such locks a sweep cannot lock the folder either, and leaves it.
    while (::flock(descriptor, LOCK_SH) != 0 && errno == EINTR) {
    }
    if (!stillAt(descriptor, folder)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<Hold>(descriptor);
}

bool keep(const QString& folder) {
    const QString path = QDir(folder).filePath(kMarkName);
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool mark(const QString& folder, qint64 pid) {
    if (pid < 0) {
        pid = QCoreApplication::applicationPid();
    }
    const std::optional<QByteArray> started = startTime(pid);
    if (!started) {
        return false;
    }
    QSaveFile file(QDir(folder).filePath(kMarkName));
    return file.open(QIODevice::WriteOnly) &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(markOf(pid, *started)) > 0 && file.commit();
}

int sweep(const QString& parent, const QString& prefix) {
    int removed = 0;
    const QFileInfoList folders = QDir(parent).entryInfoList(
        {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink() || folder.ownerId() != ::getuid()) {
            continue;
        }
        const int descriptor = openFolder(folder.filePath());
        if (descriptor < 0) {
            continue;
        }
        // Locked alone for the whole removal: a run that takes its hold meanwhile waits, then finds
        // the folder gone. The mark is read under the lock, after a run that reuses the folder may
        // have dropped it.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && stillAt(descriptor, folder.filePath()) &&
            !markedProcessRuns(folder.filePath()) && QDir(folder.filePath()).removeRecursively()) {
            ++removed;
        }
        ::close(descriptor);
    }
    return removed;
}

} // namespace devlauncher::LeftoverFolders
