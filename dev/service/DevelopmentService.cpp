/*
 * A scripted HTTP server on the loopback address. Connections pass parsed requests to dispatch(),
 * which records them and answers from the matching route: first its queued one-time scripts, then
 * its standing handler, else 404. HeldRequest and StreamedResponse are handles on a state shared
 * with the connection. What they are told before the request arrives is stored in that state and
 * carried out on arrival; afterwards it goes straight to the connection.
 */
#include "dev/service/DevelopmentService.h"

#include "dev/service/EventWait.h"
#include "dev/service/DevelopmentConnection_p.h"
#include "dev/service/ProblemReporter.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <stdexcept>

namespace devservice {

namespace {

const QByteArray kNotFoundBody = R"({"error":"not found"})";

} // namespace

// ---- recorded requests and responses ----

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    // With a repeated header the first one wins.
    for (const auto& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) {
            return h.value;
        }
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& h : headers) {
        names.append(h.name);
    }
    return names;
}

std::optional<QString> RecordedRequest::queryItem(const QString& name) const {
    for (const auto& [key, value] : queryItems) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

Response Response::json(int status, const QByteArray& body) {
    return Response{status, body, {{"Content-Type", "application/json"}}};
}

// No content type is set here; a body that is not empty gets the JSON default when the connection
// writes the answer.
Response Response::redirect(int status, const QByteArray& location, const QByteArray& body) {
    Response response{status, body, {{"Location", location}}};
    return response;
}

Response Response::drop() {
    Response response;
    response.kind = Kind::Drop;
    return response;
}

Response& Response::withHeader(const QByteArray& name, const QByteArray& value) {
    // Appends without replacing, so a name given twice is sent twice.
    headers.append({name, value});
    return *this;
}

// ---- handles ----

bool HeldRequest::hasArrived() const {
    return m_state->arrived;
}

bool HeldRequest::isWaiting() const {
    // All three matter: a request not yet here, already answered or abandoned by its client has
    // nobody waiting for release().
    return m_state->arrived && !m_state->answered && !m_state->clientGone;
}

bool HeldRequest::isClientGone() const {
    return m_state->clientGone;
}

const RecordedRequest& HeldRequest::request() const {
    // Until dispatch() fills it in, the state holds a default request with nothing of the client's
    // in it.
    if (!m_state->arrived) {
        reportProblem(QStringLiteral("the held request has not arrived"));
    }
    return m_state->request;
}

bool HeldRequest::waitForArrival(int watchdogMs) const {
    // The predicate owns a copy of the shared state, so it does not depend on this handle staying
    // alive during the wait.
    const auto state = m_state;
    return waitUntil([state] { return state->arrived; }, watchdogMs);
}

void HeldRequest::release(const Response& response) {
    // Before arrival the answer is only noted, and a later call replaces it; dispatch() sends the
    // last one. After arrival the first call wins and the rest are ignored.
    if (!m_state->arrived) {
        m_state->decided = response;
        return;
    }
    if (m_state->answered) {
        return;
    }
    m_state->answered = true;
    // The pointer is null once the connection has been deleted; the request then counts as
    // answered though nothing is sent.
    if (m_state->connection) {
        m_state->connection->answer(response);
    }
}

void HeldRequest::drop() {
    release(Response::drop());
}

bool StreamedResponse::hasArrived() const {
    return m_state->arrived;
}

bool StreamedResponse::isClientGone() const {
    return m_state->clientGone;
}

qint64 StreamedResponse::unsentBytes() const {
    return m_state->connection ? m_state->connection->unsentBytes() : 0;
}

bool StreamedResponse::isFinished() const {
    // Tells what was done to the stream on this side; a client that left is reported by
    // isClientGone() instead.
    return m_state->finished || m_state->dropped;
}

const RecordedRequest& StreamedResponse::request() const {
    if (!m_state->arrived) {
        reportProblem(QStringLiteral("the streamed request has not arrived"));
    }
    return m_state->request;
}

bool StreamedResponse::waitForArrival(int watchdogMs) const {
    const auto state = m_state;
    return waitUntil([state] { return state->arrived; }, watchdogMs);
}

bool StreamedResponse::waitForClientGone(int watchdogMs) const {
    const auto state = m_state;
    return waitUntil([state] { return state->clientGone; }, watchdogMs);
}

void StreamedResponse::write(const QByteArray& bytes) {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    // Early writes are queued for startStream() to replay in order. Once the request has arrived
    // and its connection is deleted, writes are discarded.
    if (!m_state->arrived) {
        m_state->pending.append(bytes);
    } else if (m_state->connection) {
        m_state->connection->writeStream(bytes);
    }
}

void StreamedResponse::finish() {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    // From here on write() and drop() do nothing. Before arrival the flag is all that is left, and
    // startStream() ends the body after the early writes.
    m_state->finished = true;
    if (m_state->arrived && m_state->connection) {
        m_state->connection->finishStream();
    }
}

void StreamedResponse::drop() {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    // When set before arrival, the early writes still go out before startStream() closes the
    // connection, so a client can see a body cut off in the middle.
    m_state->dropped = true;
    if (m_state->arrived && m_state->connection) {
        m_state->connection->closeNow();
    }
}

// ---- service ----

DevelopmentService::DevelopmentService(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, so several services can run side by side; port()
    // tells which one it became.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("fake service cannot listen: " + m_server->errorString().toStdString());
    }
    connect(m_server, &QTcpServer::newConnection, this, &DevelopmentService::acceptConnections);
    setSnapshot(defaultSnapshot());
    on("POST", "/mobile/logout", Response::json(200, "{}"));
}

