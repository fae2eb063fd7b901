/*
 * Passes the URL unchanged to Qt's desktop services, which pick a handler by its scheme.
 */
#include "chat/ui/ChatLinkOpener.h"

#include <QDesktopServices>

void DesktopChatLinkOpener::openLink(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
