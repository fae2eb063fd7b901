/*
 * Turns changes of a tab's call id into commands to the window router. The constructor subscribes
 * to the service's state signal, then takes the current id as its starting point and acts on it;
 * callIDChanged later compares each new state with that stored id. A new id opens the window, a
 * cleared one dismisses it.
 */
#include "calls/ui/CallWindowLifecycleBridge.h"

#include "calls/CallService.h"
#include "calls/ui/CallOpenRequest.h"
#include "calls/ui/CallWindowRouter.h"
#include "shell/AccountTab.h"

CallWindowLifecycleBridge::CallWindowLifecycleBridge(AccountTab& tab, CallWindowRouter& router,
                                                     QObject* parent)
    : QObject(parent)
    , m_tab(&tab)
    , m_router(router)
    , m_tabID(tab.id()) {
    connect(&tab.calls(), &CallService::stateChanged, this, &CallWindowLifecycleBridge::callIDChanged);
    m_callID = tab.calls().state().callID;
    if (m_callID) {
        m_router.open(m_tabID);
    } else {
        m_router.dismiss(m_tabID);
    }
}

void CallWindowLifecycleBridge::openCallRequested(const QVariant& object, const QVariantMap& userInfo) {
    if (!m_tab || !CallOpenRequest::isHonoured(object, userInfo, m_tab->calls().state().callID, m_tabID)) {
        return;
    }
    m_router.open(m_tabID);
    m_router.activate(m_tabID);
}

void CallWindowLifecycleBridge::callIDChanged() {
    if (!m_tab) {
        return;
    }
    const std::optional<QUuid> callID = m_tab->calls().state().callID;
    // An unchanged id stops here, so a window hidden by hand is not shown again by later state
    // changes of the same call.
    if (callID == m_callID) {
        return;
    }
    m_callID = callID;
    // One call id straight to another opens (brings forward) the same window.
    if (callID) {
        m_router.open(m_tabID);
    } else {
        m_router.dismiss(m_tabID);
    }
}
