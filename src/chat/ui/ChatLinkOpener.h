#pragma once

#include <QUrl>

// Hands a link to the desktop's handler for its scheme. Callers pass only links that
// chat_links::opensInDesktop() accepts.
class ChatLinkOpener {
public:
    virtual ~ChatLinkOpener() = default;
    virtual void openLink(const QUrl& url) = 0;
};

// The desktop's default handler (the browser, the mail program); its outcome is not reported.
class DesktopChatLinkOpener final : public ChatLinkOpener {
public:
    void openLink(const QUrl& url) override;
};
