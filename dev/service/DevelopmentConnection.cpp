/*
 * Turns the bytes of one socket into requests, hands each to the service and writes its answer
 * back, in one piece or as a stream. processInput is the loop: it takes a request off m_buffer
 * while none is being answered, marks the connection busy and dispatches. The end of an answer
 * runs requestDone, which clears the request's state and queues the loop again, unless the
 * connection is to close. m_closing stops the loop after our own close; m_gone marks a lost or
 * shut down socket, after which answers and stream writes are ignored.
 */
#include "dev/service/DevelopmentConnection_p.h"

#include <QTcpSocket>
#include <QUrlQuery>

namespace devservice::detail {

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
    default:
        return "Status";
    }
}

// HTTP ends these answers at the blank line; a client would take bytes after it for the start of
// the next answer.
bool statusHasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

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

// The size is hexadecimal: 26 bytes become "1a", a line break, the bytes and another line break.
// An empty array would give the zero chunk that ends the body, so writeStream() has to skip empty
// writes.
QByteArray chunk(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + kCrLf + bytes + kCrLf;
}

} // namespace

DevelopmentConnection::DevelopmentConnection(DevelopmentService* service, QTcpSocket* socket, int serial)
    : QObject(service)
    , m_service(service)
    , m_socket(socket)
    , m_serial(serial) {
    // As a child the socket is deleted with this connection, so the deleteLater() in
    // onDisconnected() frees both.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &DevelopmentConnection::processInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &DevelopmentConnection::onDisconnected);
}

qint64 DevelopmentConnection::unsentBytes() const {
    return m_gone ? 0 : m_socket->bytesToWrite();
}

void DevelopmentConnection::answer(const Response& response) {
    if (m_gone) {
        return;
    }
    // Nothing is written for a drop. The request's mark is remembered so that dispatch() also
    // drops the same request when the client sends it again.
    if (response.kind == Response::Kind::Drop) {
        if (!m_clientRequest.isEmpty()) {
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
    // An empty body still gets "Content-Length: 0"; without it a client on a kept connection could
    // not tell where the answer ends. For HEAD the length is that of the body left out below.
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

void DevelopmentConnection::startStream(const std::shared_ptr<StreamState>& state) {
    m_stream = state;
    m_streaming = true;
    // Raw framing gets no head: the first bytes written to the stream are the first on the wire.
    // Chunked framing marks its own end and can keep the connection; otherwise closing it ends the
    // body.
    if (state->framing != StreamedResponse::Framing::Raw) {
        QByteArray out = headBlock(state->head);
        if (state->framing == StreamedResponse::Framing::Chunked) {
            out += "Transfer-Encoding: chunked" + kCrLf;
        } else {
            out += "Connection: close" + kCrLf;
        }
        out += kCrLf;
        m_socket->write(out);
    }
    for (const auto& bytes : std::as_const(state->pending)) {
        writeStream(bytes);
    }
    state->pending.clear();
    // finish() and drop() called before the request arrived only set a flag; their effect is made
    // up for here, after the early writes.
    if (state->dropped) {
        closeNow();
    } else if (state->finished) {
        finishStream();
    }
}

void DevelopmentConnection::writeStream(const QByteArray& bytes) {
    if (m_gone || !m_streaming || bytes.isEmpty()) {
        return;
    }
    m_socket->write(m_stream->framing == StreamedResponse::Framing::Chunked ? chunk(bytes) : bytes);
}

void DevelopmentConnection::finishStream() {
    if (m_gone || !m_streaming) {
        return;
    }
    m_streaming = false;
    const bool chunked = m_stream->framing == StreamedResponse::Framing::Chunked;
    if (chunked) {
        m_socket->write("0" + kCrLf + kCrLf);
    }
    if (chunked && !m_closeAfterCurrent) {
        requestDone();
    } else {
        closeGracefully();
    }
}

void DevelopmentConnection::closeNow() {
    if (m_gone) {
        return;
    }
    // Set before disconnecting: with nothing left to write, disconnected can fire inside the call,
    // and onDisconnected() must recognise the close as our own.
    m_closing = true;
    m_socket->disconnectFromHost();
}

void DevelopmentConnection::shutdown() {
    // abort() emits disconnected at once. With the signals cut first, onDisconnected() does not
    // run while the service is being destroyed.
    disconnect(m_socket, nullptr, this, nullptr);
    m_gone = true;
    m_socket->abort();
}

void DevelopmentConnection::closeGracefully() {
    m_closing = true;
    m_socket->disconnectFromHost(); // writes what is buffered first
}

// Bytes of a following request may already sit in m_buffer with no readyRead to come for them,
// hence the queued call at the end.
void DevelopmentConnection::requestDone() {
    m_busy = false;
    m_closeAfterCurrent = false;
    m_clientRequest.clear();
    m_hold.reset();
    m_stream.reset();
    m_streaming = false;
    // Later pipelined requests are taken from the event loop, never from inside an answer.
    QMetaObject::invokeMethod(this, &DevelopmentConnection::processInput, Qt::QueuedConnection);
}

void DevelopmentConnection::processInput() {
    if (m_gone) {
        return;
    }
    m_buffer += m_socket->readAll();
    while (!m_busy && !m_closing && !m_gone) {
        auto request = takeRequest();
        if (!request) {
            return;
        }
        // Set before dispatching: a synchronous answer clears it in requestDone(), and setting it
        // afterwards would leave the connection busy for good.
        m_busy = true;
        m_method = request->method;
        request->connection = m_serial;
        m_service->dispatch(this, std::move(*request));
    }
}

// An empty result has two causes: an incomplete request stays in m_buffer and is parsed anew when
// more bytes come, while a malformed one has been refused and the connection is closing.
std::optional<RecordedRequest> DevelopmentConnection::takeRequest() {
    // Tolerate stray line breaks between requests.
    while (m_buffer.startsWith(kCrLf)) {
        m_buffer.remove(0, 2);
    }
    const auto headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    // Splitting at '\n' leaves a '\r' on every line but the last, whose line break is part of the
    // blank-line marker; it is removed line by line below.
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
        // Covers a line without a colon (-1) and one with an empty name (0).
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
    // With headEnd 40 and a body of 5 bytes, total is 40 + 4 + 5 = 49; at 47 buffered bytes the
    // request waits for more. Bytes past total belong to the next request and stay buffered.
    const qsizetype total = headEnd + 4 + length;
    if (m_buffer.size() < total) {
        return std::nullopt;
    }
    request.body = m_buffer.mid(headEnd + 4, length);
    m_buffer.remove(0, total);

    // Only the first '?' splits: "/a?x=1?2" has path "/a" and raw query "x=1?2". "/a?" has a query
    // that is empty, which hasQuery tells apart from "/a".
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
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
    // "keep-alive".
    const auto connectionHeader = request.header("Connection").value_or(QByteArray()).toLower();
    m_closeAfterCurrent =
        connectionHeader.contains("close") || (http10 && !connectionHeader.contains("keep-alive"));
    return request;
}

void DevelopmentConnection::refuse(int status) {
    // After malformed input the start of the next request cannot be found, so this answer has to
    // close the connection.
    m_closeAfterCurrent = true;
    m_busy = true;
    answer(Response::json(status, R"({"error":"bad request"})"));
}

void DevelopmentConnection::onDisconnected() {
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
    // Not deleted directly, because this runs inside a signal of the socket, which is a child of
    // this object.
    deleteLater();
}

} // namespace devservice::detail
