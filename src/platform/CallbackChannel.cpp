#include "platform/CallbackChannel.h"

#include "core/SignalWait.h"
#include "core/Staleness.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The forwarding process waits on the socket itself, before any event loop exists; a local socket
// answers at once, so these bounds only keep a wedged instance from holding the browser's launch.
constexpr auto kConnectTimeout = 2s;
constexpr auto kWriteTimeout = 2s;

constexpr char kServerFileName[] = "velarin-callback";
constexpr char kCallbackScheme[] = "velarinwire.ios";

int milliseconds(std::chrono::milliseconds interval) {
    return static_cast<int>(interval.count());
}

// Whether a socket file left behind still has a live instance behind it. A local socket mostly
// answers inside connectToServer; a connection still pending (a full backlog) is waited for on the
// event loop, bounded by the socket's own connect timeout.
QCoro::Task<bool> isServed(QString serverName, std::stop_token stop) {
    QLocalSocket probe;
    probe.connectToServer(serverName, QIODevice::WriteOnly);
    while (probe.state() == QLocalSocket::ConnectingState) {
        auto changed =
            async::waitForSignal(&probe, &QLocalSocket::stateChanged, stop, [&probe] { probe.abort(); });
        co_await std::move(changed);
    }
    const bool served = probe.state() == QLocalSocket::ConnectedState;
    probe.abort();
    co_return served;
}

} // namespace

QString CallbackChannel::defaultServerName() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        return {};
    }
    return folder + u'/' + QLatin1String(kServerFileName);
}

bool CallbackChannel::isCallbackArgument(const QByteArray& argument) {
    return argument.startsWith(kCallbackPrefix);
}

std::optional<QUrl> CallbackChannel::acceptedUrl(const QByteArray& message) {
    if (message.size() > kMaxUrlBytes || !isCallbackArgument(message)) {
        return std::nullopt;
    }
    QUrl url(QString::fromUtf8(message), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String(kCallbackScheme)) {
        return std::nullopt;
    }
    return url;
}

bool CallbackChannel::forward(const QString& serverName, const QByteArray& url) {
    if (serverName.isEmpty() || !acceptedUrl(url)) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(milliseconds(kConnectTimeout))) {
        return false;
    }
    socket.write(url + '\n');
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(milliseconds(kWriteTimeout))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

CallbackChannel::CallbackChannel(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName)) {}

CallbackChannel::~CallbackChannel() = default;

QCoro::Task<CallbackChannel::ListenResult> CallbackChannel::listen(std::stop_token stop) {
    if (m_server) {
        co_return ListenResult::Listening;
    }
    if (m_serverName.isEmpty()) {
        co_return ListenResult::Failed;
    }
    // Checked first: listening with access options replaces an existing socket file without a word,
    // which would steal the callbacks of an instance that still runs.
    if (QFileInfo::exists(m_serverName)) {
        const async::Staleness alive(this, {});
        auto asking = isServed(m_serverName, std::move(stop));
        const bool served = co_await std::move(asking);
        if (!alive.isCurrent()) {
            co_return ListenResult::Failed;
        }
        if (m_server) {
            co_return ListenResult::Listening; // another listen() got there first
        }
        if (served) {
            co_return ListenResult::ServedElsewhere;
        }
        // Left by an instance that ended without removing it.
        QLocalServer::removeServer(m_serverName);
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        delete server;
        co_return ListenResult::Failed;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &CallbackChannel::accept);
    co_return ListenResult::Listening;
}

bool CallbackChannel::isListening() const {
    return m_server && m_server->isListening();
}

void CallbackChannel::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Room for the longest accepted URL and its newline; a longer message fills the buffer
        // without a newline and is refused below.
        socket->setReadBufferSize(kMaxUrlBytes + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void CallbackChannel::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxUrlBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    QByteArray message = socket->readLine();
    message.chop(1);
    // One message per connection: whatever follows is not read.
    socket->abort();
    socket->deleteLater();
    if (const std::optional<QUrl> url = acceptedUrl(message)) {
        emit callbackReceived(*url);
    }
}
