/*
 * Passes the page to QDesktopServices and returns its answer, ignoring `ephemeral`.
 */
#include "platform/BrowserLauncher.h"

#include <QDesktopServices>

bool DesktopBrowserLauncher::open(const QUrl& url, bool) {
    return QDesktopServices::openUrl(url);
}
