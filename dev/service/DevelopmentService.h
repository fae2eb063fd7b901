#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;

// An in-process HTTP/1.1 service on 127.0.0.1 for tests and velarin-dev. It records every request and answers
// from per-route scripts, so the product's own request code runs unchanged over real sockets (see
// DevelopmentNetwork for sending the product's origin here).
//
// Answer order for a request to (method, path): the route's one-shot queue first (enqueue, hold,
// stream, in the order they were added), then the route's persistent answer (on), then
// 404 {"error":"not found"}. A route path ending in "*" matches every path with that prefix; the
// exact route, then the longest prefix, that still has an answer is used.
//
// Requests on one connection are answered strictly in order: while a request is held or streaming,
// later requests on the same connection wait (other connections carry on).

namespace devservice {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;   // the request target as sent, path and query
    QByteArray path;     // the target up to "?", still percent-encoded
    QByteArray rawQuery; // the text after "?", as sent; empty without one
    bool hasQuery = false;
    QList<QPair<QString, QString>> queryItems; // decoded, in order
    QList<HttpHeader> headers;                 // in order, names in their sent case
    QByteArray body;
    int connection = 0; // serial number of the connection that carried it
    int index = 0;      // serial number among all requests recorded (clearRequests keeps counting)

    // First header of that name (case-insensitive).
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
    [[nodiscard]] bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
    [[nodiscard]] QList<QByteArray> headerNames() const;
    // First query item of that name (decoded).
    [[nodiscard]] std::optional<QString> queryItem(const QString& name) const;
};

// A scripted answer. A JSON content type is added when a body is given without "Content-Type";
// "Content-Length" is computed unless the headers give one (none for 1xx, 204 and 304). A given
// "Content-Length" longer than the body, with closeConnection, makes a truncated answer.
struct Response {
    enum class Kind {
        Answer,
        Drop, // close the connection without answering
    };

    int status = 200;
    QByteArray body;
    QList<HttpHeader> headers;
    Kind kind = Kind::Answer;
    bool closeConnection = false; // answer with "Connection: close" and close afterwards

    static Response json(int status, const QByteArray& body);
    static Response redirect(int status, const QByteArray& location, const QByteArray& body = {});
    static Response drop();
    Response& withHeader(const QByteArray& name, const QByteArray& value);
};

using Handler = std::function<Response(const RecordedRequest&)>;

class HeldRequest;
// Gets the request together with the handle that answers it, now or later (an answer that waits on
// the handler's own state, such as an event feed).
using DeferredHandler = std::function<void(const RecordedRequest&, HeldRequest)>;

namespace detail {
struct HoldState;
struct StreamState;
class DevelopmentConnection;
} // namespace detail

// The next matching request, recorded but unanswered until the test decides. Copies share one state.
class HeldRequest {
public:
    // A request has arrived for this hold.
    [[nodiscard]] bool hasArrived() const;
    // Arrived and not yet answered or dropped (false once the client went away).
    [[nodiscard]] bool isWaiting() const;
    // The client closed its connection while the request was held.
    [[nodiscard]] bool isClientGone() const;
    [[nodiscard]] const RecordedRequest& request() const; // only once arrived
    // Processes events until the request arrives (false when the watchdog ran out).
    bool waitForArrival(int watchdogMs = 10000) const;

    // Answers now, or as soon as the request arrives when it has not yet.
    void release(const Response& response = Response::json(200, "{}"));
    // Closes the connection without an answer (now, or on arrival).
    void drop();

private:
    friend class DevelopmentService;
    explicit HeldRequest(std::shared_ptr<detail::HoldState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<detail::HoldState> m_state;
};

// A streamed answer: the head goes out when the request arrives, then every write as it is made.
// Writes made before the request arrives are sent right after the head.
class StreamedResponse {
public:
    enum class Framing {
        Chunked,        // "Transfer-Encoding: chunked"; finish() sends the last chunk, the connection stays
        CloseDelimited, // "Connection: close"; finish() closes the connection
        Raw,            // no head of its own: every write goes out verbatim; finish() closes the connection
    };

    [[nodiscard]] bool hasArrived() const;
    [[nodiscard]] bool isClientGone() const;
    [[nodiscard]] bool isFinished() const;
    [[nodiscard]] const RecordedRequest& request() const; // only once arrived
    bool waitForArrival(int watchdogMs = 10000) const;
    // Processes events until the client closed the connection (false when the watchdog ran out).
    bool waitForClientGone(int watchdogMs = 10000) const;

    // Bytes written that have not left the fake's socket yet: they pile up once the client stops
    // reading (0 before the request arrives and once the connection is closed).
    [[nodiscard]] qint64 unsentBytes() const;

