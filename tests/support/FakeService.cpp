/*
 * Runs a scripted HTTP server on a loopback port for the client under test. Each accepted socket
 * gets a FakeConnection, which cuts its input into requests and passes them one at a time to
 * FakeService::dispatch(). That records the request, finds a route and uses its next queued
 * script, else its handler, else answers 404. Scripts from hold() and stream() share a state
 * object with the handle the test keeps, so the test can act after the request arrives or decide
 * beforehand. Sockets are driven by events, so the waiting methods go through waitUntil().
 */
#include "support/FakeService.h"

#include "support/Coro.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <stdexcept>

namespace testing_support {

namespace {

const QByteArray kCrLf = "\r\n";
const QByteArray kNotFoundBody = R"({"error":"not found"})";

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // A code outside the table still gets a phrase, which keeps the status line in its usual three
    // parts: 418 goes out as "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

// HTTP allows no body in these responses, and a client would read one as the start of the next
// response. answer() sends neither body nor Content-Length for them.
bool statusHasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Header names ignore case in HTTP, so a test's "content-length" also keeps answer() from adding a
// second one.
bool hasHeader(const QList<HttpHeader>& headers, const QByteArray& name) {
    for (const auto& header : headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Status line and headers; the caller adds the framing headers and the blank line.
QByteArray headBlock(const Response& response) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + kCrLf;
    for (const auto& header : response.headers) {
        head += header.name + ": " + header.value + kCrLf;
    }
    return head;
}

// One piece in chunked framing, its size written in hexadecimal: 26 bytes give "1a", a line break,
// the bytes and another line break. Empty input would give size 0, which marks the end of the
// body, so writeStream() lets none through.
QByteArray chunk(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + kCrLf + bytes + kCrLf;
}

} // namespace

// ---- recorded requests and responses ----

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    // The first match wins when a header is repeated; headerNames() lists the repeats as they
    // came.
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

// Of repeated items the first one counts. An item with an empty value, as in "?a=", gives an empty
// string, and nullopt means that it is absent.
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

Response Response::redirect(int status, const QByteArray& location, const QByteArray& body) {
    Response response{status, body, {{"Location", location}}};
    return response;
}

Response Response::drop() {
    Response response;
    response.kind = Kind::Drop;
    return response;
}

// Appends without replacing, so two calls with the same name send the header twice.
Response& Response::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

namespace detail {

// Shared by the test's HeldRequest, the queued script and the connection, so it outlives whichever
// goes first. After arrival it ends up answered or with the client gone. The connection is a
// QPointer because a FakeConnection deletes itself on disconnect.
struct HoldState {
    bool arrived = false;
    bool answered = false;
    bool clientGone = false;
    RecordedRequest request;
    QPointer<FakeConnection> connection;
    std::optional<Response> decided; // answer given before the request arrived
};

// The counterpart of HoldState for streams. Until arrival, the pending writes and the finished or
// dropped flag store what the test did, for startStream() to replay.
struct StreamState {
    Response head;
    StreamedResponse::Framing framing = StreamedResponse::Framing::Chunked;
    bool arrived = false;
    bool finished = false;
    bool dropped = false;
    bool clientGone = false;
    QList<QByteArray> pending; // writes made before the request arrived
    RecordedRequest request;
    QPointer<FakeConnection> connection;
};

// One accepted socket: parses requests one after another and answers them in order.
class FakeConnection final : public QObject {
public:
    FakeConnection(FakeService* service, QTcpSocket* socket, int serial)
        : QObject(service)
        , m_service(service)
        , m_socket(socket)
        , m_serial(serial) {
        // The socket now belongs to this object and is deleted together with it after a
        // disconnect.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &FakeConnection::processInput);
        connect(m_socket, &QTcpSocket::disconnected, this, &FakeConnection::onDisconnected);
    }

