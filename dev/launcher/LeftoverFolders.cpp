#include "dev/launcher/LeftoverFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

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

} // namespace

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
        if (folder.isSymLink() || folder.ownerId() != ::getuid() || markedProcessRuns(folder.filePath())) {
            continue;
        }
        if (QDir(folder.filePath()).removeRecursively()) {
            ++removed;
        }
    }
    return removed;
}

} // namespace devlauncher::LeftoverFolders