DevelopmentService::~DevelopmentService() {
    // Closed first so that no connection is added during the loop. The connections are children,
    // deleted only by the QObject base after this class's members are gone; shutdown() keeps their
    // signals from reaching a half-destroyed service.
    m_server->close();
    for (const auto& connection : std::as_const(m_connections)) {
        if (connection) {
            static_cast<detail::DevelopmentConnection*>(connection.data())->shutdown();
        }
    }
}

quint16 DevelopmentService::port() const {
    return m_server->serverPort();
}

QString DevelopmentService::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void DevelopmentService::on(const QByteArray& method, const QByteArray& path, const Response& response) {
    on(method, path, Handler([response](const RecordedRequest&) { return response; }));
}

void DevelopmentService::on(const QByteArray& method, const QByteArray& path, Handler handler) {
    // Setting one kind of handler clears the other, so a route has at most one. The queue is left
    // alone and its scripts still go first.
    Route& route = routeAt(method, path);
    route.handler = std::move(handler);
    route.deferred = {};
}

void DevelopmentService::onDeferred(const QByteArray& method, const QByteArray& path,
                                    DeferredHandler handler) {
    Route& route = routeAt(method, path);
    route.deferred = std::move(handler);
    route.handler = {};
}

void DevelopmentService::off(const QByteArray& method, const QByteArray& path) {
    // Scripts already queued stay and are still answered; clearQueues() is the counterpart that
    // removes them and keeps the handlers.
    Route& route = routeAt(method, path);
    route.handler = {};
    route.deferred = {};
}

void DevelopmentService::enqueue(const QByteArray& method, const QByteArray& path, const Response& response) {
    // A script sets exactly one of its three parts: response, hold or stream. dispatch() relies on
    // this when it dereferences the response after finding no hold and no stream.
    routeAt(method, path).queue.append(Script{response, {}, {}});
}

HeldRequest DevelopmentService::hold(const QByteArray& method, const QByteArray& path) {
    auto state = std::make_shared<detail::HoldState>();
    routeAt(method, path).queue.append(Script{std::nullopt, state, {}});
    // Kept as a weak reference for isHeld(); the queued script and the returned handle are what
    // keep the state alive.
    m_holds.append(state);
    return HeldRequest(state);
}

StreamedResponse DevelopmentService::rawStream(const QByteArray& method, const QByteArray& path) {
    // The empty head is never sent, as startStream() writes none for raw framing.
    return stream(method, path, Response{}, StreamedResponse::Framing::Raw);
}

