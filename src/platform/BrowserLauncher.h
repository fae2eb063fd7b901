#pragma once

#include <QUrl>

// Opens a page in the user's web browser.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;

    // False when the desktop could not hand the page to a browser. `ephemeral` asks for a session that
    // shares no cookies with the user's browsing; the system browser cannot honour it, so it is only
    // passed along for launchers that can.
    [[nodiscard]] virtual bool open(const QUrl& url, bool ephemeral) = 0;
};

// The desktop's default browser, through the desktop's URL handler. Needs a GUI application object.
class DesktopBrowserLauncher final : public BrowserLauncher {
public:
    [[nodiscard]] bool open(const QUrl& url, bool ephemeral) override;
};
