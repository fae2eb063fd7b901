#include "core/SignalWait.h"

namespace async::detail {

QMetaObject::Connection cancelOnDestruction(QObject* sender, std::weak_ptr<Waiter> waiter) {
    return QObject::connect(sender, &QObject::destroyed, [weak = std::move(waiter)] {
        if (const auto w = weak.lock()) {
            w->cancel();
        }
    });
}

ScopedConnections::~ScopedConnections() {
    // Connections of a destroyed sender are gone already; disconnecting them is a no-op.
    QObject::disconnect(emitted);
    QObject::disconnect(destroyed);
}

} // namespace async::detail
