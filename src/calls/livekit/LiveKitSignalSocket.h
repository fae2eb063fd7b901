#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace livekit {

// The signalling's socket to the media server, one per attempt: binary messages both ways. A seam so
// that the signalling itself needs no socket library; the product's is a WebSocket
// (QtLiveKitSignalSocket.h).
class LiveKitSignalSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LiveKitSignalSocket() override = default;

    // Opens the socket to `url`, the opening request carrying `authorization` as its Authorization
    // header; messages (and frames) over `maxMessageBytes` close it.
    virtual void open(const QUrl& url, const QByteArray& authorization, qint64 maxMessageBytes) = 0;
    virtual void sendBinaryMessage(const QByteArray& message) = 0;
    // Hands what is queued to the network now.
    virtual void flush() = 0;
    // Closes at once, without a closing handshake.
    virtual void abort() = 0;

Q_SIGNALS:
    void connected();
    void binaryMessageReceived(const QByteArray& message);
    void textMessageReceived();
    // Closed or failed.
    void gone();
};

using SignalSocketMaker = std::function<std::unique_ptr<LiveKitSignalSocket>()>;

} // namespace livekit