    [[nodiscard]] int serial() const { return m_serial; }
    // A connection that has begun to close still counts as open until its socket reports the
    // disconnect.
    [[nodiscard]] bool isOpen() const { return !m_gone; }
    [[nodiscard]] qint64 unsentBytes() const { return m_gone ? 0 : m_socket->bytesToWrite(); }

    // Sends the whole response in one write, then closes the connection or frees it for the next
    // request. A request may be answered only once, since a second answer would reach the client
    // as the reply to its next request.
    void answer(const Response& response) {
        if (m_gone) {
            return;
        }
        if (response.kind == Response::Kind::Drop) {
            if (!m_clientRequest.isEmpty()) {
                // Remembered by id, so that dispatch() drops a repeat of this request too, on
                // whichever connection it comes.
                m_service->m_droppedClientRequests.insert(m_clientRequest);
            }
            closeNow();
            return;
        }
        QByteArray out = headBlock(response);
        const bool close = response.closeConnection || m_closeAfterCurrent;
        const bool noBody = statusHasNoBody(response.status);
        if (!noBody && !response.body.isEmpty() && !hasHeader(response.headers, "Content-Type")) {
            out += "Content-Type: application/json" + kCrLf;
        }
        // The size is announced for a HEAD request as well, though the body stays unsent. A
        // Content-Length set by the test goes out as given, even if it differs from the body's
        // size.
        if (!noBody && !hasHeader(response.headers, "Content-Length")) {
            out += "Content-Length: " + QByteArray::number(response.body.size()) + kCrLf;
        }
        if (close) {
            out += "Connection: close" + kCrLf;
        }
        out += kCrLf;
        if (!noBody && m_method != "HEAD") {
            out += response.body;
        }
        m_socket->write(out);
        if (close) {
            closeGracefully();
            return;
        }
        requestDone();
    }

    // Catches up with what the test did before arrival: the head first, then the pending writes in
    // order, then the chosen end. After a drop the closing chunk is missing, so the client can
    // tell that a chunked body was cut off.
    void startStream(const std::shared_ptr<StreamState>& state) {
        m_stream = state;
        m_streaming = true;
        if (state->framing != StreamedResponse::Framing::Raw) {
            QByteArray out = headBlock(state->head);
            if (state->framing == StreamedResponse::Framing::Chunked) {
                out += "Transfer-Encoding: chunked" + kCrLf;
            } else {
                // With neither chunks nor a length, the end of the connection is what marks the
                // end of the body.
                out += "Connection: close" + kCrLf;
            }
            out += kCrLf;
            m_socket->write(out);
        }
        for (const auto& bytes : std::as_const(state->pending)) {
            writeStream(bytes);
        }
        state->pending.clear();
        if (state->dropped) {
            closeNow();
        } else if (state->finished) {
            finishStream();
        }
    }

    void writeStream(const QByteArray& bytes) {
        if (m_gone || !m_streaming || bytes.isEmpty()) {
            return;
        }
        m_socket->write(m_stream->framing == StreamedResponse::Framing::Chunked ? chunk(bytes) : bytes);
    }

    void finishStream() {
        if (m_gone || !m_streaming) {
            return;
        }
        m_streaming = false;
        const bool chunked = m_stream->framing == StreamedResponse::Framing::Chunked;
        if (chunked) {
            // The chunk of size zero ends the body and leaves the connection usable for another
            // request; the other framings can end only by closing.
            m_socket->write("0" + kCrLf + kCrLf);
        }
        if (chunked && !m_closeAfterCurrent) {
            requestDone();
        } else {
            closeGracefully();
        }
    }

    void setClientRequest(const QByteArray& id) { m_clientRequest = id; }

    void attachHold(const std::shared_ptr<HoldState>& state) { m_hold = state; }

