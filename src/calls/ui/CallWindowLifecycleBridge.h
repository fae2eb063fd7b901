#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class AccountTab;
class CallWindowRouter;

// Invisible, one per tab whichever tab is selected: opens the tab's call window when the tab's
// call state gets a call id and closes it when the id is cleared, so a call in any tab shows.
class CallWindowLifecycleBridge final : public QObject {
    Q_OBJECT
public:
    // `router` outlives the bridge.
    CallWindowLifecycleBridge(AccountTab& tab, CallWindowRouter& router, QObject* parent = nullptr);

    // A notification click for `callID`: opens the window only while that call is the tab's.
    void openFor(const QUuid& callID);

private:
    void stateChanged();

    const QPointer<AccountTab> m_tab;
    CallWindowRouter& m_router;
    const QUuid m_tabID;
    std::optional<QUuid> m_callID;
};