    // Sends bytes of the body (an empty write sends nothing).
    void write(const QByteArray& bytes);
    // Ends the body properly.
    void finish();
    // Closes the connection in the middle of the body.
    void drop();

private:
    friend class DevelopmentService;
    explicit StreamedResponse(std::shared_ptr<detail::StreamState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<detail::StreamState> m_state;
};

class DevelopmentService final : public QObject {
    Q_OBJECT
public:
    // DevelopmentNetwork marks every request it sends with this header (never recorded) so that the HTTP
    // layer's own resends of a dropped request are dropped as well instead of taking the next script.
    static constexpr const char* kClientRequestHeader = "X-Development-Client-Request";

    explicit DevelopmentService(QObject* parent = nullptr);
    ~DevelopmentService() override;

    [[nodiscard]] quint16 port() const;
    // http://127.0.0.1:<port>
    [[nodiscard]] QString baseUrl() const;

    // Persistent answer of a route (replaces the previous one, including the built-in defaults).
    void on(const QByteArray& method, const QByteArray& path, const Response& response);
    void on(const QByteArray& method, const QByteArray& path, Handler handler);
    // Persistent answer given through a handle (replaces the route's handler, as `on` replaces this).
    void onDeferred(const QByteArray& method, const QByteArray& path, DeferredHandler handler);
    // Removes the persistent answer; once its queue is empty the route answers no more.
    void off(const QByteArray& method, const QByteArray& path);
    // One-shot answer for the next matching request.
    void enqueue(const QByteArray& method, const QByteArray& path, const Response& response);
    // Holds the next matching request until the handle answers or drops it.
    [[nodiscard]] HeldRequest hold(const QByteArray& method, const QByteArray& path);
    // Answers the next matching request with `head` (status and headers; its body is ignored) and
    // then a body written by the test.
    [[nodiscard]] StreamedResponse
    stream(const QByteArray& method, const QByteArray& path, const Response& head,
           StreamedResponse::Framing framing = StreamedResponse::Framing::Chunked);
    // Answers the next matching request with nothing but the bytes the test writes, verbatim (a
    // malformed or endless head, for instance). The fake cannot tell where such an answer ends, so its
    // connection carries nothing else until finish() or drop() closes it: a request the client sends
    // on it meanwhile waits unanswered.
    [[nodiscard]] StreamedResponse rawStream(const QByteArray& method, const QByteArray& path);
    // Forgets every one-shot answer not yet used.
    void clearQueues();

    // Built-in account routes, settable by tests.
    static QByteArray defaultSnapshot();
    void setSnapshot(const QByteArray& json); // GET /mobile/data answers 200 with this body

    [[nodiscard]] QList<RecordedRequest> requests() const { return m_requests; }
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) const;
    [[nodiscard]] int requestCount() const { return int(m_requests.size()); }
    void clearRequests();
    // Processes events until at least `count` requests (in all) were recorded.
    bool waitForRequests(int count, int watchdogMs = 10000) const;
    // Processes events until at least `count` requests to `path` were recorded.
    bool waitForRequestsTo(const QByteArray& path, int count = 1, int watchdogMs = 10000) const;

    // Some held request has arrived and is still waiting for its answer.
    [[nodiscard]] bool isHeld() const;
    // Resends of dropped requests by the client's HTTP layer, dropped again and not recorded.
    [[nodiscard]] int droppedResends() const { return m_droppedResends; }
    // Connections accepted so far / still open (keep-alive checks).
    [[nodiscard]] int connectionsAccepted() const { return m_connectionSerial; }
    [[nodiscard]] int openConnections() const;
    // Processes events until no connection is open.
    bool waitForNoOpenConnections(int watchdogMs = 10000) const;

signals:
    void requestRecorded(int index);

private:
    friend class detail::DevelopmentConnection;

    struct Script {
        std::optional<Response> response;
        std::shared_ptr<detail::HoldState> hold;
        std::shared_ptr<detail::StreamState> stream;
    };
    struct Route {
        QList<Script> queue;
        Handler handler;
        DeferredHandler deferred;
    };
    using RouteKey = std::pair<QByteArray, QByteArray>;

    void acceptConnections();
    void dispatch(detail::DevelopmentConnection* connection, RecordedRequest request);
    Route* routeFor(const QByteArray& method, const QByteArray& path);
    Route& routeAt(const QByteArray& method, const QByteArray& path) { return m_routes[{method, path}]; }

    QTcpServer* m_server = nullptr;
    std::map<RouteKey, Route> m_routes;
    QList<RecordedRequest> m_requests;
    QList<std::weak_ptr<detail::HoldState>> m_holds;
    QList<QPointer<QObject>> m_connections; // detail::DevelopmentConnection
    int m_connectionSerial = 0;
    int m_requestSerial = 0;
    QSet<QByteArray> m_droppedClientRequests;
    int m_droppedResends = 0;
};

} // namespace devservice
