#include "calls/ui/CallWindowLifecycleBridge.h"

#include "calls/CallService.h"
#include "shell/AccountTab.h"
#include "calls/ui/CallWindowRouter.h"

CallWindowLifecycleBridge::CallWindowLifecycleBridge(AccountTab& tab, CallWindowRouter& router,
                                                     QObject* parent)
    : QObject(parent)
    , m_tab(&tab)
    , m_router(router)
    , m_tabID(tab.id()) {
    connect(&tab.calls(), &CallService::stateChanged, this, &CallWindowLifecycleBridge::stateChanged);
    // Once when placed: a call already under way shows at once.
    m_callID = tab.calls().state().callID;
    if (m_callID) {
        m_router.open(m_tabID);
    }
}

void CallWindowLifecycleBridge::openFor(const QUuid& callID) {
    if (m_tab && m_tab->calls().state().callID == callID) {
        m_router.open(m_tabID);
    }
}

void CallWindowLifecycleBridge::stateChanged() {
    if (!m_tab) {
        return;
    }
    const std::optional<QUuid> callID = m_tab->calls().state().callID;
    if (callID == m_callID) {
        return;
    }
    m_callID = callID;
    if (callID) {
        m_router.open(m_tabID);
    } else {
        m_router.dismiss(m_tabID);
    }
}
