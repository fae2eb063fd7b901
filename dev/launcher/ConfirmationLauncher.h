#pragma once

#include "dev/launcher/ConfirmationPage.h"
#include "platform/BrowserLauncher.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class BrowserCallbackRouter;
class BrowserWebAuthorizer;

namespace devservice {
class DevelopmentAccountService;
}

namespace devlauncher {

class ServiceDirectory;

// The development launcher's browser: instead of the service's authorization page in a browser it
// shows a ConfirmationPage in the program. Confirm plays the user confirming on the service's page
// and hands the callback URL to the program through the callback router, the way the browser's
// callback arrives; Cancel ends the waiting browser step as a cancelled sign-in, which shows nothing.
//
// The page's step is the tab's browser step that is waiting without a page of its own when the page
// opens (a browser step opens its page after it starts waiting, and a tab waits for one step at a
// time). A page whose step ends elsewhere (the tab's own Cancel, the tab closed) closes by itself.
// A page opens over the window's sheet that has the keyboard, if any, and takes the keyboard.
class ConfirmationLauncher final : public QObject, public BrowserLauncher {
    Q_OBJECT
public:
    // The browser steps of the program's tabs.
    using BrowserSteps = std::function<QList<BrowserWebAuthorizer*>()>;

    // The service, the directory and the router outlive the launcher.
    ConfirmationLauncher(devservice::DevelopmentAccountService& accounts, const ServiceDirectory& directory,
                         BrowserCallbackRouter& router, QObject* parent = nullptr);
    ~ConfirmationLauncher() override;

    // Refuses a page the service does not know (the browser step then fails to open).
    [[nodiscard]] bool open(const QUrl& url, bool ephemeral) override;

    void setBrowserSteps(BrowserSteps steps) { m_steps = std::move(steps); }
    // The window the pages open over (or over its sheet that has the keyboard); none makes them
    // windows of their own.
    void setWindow(QWidget* window) { m_window = window; }

    // The pages open now, oldest first.
    [[nodiscard]] QList<ConfirmationPage*> openPages() const;

Q_SIGNALS:
    void pageOpened(devlauncher::ConfirmationPage* page);

private:
    struct OpenPage {
        QPointer<ConfirmationPage> page;
        QPointer<BrowserWebAuthorizer> step;
        // The page's identity for lookups that may run while it is being destroyed, when it is no
        // longer a ConfirmationPage and must not be cast to one.
        const QObject* key = nullptr;
        bool answered = false;
    };

    // The window a new page opens over.
    [[nodiscard]] QWidget* pageParent() const;
    [[nodiscard]] BrowserWebAuthorizer* newStep() const;
    void confirm(const QUrl& url, const QString& startedBy, ConfirmationPage::Mode mode,
                 const ConfirmationPage::Choice& choice);
    void markAnswered(const QObject* page);
    void cancel(ConfirmationPage* page);
    // A page destroyed without an answer (the sheet it opened over went) ends its step as Cancel.
    void cancelUnanswered(const QObject* page);
    void forget(const QObject* page);

    devservice::DevelopmentAccountService& m_accounts;
    const ServiceDirectory& m_directory;
    const QPointer<BrowserCallbackRouter> m_router;
    BrowserSteps m_steps;
    QPointer<QWidget> m_window;
    QList<OpenPage> m_pages;
};

} // namespace devlauncher