StreamedResponse DevelopmentService::stream(const QByteArray& method, const QByteArray& path,
                                            const Response& head, StreamedResponse::Framing framing) {
    auto state = std::make_shared<detail::StreamState>();
    state->head = head;
    state->framing = framing;
    routeAt(method, path).queue.append(Script{std::nullopt, {}, state});
    return StreamedResponse(state);
}

void DevelopmentService::clearQueues() {
    // A handle whose script is removed here never sees its request arrive, so waitForArrival() on
    // it can only run into its watchdog.
    for (auto& [key, route] : m_routes) {
        route.queue.clear();
    }
}

QByteArray DevelopmentService::defaultSnapshot() {
    return R"({"account":{"id":"u1","nickname":"Анна","short_id":"A1",)"
           R"("contact_uuid":"5f0c3d7e-8a41-4b2e-9c6d-1e2f3a4b5c6d"},)"
           R"("contacts":[],"contact_requests":[],"requests":[]})";
}

void DevelopmentService::setSnapshot(const QByteArray& json) {
    // Replaces the standing answer only; answers queued for this route still come before it.
    on("GET", "/mobile/data", Response::json(200, json));
}

QList<RecordedRequest> DevelopmentService::requestsTo(const QByteArray& path) const {
    QList<RecordedRequest> found;
    for (const auto& request : m_requests) {
        // The path is compared without its query: a request for "/a?x=1" is found under "/a".
        if (request.path == path) {
            found.append(request);
        }
    }
    return found;
}

QList<RecordedRequest> DevelopmentService::requestsTo(const QByteArray& method,
                                                      const QByteArray& path) const {
    QList<RecordedRequest> found;
    for (const auto& request : m_requests) {
        if (request.method == method && request.path == path) {
            found.append(request);
        }
    }
    return found;
}

void DevelopmentService::clearRequests() {
    m_requests.clear();
}

bool DevelopmentService::waitForRequests(int count, int watchdogMs) const {
    // Counts what was recorded since the last clearRequests(), not since the start.
    return waitUntil([this, count] { return m_requests.size() >= count; }, watchdogMs);
}

bool DevelopmentService::waitForRequestsTo(const QByteArray& path, int count, int watchdogMs) const {
    return waitUntil([this, &path, count] { return requestsTo(path).size() >= count; }, watchdogMs);
}

bool DevelopmentService::isHeld() const {
    for (const auto& weak : m_holds) {
        // An expired entry locks to null and is skipped. Holds still waiting for their request do
        // not count.
        if (const auto state = weak.lock();
            state && state->arrived && !state->answered && !state->clientGone) {
            return true;
        }
    }
    return false;
}

int DevelopmentService::openConnections() const {
    int open = 0;
    for (const auto& connection : m_connections) {
        // A connection counts as closed from its disconnect on, even while its deletion is still
        // pending.
        open += connection && static_cast<const detail::DevelopmentConnection*>(connection.data())->isOpen()
                    ? 1
                    : 0;
    }
    return open;
}

bool DevelopmentService::waitForNoOpenConnections(int watchdogMs) const {
    return waitUntil([this] { return openConnections() == 0; }, watchdogMs);
}

void DevelopmentService::acceptConnections() {
    // One newConnection signal can stand for several sockets, so all pending ones are taken.
    // Entries of deleted connections are cleared on the way.
    while (auto* socket = m_server->nextPendingConnection()) {
        m_connections.removeAll(nullptr);
        m_connections.append(new detail::DevelopmentConnection(this, socket, ++m_connectionSerial));
    }
}

DevelopmentService::Route* DevelopmentService::routeFor(const QByteArray& method, const QByteArray& path) {
    // A route that was switched off or has used up its queue must not hide a wildcard route that
    // could answer.
    const auto usable = [](const Route& route) {
        return !route.queue.isEmpty() || bool(route.handler) || bool(route.deferred);
    };
    if (auto exact = m_routes.find({method, path}); exact != m_routes.end() && usable(exact->second)) {
        return &exact->second;
    }
    Route* best = nullptr;
    qsizetype bestLength = -1;
    for (auto& [key, route] : m_routes) {
        const auto& [routeMethod, routePath] = key;
        if (routeMethod != method || !routePath.endsWith('*') || !usable(route)) {
            continue;
        }
        const auto prefix = routePath.chopped(1);
        if (path.startsWith(prefix) && prefix.size() > bestLength) {
            best = &route;
            bestLength = prefix.size();
        }
    }
    return best;
}

