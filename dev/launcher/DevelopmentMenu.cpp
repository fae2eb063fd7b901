/*
 * Builds the "Разработка" menu on the main window and keeps its actions in step with the selected
 * account tab. A change of selection, of the tab list or of a tab's account runs updateActions(),
 * which works out what is enabled and checked from the tabs' current state. An invitation passes
 * from the sheet to acceptInvite(), which extracts the token, has the environment accept it as the
 * selected tab's account, and then refreshes the tabs that have a session. The camera action
 * writes to the environment's tab camera record, and updateActions() reads it back.
 */
#include "dev/launcher/DevelopmentMenu.h"

#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/launcher/InviteAcceptanceSheet.h"
#include "dev/launcher/ServiceDirectory.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"

#include <QAction>
#include <QSignalBlocker>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QUrl>

#include <QCoroTask>

namespace devlauncher {

namespace {

const QString kInvitePath = QStringLiteral("/invite/");

} // namespace

std::optional<QString> DevelopmentMenu::inviteToken(const QString& link) {
    const QString text = link.trimmed();
    // The service's tokens are base64url: a bare one has nothing else in it.
    static const QRegularExpression bareToken(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // A full link has a colon and slashes, which the pattern excludes, so it cannot be taken for a
    // bare token here.
    if (bareToken.match(text).hasMatch()) {
        return text;
    }
    // Strict parsing leaves a malformed link invalid instead of letting QUrl repair it.
    const QUrl url(text, QUrl::StrictMode);
    const QUrl origin = LiveSession::origin();
    // The port is compared as written: QUrl gives -1 when none is named, so a link with an
    // explicit 443 does not match an origin without a port.
    if (!url.isValid() || url.scheme() != origin.scheme() || url.host() != origin.host() ||
        url.port() != origin.port() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    const QString path = url.path();
    if (!path.startsWith(kInvitePath)) {
        return std::nullopt;
    }
    // The prefix is 8 characters, so "/invite/abc_1" leaves "abc_1". The pattern then refuses an
    // empty rest, or one with a further slash such as "abc/".
    const QString token = path.mid(kInvitePath.size());
    if (!bareToken.match(token).hasMatch()) {
        return std::nullopt;
    }
    return token;
}

DevelopmentMenu::DevelopmentMenu(DevelopmentEnvironment& environment, AccountTabs& tabs, QMainWindow* window)
    : QObject(window)
    , m_environment(environment)
    , m_tabs(tabs) {
    m_menu = window->menuBar()->addMenu(QStringLiteral("Разработка"));
    m_menu->setObjectName(QStringLiteral("developmentMenu"));
    m_acceptInvite = m_menu->addAction(QStringLiteral("Принять приглашение…"));
    m_acceptInvite->setObjectName(QStringLiteral("acceptInviteAction"));
    connect(m_acceptInvite, &QAction::triggered, this, &DevelopmentMenu::openInviteSheet);
    // Without real call media the action is never created and its pointer stays null, which
    // updateActions() checks for.
    if (environment.carriesCallMedia()) {
        m_noCamera = m_menu->addAction(QStringLiteral("Вкладка без камеры"));
        m_noCamera->setObjectName(QStringLiteral("noCameraAction"));
        m_noCamera->setCheckable(true);
        connect(m_noCamera, &QAction::toggled, this, &DevelopmentMenu::setNoCamera);
    }
    m_menu->addSeparator();
    QAction* folder = m_menu->addAction(QStringLiteral("Папка данных: %1").arg(environment.dataFolder()));
    folder->setEnabled(false);

    connect(&m_tabs, &AccountTabs::selectionChanged, this, &DevelopmentMenu::updateActions);
    connect(&m_tabs, &AccountTabs::tabsChanged, this, &DevelopmentMenu::updateActions);
    updateActions();
}

void DevelopmentMenu::updateActions() {
    // A tab's account comes and goes without the selection moving.
    for (AccountTab* each : m_tabs.tabs()) {
        // This runs again for the same tabs on each update. The unique connection keeps one
        // account change from calling updateActions() several times over.
        connect(each, &AccountTab::acceptedAccountIDChanged, this, &DevelopmentMenu::updateActions,
                Qt::UniqueConnection);
    }
    const AccountTab* tab = m_tabs.selected();
    m_acceptInvite->setEnabled(tab && tab->acceptedAccountID().has_value());
    if (m_noCamera) {
        // setChecked() would otherwise emit toggled and run setNoCamera(), writing back to the
        // record that is only being displayed here.
        const QSignalBlocker quiet(m_noCamera);
        m_noCamera->setEnabled(tab != nullptr);
        m_noCamera->setChecked(tab && m_environment.tabCameras().isAbsent(tab->title()));
    }
}

void DevelopmentMenu::setNoCamera(bool absent) {
    // Taken by the tab's next call: a call under way keeps the camera it joined with.
    if (const AccountTab* tab = m_tabs.selected()) {
        m_environment.tabCameras().setAbsent(tab->title(), absent);
    }
}

void DevelopmentMenu::openInviteSheet() {
    const AccountTab* tab = m_tabs.selected();
    // m_sheet is a QPointer and turns null once the closed sheet is deleted. Until then,
    // triggering the action again opens no second sheet.
    if (!tab || !tab->acceptedAccountID() || m_sheet) {
        return;
    }
    const QString label =
        m_environment.directory().personName(*tab->acceptedAccountID()).value_or(tab->title());
    m_sheet = new InviteAcceptanceSheet(
        label, [this](const QString& link) { return acceptInvite(link); }, qobject_cast<QWidget*>(parent()));
    m_sheet->open();
}

std::optional<QString> DevelopmentMenu::acceptInvite(const QString& link) {
    const std::optional<QString> token = inviteToken(link);
    if (!token) {
        return QStringLiteral("Это не ссылка-приглашение Velarin.");
    }
    const AccountTab* selected = m_tabs.selected();
    if (!selected || !selected->acceptedAccountID()) {
        return QStringLiteral("Сначала войдите в аккаунт в этой вкладке.");
    }
    if (const std::optional<QString> failure =
            m_environment.acceptInvite(*token, *selected->acceptedAccountID())) {
        return failure;
    }
    // Reached only after the service has accepted. The inviting friend may be signed in in another
    // tab, so the refresh is not limited to the selected one.
    for (AccountTab* tab : m_tabs.tabs()) {
        if (tab->session().hasSession()) {
            // The refresh reports through the session's own state; only what escapes it is reported.
            async::detach(*this, tab->session().refresh());
        }
    }
    return std::nullopt;
}

} // namespace devlauncher
