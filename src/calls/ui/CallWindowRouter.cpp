#include "calls/ui/CallWindowRouter.h"

#include "calls/ui/CallWindow.h"

CallWindowRouter::CallWindowRouter(AccountTabs& accounts, QObject* parent)
    : QObject(parent)
    , m_accounts(accounts) {}

CallWindowRouter::~CallWindowRouter() {
    for (const QPointer<CallWindow>& window : std::as_const(m_windows)) {
        delete window.data();
    }
}

void CallWindowRouter::open(const QUuid& tabID) {
    QPointer<CallWindow>& window = m_windows[tabID];
    if (!window) {
        window = new CallWindow(tabID, m_accounts);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void CallWindowRouter::dismiss(const QUuid& tabID) {
    if (const QPointer<CallWindow> window = m_windows.take(tabID)) {
        window->close();
    }
}

CallWindow* CallWindowRouter::window(const QUuid& tabID) const {
    return m_windows.value(tabID);
}