void DevelopmentService::dispatch(detail::DevelopmentConnection* connection, RecordedRequest request) {
    QByteArray clientRequest;
    // The predicate also picks up the mark while removing it, for the check for resent requests
    // below.
    request.headers.removeIf([&clientRequest](const HttpHeader& header) {
        if (header.name.compare(kClientRequestHeader, Qt::CaseInsensitive) != 0) {
            return false;
        }
        clientRequest = header.value;
        return true;
    });
    connection->setClientRequest(clientRequest);
    // A resend of a dropped request is dropped as well, before it is recorded or takes a script
    // from the queue. To the test it remains one request, counted apart in m_droppedResends.
    if (!clientRequest.isEmpty() && m_droppedClientRequests.contains(clientRequest)) {
        ++m_droppedResends;
        connection->answer(Response::drop());
        return;
    }

    // The serial is not reset by clearRequests(), so after a clear the index is no longer the
    // position in m_requests.
    request.index = m_requestSerial++;
    m_requests.append(request);
    // Emitted before the route is looked up, so a directly connected slot can still change how
    // this request is answered.
    emit requestRecorded(request.index);

    Route* route = routeFor(request.method, request.path);
    if (route && !route->queue.isEmpty()) {
        // Taken off the queue before answering, so each script serves one request even if more
        // follow at once.
        const Script script = route->queue.takeFirst();
        if (script.hold) {
            auto& state = *script.hold;
            state.arrived = true;
            state.request = request;
            state.connection = connection;
            // The connection needs the state to mark clientGone if the client leaves before the
            // answer.
            connection->attachHold(script.hold);
            // release() was called before the request came. answered is set here because this path
            // bypasses release(), and a second call would otherwise answer again.
            if (state.decided) {
                state.answered = true;
                connection->answer(*state.decided);
            }
        } else if (script.stream) {
            auto& state = *script.stream;
            state.arrived = true;
            state.request = request;
            state.connection = connection;
            connection->startStream(script.stream);
        } else {
            connection->answer(*script.response);
        }
        return;
    }
    if (route && route->deferred) {
        // Works like a hold whose request has already arrived: the handler may release the handle
        // at once or keep it for later.
        auto state = std::make_shared<detail::HoldState>();
        state->arrived = true;
        state->request = request;
        state->connection = connection;
        connection->attachHold(state);
        m_holds.removeIf([](const std::weak_ptr<detail::HoldState>& weak) { return weak.expired(); });
        m_holds.append(state);
        // A copy: the handler may replace its own route.
        const DeferredHandler handler = route->deferred;
        try {
            handler(request, HeldRequest(state));
        } catch (const std::exception& e) {
            reportProblem(QStringLiteral("fake service handler for %1 threw: %2")
                              .arg(QString::fromUtf8(request.path), QString::fromUtf8(e.what())));
            // If the handler had released the request before throwing, this second release has no
            // effect; otherwise the client gets the 500 instead of waiting forever.
            HeldRequest(state).release(Response::json(500, R"({"error":"handler failed"})"));
        }
        return;
    }
    if (route && route->handler) {
        Response response;
        try {
            response = route->handler(request);
        } catch (const std::exception& e) {
            reportProblem(QStringLiteral("fake service handler for %1 threw: %2")
                              .arg(QString::fromUtf8(request.path), QString::fromUtf8(e.what())));
            response = Response::json(500, R"({"error":"handler failed"})");
        }
        connection->answer(response);
        return;
    }
    // Reached when no route matches or none of the matching ones has a script or handler left.
    connection->answer(Response::json(404, kNotFoundBody));
}

} // namespace devservice
