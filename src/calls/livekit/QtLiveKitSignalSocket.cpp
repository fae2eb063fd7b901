/*
 * Puts a QWebSocket behind the LiveKitSignalSocket interface. Its signals are forwarded from
 * construction on, and calls go straight through to it; the only state is the socket itself.
 */
#include "calls/livekit/QtLiveKitSignalSocket.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace livekit {

namespace {

class QtLiveKitSignalSocket final : public LiveKitSignalSocket {
public:
    QtLiveKitSignalSocket() {
        connect(&m_socket, &QWebSocket::connected, this, &LiveKitSignalSocket::connected);
        connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
                &LiveKitSignalSocket::binaryMessageReceived);
        // The text is dropped: listeners learn only that a text message came.
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this] { Q_EMIT textMessageReceived(); });
        connect(&m_socket, &QWebSocket::disconnected, this, &LiveKitSignalSocket::gone);
        // An error and the disconnect after it both arrive as gone(), so one lost connection can
        // emit it twice. qOverload picks the signal over the getter of the same name.
        connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                &LiveKitSignalSocket::gone);
    }

    void open(const QUrl& url, const QByteArray& authorization, qint64 maxMessageBytes) override {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", authorization);
        // Both limits are set before opening, so they hold from the first frame.
        m_socket.setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
        m_socket.setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
        m_socket.open(request);
    }
    void sendBinaryMessage(const QByteArray& message) override { m_socket.sendBinaryMessage(message); }
    void flush() override { m_socket.flush(); }
    void abort() override { m_socket.abort(); }

private:
    QWebSocket m_socket;
};

} // namespace

std::unique_ptr<LiveKitSignalSocket> makeQtSignalSocket() {
    return std::make_unique<QtLiveKitSignalSocket>();
}

} // namespace livekit
