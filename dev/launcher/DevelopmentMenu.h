#pragma once

#include "dev/launcher/InviteAcceptanceSheet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AccountTabs;
class QAction;
class QMainWindow;
class QMenu;

namespace devlauncher {

class DevelopmentEnvironment;

// The main window's "Разработка" menu in velarin-dev: what the service's web pages would do that the
// program itself cannot, such as accepting an invitation link as the selected tab's account.
class DevelopmentMenu final : public QObject {
    Q_OBJECT
public:
    // The invitation token of a link "<origin>/invite/<token>" on the service's host, or of a bare
    // token; none for anything else.
    [[nodiscard]] static std::optional<QString> inviteToken(const QString& link);

    // Adds the menu to `window`'s menu bar; a child of the window.
    DevelopmentMenu(DevelopmentEnvironment& environment, AccountTabs& tabs, QMainWindow* window);

    [[nodiscard]] QMenu* menu() const { return m_menu; }
    [[nodiscard]] QAction* acceptInviteAction() const { return m_acceptInvite; }
    // Checked while the selected tab runs as a computer without a camera; none with pretend media.
    [[nodiscard]] QAction* noCameraAction() const { return m_noCamera; }
    // The sheet the action opened, while it is open.
    [[nodiscard]] InviteAcceptanceSheet* inviteSheet() const { return m_sheet; }

    // Accepts `link` for the selected tab's account and reloads every signed-in tab's account data,
    // so both friends see each other at once. The failure text, or none on success.
    std::optional<QString> acceptInvite(const QString& link);

private:
    void updateActions();
    void openInviteSheet();
    void setNoCamera(bool absent);

    DevelopmentEnvironment& m_environment;
    AccountTabs& m_tabs;
    QMenu* m_menu = nullptr;
    QAction* m_acceptInvite = nullptr;
    QAction* m_noCamera = nullptr;
    QPointer<InviteAcceptanceSheet> m_sheet;
};

} // namespace devlauncher
