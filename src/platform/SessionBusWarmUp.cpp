#include "platform/SessionBusWarmUp.h"

#include <QDBusConnection>

#include <system_error>

SessionBusWarmUp::SessionBusWarmUp() {
    try {
        // The shared connection lives on Qt's own bus thread whoever opens it, and delivers to each
        // receiver on the receiver's thread, so opening it here changes nothing for its users.
        m_connecting = std::thread([] { static_cast<void>(QDBusConnection::sessionBus().isConnected()); });
    } catch (const std::system_error&) {
    }
}

SessionBusWarmUp::~SessionBusWarmUp() {
    wait();
}

void SessionBusWarmUp::wait() {
    if (m_connecting.joinable()) {
        m_connecting.join();
    }
}
