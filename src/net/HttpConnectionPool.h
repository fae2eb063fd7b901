#pragma once

#include "core/Clock.h"
#include "net/HttpRoutes.h"

#include <QObject>

#include <deque>
#include <memory>
#include <vector>

namespace net {

class HttpConnection;
class HttpFlight;

// The keep-alive connections of one session, per target (host, port, TLS): at most
// kMaxConnectionsPerTarget at once; requests beyond wait, in order, for one to be free. A connection
// is reused only after its answer was read whole, and only once it proves still open and not idle
// for too long (HttpConnection::stillUsable).
class HttpConnectionPool final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnectionsPerTarget = 6;

    explicit HttpConnectionPool(ClockRef clock, QObject* parent = nullptr);
    ~HttpConnectionPool() override;

    // Sends the flight on a free connection to its target, on a new one, or once one is free. A
    // flight that ends while it waits is skipped.
    void send(std::shared_ptr<HttpFlight> flight);
    // Connections open now, to every target.
    [[nodiscard]] int connectionCount() const { return static_cast<int>(m_connections.size()); }

private:
    struct Waiting {
        std::shared_ptr<HttpFlight> flight;
        bool freshConnection; // sent again: never on a connection that has served
    };

    void dispatch();
    bool start(const Waiting& waiting);
    void connectionIdle();
    void connectionClosed(HttpConnection* connection, std::shared_ptr<HttpFlight> resend);

    ClockRef m_clock;
    std::vector<HttpConnection*> m_connections; // children, deleted once closed
    std::deque<Waiting> m_waiting;
    bool m_dispatching = false;
    bool m_dispatchAgain = false;
};

} // namespace net