    // Closes without writing anything more: the client sees the connection end.
    void closeNow() {
        if (m_gone) {
            return;
        }
        // Set before the socket call, which can emit disconnected() at once; onDisconnected()
        // would then report the client as gone.
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    // Called before the service goes away: no signal may reach it any more.
    void shutdown() {
        // Comes first because abort() can emit disconnected(), and no handler should run while the
        // service is being destroyed.
        disconnect(m_socket, nullptr, this, nullptr);
        m_gone = true;
        m_socket->abort();
    }

private:
    void closeGracefully() {
        m_closing = true;
        m_socket->disconnectFromHost(); // writes what is buffered first
    }

    // Ends the current request on a connection that stays open. Letting go of the states here
    // keeps a later disconnect from marking a finished request as clientGone.
    void requestDone() {
        m_busy = false;
        m_closeAfterCurrent = false;
        m_clientRequest.clear();
        m_hold.reset();
        m_stream.reset();
        m_streaming = false;
        // Later pipelined requests are taken from the event loop, never from inside an answer.
        QMetaObject::invokeMethod(this, &FakeConnection::processInput, Qt::QueuedConnection);
    }

    void processInput() {
        if (m_gone) {
            return;
        }
        m_buffer += m_socket->readAll();
        // One request is in progress at a time. If it is answered inside dispatch(), the loop goes
        // on to the next one in the buffer; a held or streaming one leaves m_busy set, and further
        // input just collects.
        while (!m_busy && !m_closing && !m_gone) {
            auto request = takeRequest();
            if (!request) {
                return;
            }
            // Must precede dispatch(), which may answer at once and clear the flag through
            // requestDone(). Set afterwards, it would block the connection for good.
            m_busy = true;
            m_method = request->method;
            request->connection = m_serial;
            m_service->dispatch(this, std::move(*request));
        }
    }

    // Takes one complete request off the buffer; answers malformed input itself.
    std::optional<RecordedRequest> takeRequest() {
        // Tolerate stray line breaks between requests.
        while (m_buffer.startsWith(kCrLf)) {
            m_buffer.remove(0, 2);
        }
        const auto headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return std::nullopt;
        }
        // Splitting at the line feed leaves a carriage return on the lines; it is trimmed from the
        // request line and chopped from the headers below.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            refuse(400);
            return std::nullopt;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        const bool http10 = requestLine[2] == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            const auto colon = line.indexOf(':');
            // A line without a colon gives -1 and one with an empty name gives 0; both are
            // refused.
            if (colon <= 0) {
                refuse(400);
                return std::nullopt;
            }
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        if (request.header("Transfer-Encoding")) {
            refuse(411); // chunked request bodies are not supported here
            return std::nullopt;
        }
        qsizetype length = 0;
        if (const auto value = request.header("Content-Length")) {
            bool ok = false;
            length = value->toLongLong(&ok);
            if (!ok || length < 0) {
                refuse(400);
                return std::nullopt;
            }
        }
        // The 4 covers the two line breaks that end the head: with headEnd at 40 and a length of
        // 5, the request takes 49 bytes. An incomplete one stays in the buffer, and its head is
        // parsed again when more input arrives.
        const qsizetype total = headEnd + 4 + length;
        if (m_buffer.size() < total) {
            return std::nullopt;
        }
        request.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, total);

        // "/mobile/data?since=5" gives the path "/mobile/data", the raw query "since=5" and one
        // decoded item. A target that ends in a bare question mark still sets hasQuery, with an
        // empty rawQuery.
        const auto question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        if (question >= 0) {
            request.hasQuery = true;
            request.rawQuery = request.target.mid(question + 1);
            const QUrlQuery query(QString::fromLatin1(request.rawQuery));
            for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
                request.queryItems.append({key, value});
            }
        }
        const auto connectionHeader = request.header("Connection").value_or(QByteArray()).toLower();
        // HTTP/1.1 keeps the connection unless the client says close; HTTP/1.0 closes it unless
        // the client says keep-alive.
        m_closeAfterCurrent =
            connectionHeader.contains("close") || (http10 && !connectionHeader.contains("keep-alive"));
        return request;
    }

