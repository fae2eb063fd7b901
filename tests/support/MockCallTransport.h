#pragma once

#include "calls/core/CallTransport.h"

#include <QList>
#include <QUuid>

#include <memory>
#include <optional>

class Clock;

// A call transport that answers from memory: it records every request and hands out the events the
// test queued. Its one wait, the pause of an empty feed read, runs on the injected clock.
class MockCallTransport final : public CallTransport {
public:
    // Without credentials: a placeholder websocket server, fixed token and room, fresh random device
    // ids, no start time, and an expiry 300 s after now on `clock`.
    explicit MockCallTransport(Clock& clock, std::optional<CallJoinCredentials> credentials = std::nullopt);
    ~MockCallTransport() override;

    QCoro::Task<void> startOutgoing(OutgoingCallRequest request, std::stop_token stop = {}) override;
    QCoro::Task<AcceptedCallInfo> accept(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<void> decline(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<void> end(QUuid callID, QUuid deviceID, std::stop_token stop = {}) override;
    QCoro::Task<CallJoinCredentials> joinGrant(QUuid callID, QUuid localDeviceID, QUuid remoteDeviceID,
                                               QDateTime startedAt, std::stop_token stop = {}) override;
    // Both arguments are ignored; an empty queue first waits 0.1 s, then every read moves the cursor.
    QCoro::Task<CallEventPage> nextEvents(CallLocalIdentity identity, std::optional<QString> after,
                                          std::stop_token stop = {}) override;
    // Takes the whole queue without moving the cursor.
    QCoro::Task<QList<CallTransportEvent>> currentEvents(CallLocalIdentity identity,
                                                         std::stop_token stop = {}) override;

    void enqueue(CallTransportEvent event);

    CallJoinCredentials acceptedCredentials;
    QList<OutgoingCallRequest> outgoingRequests;
    QList<QUuid> acceptedCallIDs;
    QList<QUuid> declinedCallIDs;
    QList<QUuid> endedCallIDs;
    QList<CallTransportEvent> queuedEvents;
    qint64 cursor = 0;

private:
    Clock& m_clock;
    // A feed read still sleeping when the transport goes finds this expired.
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
