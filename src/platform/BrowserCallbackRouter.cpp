/*
 * Keeps the waiting steps in a table keyed by a growing id and finds a callback's step by its
 * decoded state. An entry leaves when route() delivers to it or when its Registration is
 * destroyed, whichever comes first. The signal marks the table turning empty or non-empty, and is
 * held back while a receiver runs.
 */
#include "platform/BrowserCallbackRouter.h"

#include <QStringList>
#include <QUrlQuery>

BrowserCallbackRouter::Registration::~Registration() {
    if (m_router) {
        m_router->remove(m_id);
    }
}

BrowserCallbackRouter::BrowserCallbackRouter(QObject* parent)
    : QObject(parent) {}

BrowserCallbackRouter::~BrowserCallbackRouter() = default;

std::unique_ptr<BrowserCallbackRouter::Registration> BrowserCallbackRouter::expect(const QString& state,
                                                                                   Receiver receiver) {
    if (state.isEmpty()) {
        return nullptr;
    }
    for (const Waiting& waiting : std::as_const(m_waiting)) {
        if (waiting.state == state) {
            return nullptr;
        }
    }
    const bool wasPending = hasPendingBrowserStep();
    const quint64 id = m_nextId++;
    m_waiting.insert(id, Waiting{state, std::move(receiver)});
    if (!wasPending && !m_delivering) {
        emit pendingBrowserStepChanged();
    }
    return std::unique_ptr<Registration>(new Registration(this, id));
}

bool BrowserCallbackRouter::route(const QUrl& callback) {
    // Two "state" items could each match a different step; such a callback belongs to none.
    const QStringList states =
        QUrlQuery(callback).allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    if (states.size() != 1 || states.front().isEmpty()) {
        return false;
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->state != states.front()) {
            continue;
        }
        // Moved out and erased before the call, since the receiver may change the table and
        // invalidate `it`.
        Receiver receiver = std::move(it->receiver);
        m_waiting.erase(it);
        // The receiver may register the next step at once; observers hear only the net change.
        m_delivering = true;
        receiver(callback);
        m_delivering = false;
        // If the last step's receiver registers another, the count goes 1, 0, 1 and nothing is
        // emitted.
        if (!hasPendingBrowserStep()) {
            emit pendingBrowserStepChanged();
        }
        return true;
    }
    return false;
}

void BrowserCallbackRouter::remove(quint64 id) {
    // After a delivery the id is already gone, so destroying that Registration later changes
    // nothing and emits nothing.
    if (m_waiting.remove(id) && !hasPendingBrowserStep() && !m_delivering) {
        emit pendingBrowserStepChanged();
    }
}