    // The refused bytes stay in the buffer, so the connection must not read on: the first flag
    // makes answer() close it, and m_closing then stops processInput(). Such a request does not
    // reach dispatch() and is not recorded.
    void refuse(int status) {
        m_closeAfterCurrent = true;
        m_busy = true;
        answer(Response::json(status, R"({"error":"bad request"})"));
    }

    void onDisconnected() {
        m_gone = true;
        // Our own close is no departure of the client.
        if (!m_closing && m_hold && !m_hold->answered) {
            m_hold->clientGone = true;
        }
        if (!m_closing && m_stream && m_streaming) {
            m_stream->clientGone = true;
        }
        m_hold.reset();
        m_stream.reset();
        m_streaming = false;
        // Deferred because the socket, a child of this object, is still emitting the signal that
        // led here.
        deleteLater();
    }

    FakeService* const m_service;
    QTcpSocket* const m_socket;
    const int m_serial;
    QByteArray m_buffer;
    // Set from dispatch until requestDone(), which keeps the answers in the order of the requests.
    bool m_busy = false;
    bool m_closing = false;
    // The socket has ended, so later answers and stream writes do nothing.
    bool m_gone = false;
    bool m_closeAfterCurrent = false;
    std::shared_ptr<HoldState> m_hold;
    std::shared_ptr<StreamState> m_stream;
    bool m_streaming = false;
    // Id of the request being answered, empty when it carried none.
    QByteArray m_clientRequest;
    QByteArray m_method; // of the request being answered
};

} // namespace detail

// ---- handles ----

bool HeldRequest::hasArrived() const {
    return m_state->arrived;
}

bool HeldRequest::isWaiting() const {
    return m_state->arrived && !m_state->answered && !m_state->clientGone;
}

bool HeldRequest::isClientGone() const {
    return m_state->clientGone;
}

// Asking before arrival fails the test without stopping it and returns the still empty record.
const RecordedRequest& HeldRequest::request() const {
    EXPECT_TRUE(m_state->arrived) << "the held request has not arrived";
    return m_state->request;
}

bool HeldRequest::waitForArrival(int watchdogMs) const {
    // The condition holds its own reference to the state, so it stays valid even if an event
    // handled during the wait destroys this handle.
    const auto state = m_state;
    return waitUntil([state] { return state->arrived; }, watchdogMs);
}

// Before arrival the response is only stored, a later call replacing it, and dispatch() sends it.
// After arrival the first response stands and further ones are ignored. If the connection is
// already deleted, the request still becomes answered, but nothing is sent.
void HeldRequest::release(const Response& response) {
    if (!m_state->arrived) {
        m_state->decided = response;
        return;
    }
    if (m_state->answered) {
        return;
    }
    m_state->answered = true;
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
    // Counts what Qt still buffers, not what the operating system has already taken.
    return m_state->connection ? m_state->connection->unsentBytes() : 0;
}

bool StreamedResponse::isFinished() const {
    return m_state->finished || m_state->dropped;
}

const RecordedRequest& StreamedResponse::request() const {
    EXPECT_TRUE(m_state->arrived) << "the streamed request has not arrived";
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

// Stored until the request arrives, written straight to the connection afterwards, and ignored
// after finish() or drop().
void StreamedResponse::write(const QByteArray& bytes) {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    if (!m_state->arrived) {
        m_state->pending.append(bytes);
    } else if (m_state->connection) {
        m_state->connection->writeStream(bytes);
    }
}

// Before arrival this sets just the flag, and startStream() acts on it after the pending writes.
// Of finish() and drop(), whichever comes first stands.
void StreamedResponse::finish() {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    m_state->finished = true;
    if (m_state->arrived && m_state->connection) {
        m_state->connection->finishStream();
    }
}

void StreamedResponse::drop() {
    if (m_state->finished || m_state->dropped) {
        return;
    }
    m_state->dropped = true;
    if (m_state->arrived && m_state->connection) {
        m_state->connection->closeNow();
    }
}

// ---- service ----

FakeService::FakeService(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    // Port 0 lets the system choose a free port, so several services can run side by side;
    // baseUrl() tells which one it was.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("fake service cannot listen: " + m_server->errorString().toStdString());
    }
    connect(m_server, &QTcpServer::newConnection, this, &FakeService::acceptConnections);
    // Both defaults are plain handlers: on() replaces them, and a queued script goes before them.
    setSnapshot(defaultSnapshot());
    on("POST", "/mobile/logout", Response::json(200, "{}"));
}

