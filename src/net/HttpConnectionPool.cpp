#include "net/HttpConnectionPool.h"

#include "net/HttpConnection.h"
#include "net/HttpFlight.h"

#include <algorithm>

namespace net {

HttpConnectionPool::HttpConnectionPool(ClockRef clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

HttpConnectionPool::~HttpConnectionPool() {
    // Children go with the pool; none may call back into it meanwhile.
    const auto connections = std::exchange(m_connections, {});
    for (HttpConnection* connection : connections) {
        delete connection;
    }
}

void HttpConnectionPool::send(std::shared_ptr<HttpFlight> flight) {
    // A flight that ends while it waits leaves the queue at once, not at the next free connection.
    connect(flight.get(), &HttpFlight::finished, this, &HttpConnectionPool::dispatch, Qt::UniqueConnection);
    m_waiting.push_back({std::move(flight), false});
    dispatch();
}

void HttpConnectionPool::dispatch() {
    // A connection closing while a request is started calls back here: that call only asks for
    // another pass.
    if (m_dispatching) {
        m_dispatchAgain = true;
        return;
    }
    m_dispatching = true;
    bool progressed = true;
    while (progressed || std::exchange(m_dispatchAgain, false)) {
        progressed = false;
        for (std::size_t i = 0; i < m_waiting.size(); ++i) {
            const Waiting waiting = m_waiting[i];
            if (!waiting.flight->isRunning() || start(waiting)) {
                std::erase_if(m_waiting, [&](const Waiting& w) { return w.flight == waiting.flight; });
                progressed = true;
                break;
            }
        }
    }
    m_dispatching = false;
}

bool HttpConnectionPool::start(const Waiting& waiting) {
    const HttpRoute& target = waiting.flight->outgoing().route;
    const auto connectionsToTarget = [&] {
        std::vector<HttpConnection*> found;
        std::copy_if(m_connections.begin(), m_connections.end(), std::back_inserter(found),
                     [&](HttpConnection* c) { return !c->isClosed() && c->target().sameTarget(target); });
        return found;
    };
    if (!waiting.freshConnection) {
        // Each idle one is looked at before it is used; one the server has let go closes meanwhile.
        for (HttpConnection* connection : connectionsToTarget()) {
            if (connection->isIdle() && connection->stillUsable()) {
                connection->send(waiting.flight);
                return true;
            }
        }
    }
    const std::vector<HttpConnection*> sameTarget = connectionsToTarget();
    const auto idle =
        std::find_if(sameTarget.begin(), sameTarget.end(), [](HttpConnection* c) { return c->isIdle(); });
    if (std::ssize(sameTarget) >= kMaxConnectionsPerTarget) {
        if (idle == sameTarget.end()) {
            return false;
        }
        (*idle)->abandon(); // makes room for the fresh connection a resend needs
    }
    auto* connection = new HttpConnection(
        m_clock, target, [this](HttpConnection*) { connectionIdle(); },
        [this](HttpConnection* c, std::shared_ptr<HttpFlight> resend) {
            connectionClosed(c, std::move(resend));
        },
        this);
    m_connections.push_back(connection);
    connection->send(waiting.flight);
    return true;
}

void HttpConnectionPool::connectionIdle() {
    dispatch();
}

void HttpConnectionPool::connectionClosed(HttpConnection* connection, std::shared_ptr<HttpFlight> resend) {
    std::erase(m_connections, connection);
    // Later: the connection may be inside one of its socket's signals.
    connection->deleteLater();
    if (resend && resend->isRunning()) {
        m_waiting.push_front({std::move(resend), true});
    }
    dispatch();
}

} // namespace net
