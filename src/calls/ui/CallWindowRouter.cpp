/*
 * Keeps a table from tab id to call window, fills it on demand and empties it on dismissal. The
 * windows are made without a parent, so the router frees them itself, and guarded pointers let an
 * entry read as null once its window is destroyed.
 */
#include "calls/ui/CallWindowRouter.h"

#include "calls/ui/CallWindow.h"

#include <QApplication>
#include <QWindow>

CallWindowRouter::CallWindowRouter(AccountTabs& accounts, QObject* parent)
    : QObject(parent)
    , m_accounts(accounts) {}

CallWindowRouter::~CallWindowRouter() {
    for (const QPointer<CallWindow>& window : std::as_const(m_windows)) {
        delete window.data();
    }
}

void CallWindowRouter::open(const QUuid& tabID) {
    // Indexing adds a null entry for a new id; the same null check also replaces a window that has
    // been destroyed.
    QPointer<CallWindow>& window = m_windows[tabID];
    if (!window) {
        window = new CallWindow(tabID, m_accounts);
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
}

void CallWindowRouter::activate(const QUuid& tabID) {
    if (CallWindow* window = m_windows.value(tabID)) {
        window->activateWindow();
        if (QWindow* handle = window->windowHandle()) {
            handle->requestActivate();
        }
    }
}

void CallWindowRouter::alertOpenWindows() {
    for (const QPointer<CallWindow>& window : std::as_const(m_windows)) {
        if (window && window->isVisible()) {
            QApplication::alert(window);
        }
    }
}

void CallWindowRouter::dismiss(const QUuid& tabID) {
    if (const QPointer<CallWindow> window = m_windows.take(tabID)) {
        // Closing by hand only hides a call window; dismissing ends it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // close() returns false when the window refuses the close event, and then deletion on
        // close does not happen either.
        if (!window->close()) {
            delete window.data();
        }
    }
}

CallWindow* CallWindowRouter::window(const QUuid& tabID) const {
    return m_windows.value(tabID);
}