FakeService::~FakeService() {
    // The connections are children and would be deleted only after the service's members are gone,
    // so they are cut off here while those still exist.
    m_server->close();
    for (const auto& connection : std::as_const(m_connections)) {
        if (connection) {
            static_cast<detail::FakeConnection*>(connection.data())->shutdown();
        }
    }
}

quint16 FakeService::port() const {
    return m_server->serverPort();
}

QString FakeService::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeService::on(const QByteArray& method, const QByteArray& path, const Response& response) {
    on(method, path, Handler([response](const RecordedRequest&) { return response; }));
}

void FakeService::on(const QByteArray& method, const QByteArray& path, Handler handler) {
    // Replaces the handler alone; scripts still queued for the route are used up first.
    routeAt(method, path).handler = std::move(handler);
}

void FakeService::off(const QByteArray& method, const QByteArray& path) {
    // Queued scripts stay in force. Once they are used up, routeFor() passes this entry over and a
    // wildcard route may take the request.
    routeAt(method, path).handler = {};
}

void FakeService::enqueue(const QByteArray& method, const QByteArray& path, const Response& response) {
    // Each script serves one request. Those from enqueue(), hold() and stream() share one queue
    // for the route and are used in the order they were added.
    routeAt(method, path).queue.append(Script{response, {}, {}});
}

HeldRequest FakeService::hold(const QByteArray& method, const QByteArray& path) {
    auto state = std::make_shared<detail::HoldState>();
    routeAt(method, path).queue.append(Script{std::nullopt, state, {}});
    m_holds.append(state);
    return HeldRequest(state);
}

StreamedResponse FakeService::rawStream(const QByteArray& method, const QByteArray& path) {
    // The empty head is not sent, since startStream() skips it for raw framing; the test writes
    // the status line and headers itself.
    return stream(method, path, Response{}, StreamedResponse::Framing::Raw);
}

StreamedResponse FakeService::stream(const QByteArray& method, const QByteArray& path, const Response& head,
                                     StreamedResponse::Framing framing) {
    auto state = std::make_shared<detail::StreamState>();
    state->head = head;
    state->framing = framing;
    routeAt(method, path).queue.append(Script{std::nullopt, {}, state});
    return StreamedResponse(state);
}

// Handlers stay. A handle whose script is removed here before its request came will not arrive any
// more.
void FakeService::clearQueues() {
    for (auto& [key, route] : m_routes) {
        route.queue.clear();
    }
}

QByteArray FakeService::defaultSnapshot() {
    return R"({"account":{"id":"u1","nickname":"Анна","short_id":"A1",)"
           R"("contact_uuid":"5f0c3d7e-8a41-4b2e-9c6d-1e2f3a4b5c6d"},)"
           R"("contacts":[],"contact_requests":[],"requests":[]})";
}

void FakeService::setSnapshot(const QByteArray& json) {
    on("GET", "/mobile/data", Response::json(200, json));
}

QList<RecordedRequest> FakeService::requestsTo(const QByteArray& path) const {
    QList<RecordedRequest> found;
    for (const auto& request : m_requests) {
        if (request.path == path) {
            found.append(request);
        }
    }
    return found;
}

QList<RecordedRequest> FakeService::requestsTo(const QByteArray& method, const QByteArray& path) const {
    QList<RecordedRequest> found;
    for (const auto& request : m_requests) {
        if (request.method == method && request.path == path) {
            found.append(request);
        }
    }
    return found;
}

