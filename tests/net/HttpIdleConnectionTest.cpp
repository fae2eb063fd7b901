#include "net/HttpConnection.h"

#include "HttpSessionFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace {

// A loopback HTTP/1.1 server that keeps connections alive and ends them, when told to, without
// announcing it (never a "Connection: close"), as a server does after an answer or an idle time. It
// ends them within the test's own step, so the client, which hears of an end only once its event
// loop runs, has not yet heard of it when it sends next: the moment a request meets in the field
// when the server's end crosses it on the wire.
class QuietlyClosingServer final : public QTcpServer {
public:
    enum class End { Close, Reset };

    struct Received {
        QByteArray method;
        QByteArray path;
        int connection = 0;
    };

    QuietlyClosingServer() { listen(QHostAddress::LocalHost); }

    [[nodiscard]] QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    [[nodiscard]] int received(const QByteArray& method, const QByteArray& path) const {
        return int(std::count_if(m_received.begin(), m_received.end(),
                                 [&](const Received& r) { return r.method == method && r.path == path; }));
    }
    [[nodiscard]] const QList<Received>& requests() const { return m_received; }
    [[nodiscard]] int accepted() const { return m_accepted; }
    [[nodiscard]] int openConnections() const { return int(m_open.size()); }

    // Ends every open connection now; none of them waits for an answer in these tests.
    void endIdleConnections(End how) {
        const auto open = m_open;
        for (const auto& [socket, serial] : open) {
            end(socket, how);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_open[socket] = ++m_accepted;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_open.erase(socket);
            socket->deleteLater();
        });
    }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        for (;;) {
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            const QList<QByteArray> lines = pending.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
            qsizetype length = 0;
            for (const QByteArray& line : lines) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (pending.size() < headEnd + 4 + length || requestLine.size() < 2) {
                return;
            }
            pending.remove(0, headEnd + 4 + length);
            const QByteArray& method = requestLine[0];
            m_received.append({method, requestLine[1], m_open[socket]});
            const QByteArray body = method + ' ' + requestLine[1];
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\n\r\n" + (method == "HEAD" ? QByteArray() : body));
            socket->flush();
        }
    }

    void end(QTcpSocket* socket, End how) {
        m_open.erase(socket);
        m_pending.erase(socket);
        socket->disconnect(this);
        if (how == End::Reset) {
            // No lingering: the close sends a reset instead of an orderly end.
            const linger now{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        socket->abort();
        socket->deleteLater();
    }

    std::map<QTcpSocket*, int> m_open; // serial numbers
    std::map<QTcpSocket*, QByteArray> m_pending;
    QList<Received> m_received;
    int m_accepted = 0;
};

using End = QuietlyClosingServer::End;

void PrintTo(End end, std::ostream* out) {
    *out << (end == End::Close ? "Close" : "Reset");
}

std::string endName(const ::testing::TestParamInfo<End>& info) {
    return info.param == End::Close ? "Close" : "Reset";
}

class HttpIdleConnectionTest : public ::testing::Test {
protected:
    [[nodiscard]] HttpSession::Request request(const QuietlyClosingServer& server, const QByteArray& method,
                                               const QString& path) const {
        HttpSession::Request out;
        out.url = server.url(path);
        out.method = method;
        if (method == "POST" || method == "PUT" || method == "PATCH") {
            out.body = R"({"n":1})";
        }
        return out;
    }

    VirtualClock clock;
    HttpSession http{clock};
};

const QByteArray kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};

class HttpServerEndingEachConnectionTest : public HttpIdleConnectionTest,
                                           public ::testing::WithParamInterface<End> {};

