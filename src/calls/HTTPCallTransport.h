#pragma once

#include "calls/CallTransport.h"
#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

// The least the shell needs of the call transport over HTTPS: it keeps the two ways to the service
// that the tab gives it and sends every call request through them.
class HTTPCallTransport final : public CallTransport {
public:
    // (path, HTTP method, optional body) → the answer's bytes. May fail.
    using Request = std::function<QCoro::Task<QByteArray>(
        QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop)>;
    // (path, optional last event id) → the next event of the call stream. May fail.
    using EventRequest = std::function<QCoro::Task<CallServerSentEvent>(
        QString path, std::optional<QString> lastEventID, std::stop_token stop)>;

    // No network access here.
    HTTPCallTransport(Request request, EventRequest eventRequest);
    ~HTTPCallTransport() override;

    [[nodiscard]] QCoro::Task<QByteArray> request(QString path, QByteArray method,
                                                  std::optional<QByteArray> body = std::nullopt,
                                                  std::stop_token stop = {}) const;
    [[nodiscard]] QCoro::Task<CallServerSentEvent>
    eventRequest(QString path, std::optional<QString> lastEventID, std::stop_token stop = {}) const;

private:
    const Request m_request;
    const EventRequest m_eventRequest;
};
