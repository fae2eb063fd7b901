#include "platform/SettingsUserDefaults.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kModeBits = 07777;

// QSettings reads '/' and '\' in a key as group separators, so "a/b" and "a//b" would name the
// same value. Keys carry outside text (account ids), so they are escaped to stay one-to-one.
QString settingsKey(const QString& key) {
    QString escaped = key;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return escaped;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// Sets the mode through a descriptor opened without following a final symlink, so a link never
// redirects the change to another file. A failure leaves the mode as it was: reads still work and
// the file's folder is what keeps others out.
void tighten(const QByteArray& path, int openFlags, mode_t mode) {
    const Descriptor fd(::open(path.constData(), openFlags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return;
    }
    const bool expectedType = (openFlags & O_DIRECTORY) ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (expectedType && (info.st_mode & kModeBits) != mode) {
        (void)::fchmod(fd.get(), mode);
    }
}

// Every folder this makes is private (mkdir's mode is only ever narrowed by the umask); folders that
// already exist above the file's own are the user's and stay as they are.
void makeFolders(const QByteArray& folder) {
    if (folder.isEmpty() || ::mkdir(folder.constData(), kFolderMode) == 0 || errno == EEXIST) {
        return;
    }
    if (errno != ENOENT) {
        return;
    }
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash <= 0) {
        return;
    }
    makeFolders(folder.left(slash));
    (void)::mkdir(folder.constData(), kFolderMode);
}

// Before QSettings writes anything: the folder exists as 0700 and the file as 0600. QSettings
// replaces the file on every sync with a new one that takes over the old one's mode.
void preparePrivateFile(const QString& filePath) {
    const QFileInfo info(filePath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    makeFolders(folder);
    tighten(folder, O_RDONLY | O_DIRECTORY, kFolderMode);
    const Descriptor created(
        ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    tighten(file, O_RDONLY, kFileMode);
}

} // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    preparePrivateFile(m_settings->fileName());
}

SettingsUserDefaults::SettingsUserDefaults(const QString& organization, const QString& application)
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organization,
                                             application)) {
    preparePrivateFile(m_settings->fileName());
}

SettingsUserDefaults::~SettingsUserDefaults() = default;

QString SettingsUserDefaults::fileName() const {
    return m_settings->fileName();
}

std::optional<QVariant> SettingsUserDefaults::storedValue(const QString& key) const {
    const QString name = settingsKey(key);
    if (!m_settings->contains(name)) {
        return std::nullopt;
    }
    return m_settings->value(name);
}

void SettingsUserDefaults::storeValue(const QString& key, const QVariant& value) {
    m_settings->setValue(settingsKey(key), value);
    sync();
}

void SettingsUserDefaults::removeValue(const QString& key) {
    m_settings->remove(settingsKey(key));
    sync();
}

void SettingsUserDefaults::sync() {
    m_settings->sync();
    // The new file normally inherits 0600; this covers a file that was removed meanwhile and written
    // afresh with the umask's mode.
    preparePrivateFile(m_settings->fileName());
}
