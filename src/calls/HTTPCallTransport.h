#pragma once

#include "calls/core/CallTransport.h"
#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;

// Call signalling over the service's HTTPS call API and its realtime feed. It opens no connection
// of its own: every request leaves through the two closures the tab gives it. Answers are checked
// strictly against what was asked; anything inconsistent is CallTransportFailure::invalidResponse,
// while errors of the closures and of the JSON reader pass through unchanged.
//
// The call service knows only client call ids (chosen by the caller); the service addresses calls
// by its own ids. The transport records each call's pair as answers name it and translates.
//
//   call service ──startOutgoing/accept/…──▶ transport ──request──▶ /mobile/calls…
//                ◀──CallEventPage──────────            ◀─eventRequest── /mobile/realtime/events
class HTTPCallTransport final : public CallTransport {
public:
    // (path, HTTP method, optional body) → the answer's bytes. May fail.
    using Request = std::function<QCoro::Task<QByteArray>(
        QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop)>;
    // (path, optional last event id) → the next event of the call stream. May fail.
    using EventRequest = std::function<QCoro::Task<CallServerSentEvent>(
        QString path, std::optional<QString> lastEventID, std::stop_token stop)>;

    // The service's clock minus this machine's, where known.
    using ServiceClockOffset = std::function<std::optional<std::chrono::milliseconds>()>;

    // No network access here. "now" (grant expiry, ringing deadlines) comes from `clock`, which
    // must outlive the transport, shifted by the service clock offset once one is set. Join grants
    // must name `mediaServerURL` exactly.
    HTTPCallTransport(Request request, EventRequest eventRequest, const Clock& clock,
                      QUrl mediaServerURL = configuredMediaServerURL());
    ~HTTPCallTransport() override;

    void setServiceClockOffset(ServiceClockOffset offset);
    HTTPCallTransport(const HTTPCallTransport&) = delete;
    HTTPCallTransport& operator=(const HTTPCallTransport&) = delete;

    // The media server the build was configured with (a wss URL with path "/").
    [[nodiscard]] static QUrl configuredMediaServerURL();

    QCoro::Task<void> startOutgoing(OutgoingCallRequest request, std::stop_token stop = {}) override;
    QCoro::Task<AcceptedCallInfo> accept(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<void> decline(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<void> end(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<CallJoinCredentials> joinGrant(QUuid callID, QUuid localDeviceID, QUuid remoteDeviceID,
                                               QDateTime startedAt, std::stop_token stop = {}) override;
    QCoro::Task<CallEventPage> nextEvents(CallLocalIdentity identity, std::optional<QString> after,
                                          std::stop_token stop = {}) override;
    QCoro::Task<QList<CallTransportEvent>> currentEvents(CallLocalIdentity identity,
                                                         std::stop_token stop = {}) override;

    // The two closures as given, for the shell's wiring checks.
    [[nodiscard]] QCoro::Task<QByteArray> request(QString path, QByteArray method,
                                                  std::optional<QByteArray> body = std::nullopt,
                                                  std::stop_token stop = {}) const;
    [[nodiscard]] QCoro::Task<CallServerSentEvent>
    eventRequest(QString path, std::optional<QString> lastEventID, std::stop_token stop = {}) const;

    // The server call id recorded for a client call id, if any (tests look at the recorded pairs).
    [[nodiscard]] std::optional<QUuid> recordedServerCallID(const QUuid& clientCallID) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
