#pragma once

#include "shell/AccountTabs.h"

#include <QList>
#include <QMainWindow>

#include <functional>

class AccountScreens;
class AccountTab;
class AccountTabsView;
class CallWindowRouter;
class QAction;
class QMenu;
class UpdateController;

// The main window "Velarin": the account tabs and the menu of the application. The menu's commands
// forward to the tabs, the selected tab's session and the updater; their enabled state follows the
// state they depend on.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1120, 780};
    static constexpr int kMaximumNumberedTabs = 8;

    // Whether "Обновить данные" can act on `tab` (the selected one, or none).
    [[nodiscard]] static bool canRefresh(const AccountTab* tab);

    // Everything passed in outlives the window. `present` brings this window forward and, with a
    // call id, opens the tab's call window; `openSettings` shows the settings window; `screens` builds
    // the tabs' pages (null: placeholders).
    MainWindow(AccountTabs& accounts, UpdateController& updater, CallWindowRouter& callWindows,
               AccountTabs::PresentProfile present, std::function<void()> openSettings,
               QWidget* parent = nullptr, AccountScreens* screens = nullptr);
    ~MainWindow() override;

    // Shows the window over the others and gives it the focus.
    void present();

    [[nodiscard]] AccountTabsView* tabsView() const { return m_tabsView; }
    [[nodiscard]] QAction* newTabAction() const { return m_newTab; }
    [[nodiscard]] QAction* refreshAction() const { return m_refresh; }
    [[nodiscard]] QAction* nextTabAction() const { return m_nextTab; }
    [[nodiscard]] QAction* previousTabAction() const { return m_previousTab; }
    [[nodiscard]] QAction* preferencesAction() const { return m_preferences; }
    [[nodiscard]] QAction* quitAction() const { return m_quit; }
    [[nodiscard]] QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    // One per tab, in tab order.
    [[nodiscard]] const QList<QAction*>& tabActions() const { return m_tabActions; }
    [[nodiscard]] QMenu* accountsMenu() const { return m_accountsMenu; }

private:
    void buildMenu(std::function<void()> openSettings);
    void rebuildTabItems();
    void updateActions();
    void addTab();
    void refreshSelected();

    AccountTabs& m_accounts;
    UpdateController& m_updater;
    const AccountTabs::PresentProfile m_present;
    AccountTabsView* m_tabsView = nullptr;
    QMenu* m_accountsMenu = nullptr;
    QAction* m_newTab = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_nextTab = nullptr;
    QAction* m_previousTab = nullptr;
    QAction* m_tabSeparator = nullptr;
    QAction* m_preferences = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QList<QAction*> m_tabActions;
    QObject* m_tabWatch = nullptr; // parent of the connections to the tabs' signals, renewed with them
};
