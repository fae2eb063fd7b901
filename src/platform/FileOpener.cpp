/*
 * Hands a local file to the desktop's application for its type, or merely shows it in the file
 * manager when opening it could run something. DesktopFileOpener::open() turns other URLs away,
 * asks runsSomething() about the path, then calls one of two injected actions. runsSomething()
 * looks at the name first and then the contents, and one sign is enough. The default show action
 * asks over D-Bus without waiting and falls back to the containing folder.
 */
#include "platform/FileOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>

namespace {

// Types whose default handler may run the file rather than show it.
const QStringList& runnableTypes() {
    static const QStringList kTypes{
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-object"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("text/x-perl"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("text/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/x-jar"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-bat"),
        QStringLiteral("application/x-makeself"),
        QStringLiteral("application/x-shar"),
    };
    return kTypes;
}

// Names that run whatever the content sniffing says.
const QStringList& runnableSuffixes() {
    static const QStringList kSuffixes{
        QStringLiteral("desktop"), QStringLiteral("sh"),       QStringLiteral("bash"), QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"),      QStringLiteral("fish"), QStringLiteral("py"),
        QStringLiteral("pyw"),     QStringLiteral("pl"),       QStringLiteral("rb"),   QStringLiteral("php"),
        QStringLiteral("run"),     QStringLiteral("bin"),      QStringLiteral("out"),  QStringLiteral("elf"),
        QStringLiteral("so"),      QStringLiteral("appimage"), QStringLiteral("jar"),  QStringLiteral("exe"),
        QStringLiteral("msi"),     QStringLiteral("com"),      QStringLiteral("bat"),  QStringLiteral("cmd"),
        QStringLiteral("ps1"),     QStringLiteral("command"),  QStringLiteral("lnk"),  QStringLiteral("scr"),
    };
    return kSuffixes;
}

bool isRunnableType(const QMimeType& type) {
    if (!type.isValid()) {
        return false;
    }
    for (const QString& runnable : runnableTypes()) {
        // inherits() matches the type itself and its ancestors, so a subtype of a listed entry
        // counts without being listed.
        if (type.inherits(runnable)) {
            return true;
        }
    }
    return false;
}

void showInFileManagerOrFolder(const QString& path) {
    const QUrl file = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and then a startup id, so the single file goes as a
    // one-element list; encoded, a space in its name travels as %20.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The reply arrives through the event loop after this function has returned: hence the folder
    // captured by value and a heap watcher that deletes itself once done.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError()) {
            // No file manager on the bus: its folder at least.
            QDesktopServices::openUrl(folder);
        }
        done->deleteLater();
    });
}

} // namespace

DesktopFileOpener::DesktopFileOpener()
    : DesktopFileOpener(Actions{[](const QUrl& file) { return QDesktopServices::openUrl(file); },
                                showInFileManagerOrFolder}) {}

DesktopFileOpener::DesktopFileOpener(Actions actions)
    : m_actions(std::move(actions)) {}

bool DesktopFileOpener::open(const QUrl& file) {
    if (!file.isLocalFile()) {
        return false;
    }
    const QString path = file.toLocalFile();
    if (runsSomething(path)) {
        // Shown, not run: the file manager (or its folder) answers later, if at all.
        if (m_actions.showInFileManager) {
            m_actions.showInFileManager(path);
        }
        // Tells only whether the file exists, as the outcome of showing it is not known yet. A
        // missing "a.txt" gets here too: it cannot be read, so it counts as runnable, and the
        // answer is false.
        return QFileInfo::exists(path);
    }
    // An empty action reads as false here; calling it would throw.
    return m_actions.openWithApplication && m_actions.openWithApplication(file);
}

bool DesktopFileOpener::runsSomething(const QString& path) {
    const QFileInfo info(path);
    // suffix() is the part after the last dot: "setup.SH" matches "sh", while "libx.so.1" gives
    // "1" and goes on to the content checks.
    if (runnableSuffixes().contains(info.suffix(), Qt::CaseInsensitive)) {
        return true;
    }
    QFile file(path);
    // A directory fails to open as well, so it is shown too.
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // An interpreter line makes a script of any name.
    if (file.peek(2) == QByteArrayLiteral("#!")) {
        return true;
    }
    const QMimeDatabase types;
    // Extension and contents are judged separately and either match suffices: a program named
    // photo.jpg is image/jpeg by extension but an executable by its data. peek() left the read
    // position at the start for the second look.
    return isRunnableType(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension)) ||
           isRunnableType(types.mimeTypeForData(&file));
}
