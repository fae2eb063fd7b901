/*
 * Builds the main window around the tabs view and keeps its menus in step with the account tabs.
 * The fixed menu items are made once in buildMenu(), while the items naming the tabs are thrown
 * away and made again on each tabsChanged. Changes of selection, readiness or busy state only pass
 * through updateActions(), which enables or disables the commands. The accounts and the updater
 * are held by reference and must outlive the window.
 */
#include "windows/MainWindow.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "shell/UpdateController.h"
#include "windows/AccountTabsView.h"
#include "windows/TabCycleFilter.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QMenu>
#include <QMenuBar>

MainWindow::MainWindow(AccountTabs& accounts, UpdateController& updater, CallWindowRouter& callWindows,
                       AccountTabs::PresentProfile present, std::function<void()> openSettings,
                       QWidget* parent, AccountScreens* screens)
    : QMainWindow(parent)
    , m_accounts(accounts)
    , m_updater(updater)
    , m_present(present) {
    setWindowTitle(QStringLiteral("Velarin"));
    // The member has already taken its own copy of the callback, so the parameter can be moved on
    // to the view.
    m_tabsView = new AccountTabsView(accounts, updater, callWindows, std::move(present), this, screens);
    setCentralWidget(m_tabsView);
    resize(kDefaultSize);
    buildMenu(std::move(openSettings));

    connect(&m_accounts, &AccountTabs::tabsChanged, this, &MainWindow::rebuildTabItems);
    connect(&m_accounts, &AccountTabs::selectionChanged, this, &MainWindow::updateActions);
    connect(&m_accounts, &AccountTabs::canAddChanged, this, &MainWindow::updateActions);
    // Has to follow buildMenu(), which makes the menu and the actions used here.
    rebuildTabItems();
}

MainWindow::~MainWindow() {
    // The filter is a child of the window and would be deleted only after this body. Taking it off
    // the application first keeps it from seeing events while the window is being torn down.
    qApp->removeEventFilter(findChild<TabCycleFilter*>());
}

bool MainWindow::canRefresh(const AccountTab* tab) {
    return tab && tab->isReady() && !tab->session().isBusy();
}

void MainWindow::present() {
    // A plain show() would leave a minimized window minimized. Raising and activating come last
    // because they need a window that is shown.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::buildMenu(std::function<void()> openSettings) {
    // Mnemonics: Alt and the underlined letter opens a menu, the letter alone then picks an item.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    m_newTab = file->addAction(QStringLiteral("&Новая вкладка аккаунта"), this, &MainWindow::addTab);
    m_newTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_refresh = file->addAction(QStringLiteral("&Обновить данные"), this, &MainWindow::refreshSelected);
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("&Выйти"), qApp, &QApplication::quit);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    // Also from the settings window and the sheets, which are windows of their own.
    m_quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Правка"));
    m_preferences = edit->addAction(QStringLiteral("&Настройки…"), this, std::move(openSettings));
    m_preferences->setMenuRole(QAction::PreferencesRole);
    m_preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

    m_accountsMenu = menuBar()->addMenu(QStringLiteral("&Аккаунты"));
    // These two keys are handled by the filter below, which wins over text fields; the menu only
    // names them (a tab character in the text puts the shortcut into the menu's shortcut column).
    m_nextTab = m_accountsMenu->addAction(QStringLiteral("Следующая вкладка\tCtrl+Tab"), &m_accounts,
                                          [this] { m_accounts.selectNext(1); });
    m_previousTab = m_accountsMenu->addAction(QStringLiteral("Предыдущая вкладка\tCtrl+Shift+Tab"),
                                              &m_accounts, [this] { m_accounts.selectNext(-1); });
    // The tab items are appended to the menu on each rebuild, so they land below this separator.
    m_tabSeparator = m_accountsMenu->addSeparator();
    // Installed on the application, the filter sees key events before the focused widget does.
    // Both actions must exist by now, and the window as parent lets the destructor find the
    // filter.
    qApp->installEventFilter(new TabCycleFilter(this, m_nextTab, m_previousTab, this));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Справка"));
    m_checkForUpdates = help->addAction(QStringLiteral("&Проверить обновления…"), &m_updater,
                                        &UpdateController::checkForUpdates);
    // The updater's own flag, read whenever the menu is about to show.
    connect(help, &QMenu::aboutToShow, this,
            [this] { m_checkForUpdates->setEnabled(m_updater.canCheckForUpdates()); });
    // Gives the item its state until the menu is first opened.
    m_checkForUpdates->setEnabled(m_updater.canCheckForUpdates());
    // Reads the state again as either menu opens, in addition to the signals that keep it current.
    for (QMenu* menu : {file, m_accountsMenu}) {
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateActions);
    }
}

void MainWindow::rebuildTabItems() {
    qDeleteAll(m_tabActions);
    m_tabActions.clear();
    // This object is the context of every per-tab connection below, so deleting it drops them all
    // at once. Without that, tabs that stay would gain another set of connections on each rebuild,
    // and the old title handlers would write to the actions just deleted.
    delete m_tabWatch;
    m_tabWatch = new QObject(this);
    const QList<AccountTab*>& tabs = m_accounts.tabs();
    for (int position = 0; position < tabs.size(); ++position) {
        AccountTab* tab = tabs.at(position);
        // The item remembers the tab by id rather than by pointer, so a click looks the tab up at
        // that moment.
        const QUuid id = tab->id();
        auto* action = new QAction(tab->title(), m_accountsMenu);
        // Only the text a menu item shows: an "&" in a nickname is a character, not a mnemonic.
        action->setText(QString(tab->title()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(id);
        // Qt's digit keys have consecutive values: position 0 gives Ctrl+1 and position 2 gives
        // Ctrl+3. The number belongs to the position, so a rebuild may give it to another tab.
        // Tabs from the limit onwards get no shortcut.
        if (position < kMaximumNumberedTabs) {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + position)));
        }
        connect(action, &QAction::triggered, &m_accounts, [this, id] { m_accounts.select(id); });
        m_accountsMenu->addAction(action);
        m_tabActions.append(action);

        connect(tab, &AccountTab::titleChanged, m_tabWatch, [action, tab] {
            // The title is escaped here as above, or a renamed "A&B" would lose its "&" in the
            // menu.
            action->setText(QString(tab->title()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        });
        // Each tab is watched, not just the selected one, so a change of selection needs no new
        // connections.
        connect(tab, &AccountTab::readyChanged, m_tabWatch, [this] { updateActions(); });
        connect(&tab->session(), &LiveSession::busyChanged, m_tabWatch, [this] { updateActions(); });
    }
    updateActions();
}

void MainWindow::updateActions() {
    m_newTab->setEnabled(m_accounts.canAdd());
    m_refresh->setEnabled(canRefresh(m_accounts.selected()));
}

void MainWindow::addTab() {
    // Checked again here, so the command holds to the limit even if the item's enabled state is
    // out of date.
    if (!m_accounts.canAdd()) {
        return;
    }
    m_accounts.add();
    if (m_present) {
        // Names the tab selected after the addition and passes no call id, so no call window is
        // asked for.
        m_present(m_accounts.selectedID(), std::nullopt);
    }
}

void MainWindow::refreshSelected() {
    AccountTab* tab = m_accounts.selected();
    // The same test that enables the menu item, repeated at the moment of use; it also covers
    // having no selected tab.
    if (!canRefresh(tab)) {
        return;
    }
    // Not kept and not cancelled: the refresh reports through the session's own state.
    async::detach(*this, tab->session().refresh());
}
