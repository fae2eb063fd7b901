#pragma once

#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QTcpSocket;

// The service's side of one accepted socket and the states shared with held and streamed answers.
namespace devservice::detail {

struct HoldState {
    bool arrived = false;
    bool answered = false;
    bool clientGone = false;
    RecordedRequest request;
    QPointer<DevelopmentConnection> connection;
    std::optional<Response> decided; // answer given before the request arrived
};

struct StreamState {
    Response head;
    StreamedResponse::Framing framing = StreamedResponse::Framing::Chunked;
    bool arrived = false;
    bool finished = false;
    bool dropped = false;
    bool clientGone = false;
    QList<QByteArray> pending; // writes made before the request arrived
    RecordedRequest request;
    QPointer<DevelopmentConnection> connection;
};

// One accepted socket: parses requests one after another and answers them in order.
class DevelopmentConnection final : public QObject {
public:
    DevelopmentConnection(DevelopmentService* service, QTcpSocket* socket, int serial);

    [[nodiscard]] int serial() const { return m_serial; }
    [[nodiscard]] bool isOpen() const { return !m_gone; }
    [[nodiscard]] qint64 unsentBytes() const;

    void answer(const Response& response);

    void startStream(const std::shared_ptr<StreamState>& state);

    void writeStream(const QByteArray& bytes);

    void finishStream();

    void setClientRequest(const QByteArray& id) { m_clientRequest = id; }

    void attachHold(const std::shared_ptr<HoldState>& state) { m_hold = state; }

    // Closes without writing anything more: the client sees the connection end.
    void closeNow();

    // Called before the service goes away: no signal may reach it any more.
    void shutdown();

private:
    void closeGracefully();

    void requestDone();

    void processInput();

    // Takes one complete request off the buffer; answers malformed input itself.
    std::optional<RecordedRequest> takeRequest();

    void refuse(int status);

    void onDisconnected();

    DevelopmentService* const m_service;
    QTcpSocket* const m_socket;
    const int m_serial;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closing = false;
    bool m_gone = false;
    bool m_closeAfterCurrent = false;
    std::shared_ptr<HoldState> m_hold;
    std::shared_ptr<StreamState> m_stream;
    bool m_streaming = false;
    QByteArray m_clientRequest;
    QByteArray m_method; // of the request being answered
};

} // namespace devservice::detail