void FakeService::clearRequests() {
    // The serial behind RecordedRequest::index runs on, so after this an index no longer equals
    // the position in the list.
    m_requests.clear();
}

bool FakeService::waitForRequests(int count, int watchdogMs) const {
    // Counts the requests recorded since the last clearRequests(), including those answered with
    // 404.
    return waitUntil([this, count] { return m_requests.size() >= count; }, watchdogMs);
}

bool FakeService::waitForRequestsTo(const QByteArray& path, int count, int watchdogMs) const {
    return waitUntil([this, &path, count] { return requestsTo(path).size() >= count; }, watchdogMs);
}

bool FakeService::isHeld() const {
    for (const auto& weak : m_holds) {
        if (const auto state = weak.lock();
            state && state->arrived && !state->answered && !state->clientGone) {
            return true;
        }
    }
    return false;
}

int FakeService::openConnections() const {
    int open = 0;
    for (const auto& connection : m_connections) {
        // The pointer is null once a connection has deleted itself, and such an entry counts as
        // closed.
        open += connection && static_cast<const detail::FakeConnection*>(connection.data())->isOpen() ? 1 : 0;
    }
    return open;
}

bool FakeService::waitForNoOpenConnections(int watchdogMs) const {
    return waitUntil([this] { return openConnections() == 0; }, watchdogMs);
}

void FakeService::acceptConnections() {
    while (auto* socket = m_server->nextPendingConnection()) {
        // Drops the entries of deleted connections, so the list does not grow with every
        // reconnect.
        m_connections.removeAll(nullptr);
        m_connections.append(new detail::FakeConnection(this, socket, ++m_connectionSerial));
    }
}

FakeService::Route* FakeService::routeFor(const QByteArray& method, const QByteArray& path) {
    const auto usable = [](const Route& route) { return !route.queue.isEmpty() || bool(route.handler); };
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

void FakeService::dispatch(detail::FakeConnection* connection, RecordedRequest request) {
    QByteArray clientRequest;
    // The id header is taken out before recording, so tests see the request without it.
    request.headers.removeIf([&clientRequest](const HttpHeader& header) {
        if (header.name.compare(kClientRequestHeader, Qt::CaseInsensitive) != 0) {
            return false;
        }
        clientRequest = header.value;
        return true;
    });
    connection->setClientRequest(clientRequest);
    // A repeat of a dropped request is dropped again before it is recorded or matched to a route,
    // so it uses up no script and shows only in m_droppedResends.
    if (!clientRequest.isEmpty() && m_droppedClientRequests.contains(clientRequest)) {
        ++m_droppedResends;
        connection->answer(Response::drop());
        return;
    }

    request.index = m_requestSerial++;
    m_requests.append(request);
    // A directly connected slot runs before the route is looked up, so it can still set the answer
    // to this very request.
    emit requestRecorded(request.index);

    Route* route = routeFor(request.method, request.path);
    if (route && !route->queue.isEmpty()) {
        const Script script = route->queue.takeFirst();
        if (script.hold) {
            auto& state = *script.hold;
            state.arrived = true;
            state.request = request;
            state.connection = connection;
            connection->attachHold(script.hold);
            // The test decided before arrival, so the request is answered at once and isWaiting()
            // does not become true for it.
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
    if (route && route->handler) {
        Response response;
        try {
            response = route->handler(request);
        } catch (const std::exception& e) {
            // Fails the test but still answers, so the client is not left waiting and the
            // exception does not escape into Qt's event handling.
            ADD_FAILURE() << "fake service handler for " << request.path.constData()
                          << " threw: " << e.what();
            response = Response::json(500, R"({"error":"handler failed"})");
        }
        connection->answer(response);
        return;
    }
    // The request was recorded above all the same, so a test can look up what the client asked
    // for.
    connection->answer(Response::json(404, kNotFoundBody));
}

} // namespace testing_support
