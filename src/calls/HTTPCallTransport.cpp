#include "calls/HTTPCallTransport.h"

HTTPCallTransport::HTTPCallTransport(Request request, EventRequest eventRequest)
    : m_request(std::move(request))
    , m_eventRequest(std::move(eventRequest)) {}

HTTPCallTransport::~HTTPCallTransport() = default;

QCoro::Task<QByteArray> HTTPCallTransport::request(QString path, QByteArray method,
                                                   std::optional<QByteArray> body,
                                                   std::stop_token stop) const {
    return m_request(std::move(path), std::move(method), std::move(body), std::move(stop));
}

QCoro::Task<CallServerSentEvent> HTTPCallTransport::eventRequest(QString path,
                                                                 std::optional<QString> lastEventID,
                                                                 std::stop_token stop) const {
    return m_eventRequest(std::move(path), std::move(lastEventID), std::move(stop));
}
