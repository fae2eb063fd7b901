#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

class AccountTabs;
class CallWindow;

// The call windows, at most one per tab and keyed by the tab's id: the one guard that keeps a tab
// to one window. Opening brings an open (or hidden) window forward instead of making a second one;
// dismissing closes and drops it, and does nothing when there is none. A window keyed by the id of
// a tab that is gone stays empty.
class CallWindowRouter final : public QObject {
    Q_OBJECT
public:
    // `accounts` outlives the router.
    explicit CallWindowRouter(AccountTabs& accounts, QObject* parent = nullptr);
    ~CallWindowRouter() override;

    // Shows the tab's window, made if need be, raised over the program's windows.
    void open(const QUuid& tabID);
    // Asks the desktop to give the tab's open window the focus, the program coming to the front; best
    // effort, as the desktop decides (a Wayland compositor honours it with an activation token).
    void activate(const QUuid& tabID);
    // Asks for the user's attention on every shown call window, without taking the focus (a call
    // rings): the desktop marks them until the user turns to them.
    void alertOpenWindows();
    void dismiss(const QUuid& tabID);
    [[nodiscard]] CallWindow* window(const QUuid& tabID) const;

private:
    AccountTabs& m_accounts;
    QHash<QUuid, QPointer<CallWindow>> m_windows;
};
