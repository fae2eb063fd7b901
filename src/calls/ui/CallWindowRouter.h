#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

class AccountTabs;
class CallWindow;

// The call windows, at most one per tab and keyed by the tab's id. Opening brings an open window
// forward; dismissing closes it. A window keyed by the id of a tab that is gone stays empty.
class CallWindowRouter final : public QObject {
    Q_OBJECT
public:
    // `accounts` outlives the router.
    explicit CallWindowRouter(AccountTabs& accounts, QObject* parent = nullptr);
    ~CallWindowRouter() override;

    void open(const QUuid& tabID);
    void dismiss(const QUuid& tabID);
    [[nodiscard]] CallWindow* window(const QUuid& tabID) const;

private:
    AccountTabs& m_accounts;
    QHash<QUuid, QPointer<CallWindow>> m_windows;
};
