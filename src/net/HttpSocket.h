#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace net {

// The byte stream under one HTTP connection: TCP, through TLS when asked. A seam so that the HTTP
// layer needs no socket library and a launch loads none: the product's is Qt's, in the network
// module (NetworkModule.h), opened with the first connection.
class HttpSocket : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        RemoteClosed,
        Refused,
        HostNotFound,
        TimedOut,
        TlsHandshake,
        Other,
    };

    using QObject::QObject;
    ~HttpSocket() override = default;

    // Connects to host:port, through TLS when `tls` (the system's CAs, peer and host-name
    // verification; any error ends the handshake), holding at most `readBufferBytes` unread.
    virtual void connectTo(const QString& host, quint16 port, bool tls, qint64 readBufferBytes) = 0;
    [[nodiscard]] virtual bool isConnected() const = 0;
    [[nodiscard]] virtual qint64 bytesAvailable() const = 0;
    [[nodiscard]] virtual qint64 bytesToWrite() const = 0;
    [[nodiscard]] virtual QByteArray read(qint64 maxBytes) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    // The kernel's descriptor, -1 when there is none.
    [[nodiscard]] virtual qintptr descriptor() const = 0;
    // Why the last failure happened, in the socket library's words.
    [[nodiscard]] virtual QString errorString() const = 0;
    // Closes at once; nothing is announced afterwards.
    virtual void abort() = 0;

Q_SIGNALS:
    // Connected, and through TLS when asked.
    void ready();
    void readyRead();
    void bytesWritten();
    void disconnected();
    void failed(net::HttpSocket::Failure failure);
};

} // namespace net
