/*
 * Adapts one Qt socket to the HttpSocket interface. connectTo() makes a plain or a TLS socket and
 * relays its signals as the interface's own; the remaining calls forward to that socket, and
 * before connectTo() they answer as for a closed connection.
 */
#include "network/QtHttpSocket.h"

#include "net/HttpSocket.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

using net::HttpSocket;

// Errors without a counterpart, such as a proxy's or an unreachable network, become Other;
// errorString() still tells them apart.
HttpSocket::Failure failureOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return HttpSocket::Failure::RemoteClosed;
    case QAbstractSocket::ConnectionRefusedError:
        return HttpSocket::Failure::Refused;
    case QAbstractSocket::HostNotFoundError:
        return HttpSocket::Failure::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return HttpSocket::Failure::TimedOut;
    case QAbstractSocket::SslHandshakeFailedError:
        return HttpSocket::Failure::TlsHandshake;
    default:
        return HttpSocket::Failure::Other;
    }
}

class QtHttpSocket final : public HttpSocket {
public:
    using HttpSocket::HttpSocket;

    void connectTo(const QString& host, quint16 port, bool tls, qint64 readBufferBytes) override {
        if (tls) {
            auto* socket = new QSslSocket(this);
            m_socket = socket;
            // Not connected(): that fires once TCP is up, before the handshake has verified the
            // server.
            connect(socket, &QSslSocket::encrypted, this, &HttpSocket::ready);
            // Once this much lies unread Qt stops taking bytes from the kernel, so a fast server
            // is held back.
            socket->setReadBufferSize(readBufferBytes);
            socket->connectToHostEncrypted(host, port);
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, &HttpSocket::ready);
            m_socket->setReadBufferSize(readBufferBytes);
            m_socket->connectToHost(host, port);
        }
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpSocket::readyRead);
        // Qt's byte count is dropped here; bytesToWrite() tells what is still queued.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpSocket::bytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &HttpSocket::disconnected);
        // A close by the server is reported twice: failed(RemoteClosed) here, then disconnected().
        connect(m_socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) { Q_EMIT failed(failureOf(error)); });
    }
    bool isConnected() const override {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    qint64 bytesAvailable() const override { return m_socket ? m_socket->bytesAvailable() : 0; }
    qint64 bytesToWrite() const override { return m_socket ? m_socket->bytesToWrite() : 0; }
    QByteArray read(qint64 maxBytes) override { return m_socket ? m_socket->read(maxBytes) : QByteArray(); }
    void write(const QByteArray& bytes) override {
        if (m_socket) {
            m_socket->write(bytes);
        }
    }
    qintptr descriptor() const override { return m_socket ? m_socket->socketDescriptor() : -1; }
    QString errorString() const override { return m_socket ? m_socket->errorString() : QString(); }
    void abort() override {
        if (m_socket) {
            // Must come before the abort, which emits disconnected() synchronously and would
            // re-enter the listener.
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }

private:
    QTcpSocket* m_socket = nullptr; // a child; a QSslSocket for TLS
};

} // namespace

// The parent deletes the socket; with a null parent the caller owns it.
net::HttpSocket* makeQtHttpSocket(QObject* parent) {
    return new QtHttpSocket(parent);
}
