#pragma once

#include "chat/media/import/ChatDraftTarget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

// A drafts folder of the test's own; names drafts the way the capture object does.
struct TestDrafts {
    QTemporaryDir root;

    [[nodiscard]] ChatDraftTarget target() const {
        const QString folder = root.path();
        return [folder](const QString& extension) {
            return QUrl::fromLocalFile(folder + QLatin1Char('/') +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') +
                                       extension);
        };
    }
    [[nodiscard]] QStringList files() const {
        return QDir(root.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// The POSIX mode bits of a file; 0 when it cannot be read.
inline unsigned fileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777U) : 0U;
}