// The server ends each connection after its answer: every request is answered although each goes
// out just after the end of the connection the previous one came on, and a POST arrives exactly once.
TEST_P(HttpServerEndingEachConnectionTest, EveryRequestIsAnsweredAndEachPostArrivesOnce) {
    QuietlyClosingServer server;
    ASSERT_TRUE(server.isListening());
    int sent = 0;
    for (int round = 0; round < 50; ++round) {
        for (const QByteArray& method : kMethods) {
            const QString path = QStringLiteral("/r%1/%2").arg(round).arg(QString::fromLatin1(method));
            auto out = run(http.send(request(server, method, path), {}));
            server.endIdleConnections(GetParam());
            ++sent;
            ASSERT_TRUE(out.ok()) << method.constData() << " in round " << round << ": "
                                  << (out.errorAs<UrlError>() ? out.errorAs<UrlError>()->code() : 0);
            EXPECT_EQ(out.value->status, 200);
            EXPECT_EQ(out.value->body, method == "HEAD" ? QByteArray() : method + ' ' + path.toLatin1());
            EXPECT_EQ(server.received("POST", path.toLatin1()), method == "POST" ? 1 : 0);
        }
    }
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(http.requestsInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, HttpServerEndingEachConnectionTest, ::testing::Values(End::Close, End::Reset),
                         endName);

class HttpServerEndingIdleConnectionsTest : public HttpIdleConnectionTest,
                                            public ::testing::WithParamInterface<End> {};

// The server's idle time-out (here on command) ends the kept connection; the request that follows at
// once goes out on a fresh connection, and only once.
TEST_P(HttpServerEndingIdleConnectionsTest, RequestAfterTheServersIdleEndGoesOutOnceOnAFreshConnection) {
    QuietlyClosingServer server;
    ASSERT_TRUE(server.isListening());
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("GET")}) {
        const QString path = QStringLiteral("/after-idle/") + QString::fromLatin1(method);
        ASSERT_TRUE(run(http.send(request(server, "GET", QStringLiteral("/first")), {})).ok());
        server.endIdleConnections(GetParam());
        auto out = run(http.send(request(server, method, path), {}));
        ASSERT_TRUE(out.ok()) << method.constData() << ": "
                              << (out.errorAs<UrlError>() ? out.errorAs<UrlError>()->code() : 0);
        EXPECT_EQ(out.value->body, method + ' ' + path.toLatin1());
        EXPECT_EQ(server.received(method, path.toLatin1()), 1);
        EXPECT_NE(server.requests().back().connection, server.requests().front().connection);
    }
}

// The server's end comes while the request still waits in the client to be written: nothing of it
// left, so even a POST goes out again, once, on a fresh connection.
TEST_P(HttpServerEndingIdleConnectionsTest, PostNotYetWrittenWhenTheServerEndsGoesOutOnceOnAFreshConnection) {
    QuietlyClosingServer server;
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(run(http.send(request(server, "GET", QStringLiteral("/first")), {})).ok());
    auto out = start(http.send(request(server, "POST", QStringLiteral("/unwritten")), {}));
    server.endIdleConnections(GetParam());
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->ok()) << (out->errorAs<UrlError>() ? out->errorAs<UrlError>()->code() : 0);
    EXPECT_EQ(server.received("POST", "/unwritten"), 1);
    EXPECT_EQ(server.accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ends, HttpServerEndingIdleConnectionsTest, ::testing::Values(End::Close, End::Reset),
                         endName);

// A kept connection idle for the client's own limit is not reused (a server often ends it about then),
// and the client lets it go; one idle for less is reused.
TEST_F(HttpIdleConnectionTest, ConnectionIdleForItsLimitIsNotReused) {
    QuietlyClosingServer server;
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(run(http.send(request(server, "GET", QStringLiteral("/a")), {})).ok());
    clock.advance(net::HttpConnection::kIdleLimit - 1ms);
    ASSERT_TRUE(run(http.send(request(server, "GET", QStringLiteral("/b")), {})).ok());
    EXPECT_EQ(server.accepted(), 1);

    clock.advance(net::HttpConnection::kIdleLimit);
    ASSERT_TRUE(run(http.send(request(server, "POST", QStringLiteral("/c")), {})).ok());
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(server.received("POST", "/c"), 1);
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
}

} // namespace
