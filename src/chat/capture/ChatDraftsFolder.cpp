/*
 * Finds, creates and checks the per-user folder for drafts and makes up file names inside it. Each
 * request for a draft name goes through ensure() again, so a folder that was removed or had its
 * mode changed since the last draft is made anew or refused.
 */
#include "chat/capture/ChatDraftsFolder.h"

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDraftsFolderName = QStringLiteral("VelarinChatDrafts");
constexpr mode_t kFolderMode = 0700;

} // namespace

ChatDraftsFolder::ChatDraftsFolder(QString parent)
    : m_parent(parent.isEmpty() ? defaultParent() : std::move(parent)) {}

QString ChatDraftsFolder::defaultParent() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative value is ignored like an unset one, because it would depend on the working
    // directory.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime))) {
        return QString::fromLocal8Bit(runtime);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString ChatDraftsFolder::path() const {
    return QDir(m_parent).filePath(kDraftsFolderName);
}

QString ChatDraftsFolder::ensure() const {
    const QString folder = path();
    const QByteArray native = QFile::encodeName(folder);
    if (!QDir().mkpath(m_parent)) {
        throw ChatDraftsFolderError();
    }
    // mkdir both tests and creates in one step, so no one can slip a folder in between a check and
    // the creation.
    if (::mkdir(native.constData(), kFolderMode) == 0) {
        // The umask may have taken bits away; it never adds any, but set the mode exactly anyway.
        if (::chmod(native.constData(), kFolderMode) != 0) {
            throw ChatDraftsFolderError();
        }
        return folder;
    }
    if (errno != EEXIST) {
        throw ChatDraftsFolderError();
    }
    // lstat: a symbolic link planted in place of the folder is refused, not followed.
    struct stat info {};
    // The mask keeps the setuid, setgid and sticky bits too, so 0755 and 01700 are both refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 07777) != kFolderMode) {
        throw ChatDraftsFolderError();
    }
    return folder;
}

QUrl ChatDraftsFolder::draftURL(const QString& extension) const {
    const QString folder = ensure();
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + u'.' + extension;
    return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

QString ChatDraftsFolderError::description() const {
    return QString::fromUtf8("Не удалось подготовить папку для черновиков вложений.");
}
