#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens a local file for the user: with the desktop's application for its type, or, for a type that
// runs something itself (a launcher, a script, a program), only shown in the file manager, so a file
// from a friend never runs by a click.
class FileOpener {
public:
    virtual ~FileOpener() = default;

    // False when nothing took the file: not a local file, or no application of the desktop did.
    virtual bool open(const QUrl& file) = 0;
};

// The desktop's handlers. The two actions are injectable so the choice is testable without a desktop.
class DesktopFileOpener final : public FileOpener {
public:
    struct Actions {
        // Hands the file to the application the desktop registers for its type; false when the
        // desktop has no way to open it.
        std::function<bool(const QUrl&)> openWithApplication;
        // Shows the file in the file manager.
        std::function<void(const QString& path)> showInFileManager;
    };

    // The desktop's own actions: its URL handler, and the file manager's ShowItems (else the folder).
    DesktopFileOpener();
    explicit DesktopFileOpener(Actions actions);

    bool open(const QUrl& file) override;

    // Whether opening `path` could run something: a desktop launcher, a script, a program or a
    // library, judged by its name and by its contents. A file that cannot be read counts as such.
    [[nodiscard]] static bool runsSomething(const QString& path);

private:
    Actions m_actions;
};
