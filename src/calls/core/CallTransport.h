#pragma once

#include "calls/core/CallModel.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>

// Call signalling with the service. One implementation per tab, used only by its call service; every
// operation may fail, and failures reach the call service unchanged. Call ids are client call ids.
class CallTransport {
public:
    virtual ~CallTransport() = default;

    virtual QCoro::Task<void> startOutgoing(OutgoingCallRequest request, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AcceptedCallInfo> accept(QUuid callID, QUuid deviceID, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> decline(QUuid callID, QUuid deviceID, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> end(QUuid callID, QUuid deviceID, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<CallJoinCredentials> joinGrant(QUuid callID, QUuid localDeviceID,
                                                       QUuid remoteDeviceID, QDateTime startedAt,
                                                       std::stop_token stop = {}) = 0;
    // Waits for the next page after `after`; without a cursor the service picks the start.
    virtual QCoro::Task<CallEventPage> nextEvents(CallLocalIdentity identity, std::optional<QString> after,
                                                  std::stop_token stop = {}) = 0;
    // This user's current calls as the service sees them now.
    virtual QCoro::Task<QList<CallTransportEvent>> currentEvents(CallLocalIdentity identity,
                                                                 std::stop_token stop = {}) = 0;
};
