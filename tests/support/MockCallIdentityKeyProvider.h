#pragma once

#include "calls/core/CallIdentityKeyProviding.h"

#include <QByteArray>
#include <QUuid>

#include <optional>

// A key provider that answers from memory: one fixed key, one identity and one known device of the
// peer; the event cursor is kept as given.
class MockCallIdentityKeyProvider final : public CallIdentityKeyProviding {
public:
    explicit MockCallIdentityKeyProvider(QUuid recipientDeviceID, QByteArray key = QByteArray(32, char(7)),
                                         CallLocalIdentity identity = {QUuid::createUuid(),
                                                                       QUuid::createUuid()});

    [[nodiscard]] CallLocalIdentity localIdentity() override { return identity; }
    QCoro::Task<PreparedCallMediaKey> prepareOutgoingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                                         std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> openIncomingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                            IncomingCallKeyEnvelope envelope,
                                            std::stop_token stop = {}) override;
    // Only recipientDeviceID counts as active, for any user.
    QCoro::Task<void> validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                               std::stop_token stop = {}) override;
    [[nodiscard]] std::optional<QString> eventCursor() override { return cursor; }
    void persistEventCursor(const QString& text) override { cursor = text; }

    const QByteArray key;
    const CallLocalIdentity identity;
    const QUuid recipientDeviceID;
    std::optional<QString> cursor;
};
