#pragma once

#include "shell/AccountTabs.h"
#include "windows/AccountTabContent.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <QWindow>

class AccountScreens;
class AccountTab;
class AccountTabBar;
class CallWindowLifecycleBridge;
class CallWindowRouter;
class QPushButton;
class UpdateController;

// The content of the main window: the tab bar over the selected tab's content, or over the
// storage-error view while the tab catalogue cannot be read. It also starts the tabs once shown,
// reports the application's activity to them, asks before a signed-in tab is closed, shows the
// notices the tabs raise, and keeps one call-window bridge per tab.
class AccountTabsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{940, 610};

    // `present` brings the main window forward and, with a call id, opens the tab's call window; it
    // is installed into the tabs once the view is on screen. `screens` builds the tabs' pages (null:
    // placeholders). Everything passed in outlives the view.
    AccountTabsView(AccountTabs& accounts, UpdateController& updater, CallWindowRouter& callWindows,
                    AccountTabs::PresentProfile present, QWidget* parent = nullptr,
                    AccountScreens* screens = nullptr);
    ~AccountTabsView() override;

    [[nodiscard]] AccountTabBar* bar() const { return m_bar; }
    // The selected tab's content; null while no tab is selected.
    [[nodiscard]] AccountTabContent* content() const { return m_content; }
    // The view shown while no tab can be; null until it is first needed.
    [[nodiscard]] QWidget* storageErrorView() const { return m_storageError; }
    [[nodiscard]] QPushButton* storageRetryButton() const { return m_storageRetry; }
    [[nodiscard]] QMessageBox* noticeAlert() const { return m_notice; }
    [[nodiscard]] QMessageBox* closingConfirmation() const { return m_closing; }
    [[nodiscard]] AccountTab* closingTab() const;
    [[nodiscard]] CallWindowLifecycleBridge* bridge(const QUuid& tabID) const {
        return m_bridges.value(tabID);
    }

    // What the close button of `tab` does: ask first for a signed-in tab, else close at once.
    void requestClose(AccountTab* tab);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeStorageErrorView();
    void showSelected();
    void refreshStorageError();
    void showNotice();
    void closingAnswered(bool confirmed);
    void syncBridges();
    void reportActivity();
    void startWhenIdle();

    AccountTabs& m_accounts;
    CallWindowRouter& m_callWindows;
    AccountScreens* const m_screens;
    const AccountTabs::PresentProfile m_present;
    AccountTabBar* m_bar = nullptr;
    QWidget* m_body = nullptr;
    QPointer<AccountTabContent> m_content;
    QWidget* m_storageError = nullptr;
    class QLabel* m_storageErrorText = nullptr;
    QPushButton* m_storageRetry = nullptr;
    QPointer<QMessageBox> m_notice;
    QPointer<QMessageBox> m_closing;
    QPointer<AccountTab> m_closingTab;
    QHash<QUuid, CallWindowLifecycleBridge*> m_bridges;
    QHash<QUuid, QPointer<AccountTab>> m_bridgedTabs;
    QPointer<QWindow> m_watchedWindow;
    bool m_startPending = false;
};
