#pragma once

#include "calls/core/CallModel.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>

// This computer's chat device identity and the per-call media keys, as the call service needs them.
// Every operation may fail; failures reach the call service unchanged.
class CallIdentityKeyProviding {
public:
    virtual ~CallIdentityKeyProviding() = default;

    [[nodiscard]] virtual CallLocalIdentity localIdentity() = 0;
    // A new media key sealed for every active verified device of the callee.
    virtual QCoro::Task<PreparedCallMediaKey>
    prepareOutgoingKey(QUuid callID, QUuid peerID, CallState::Media media, std::stop_token stop = {}) = 0;
    // The 32-byte media key of the envelope addressed to this computer.
    virtual QCoro::Task<QByteArray> openIncomingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                                    IncomingCallKeyEnvelope envelope,
                                                    std::stop_token stop = {}) = 0;
    // Succeeds only while the device is an active verified device of that user.
    virtual QCoro::Task<void> validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                                       std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual std::optional<QString> eventCursor() = 0;
    virtual void persistEventCursor(const QString& cursor) = 0;
};
