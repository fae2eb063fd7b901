/*
 * Serves one fixed key in both directions, so the key prepared for an outgoing call equals the one
 * opened for an incoming call. The coroutines await nothing and ignore their stop tokens.
 */
#include "MockCallIdentityKeyProvider.h"

#include <utility>

MockCallIdentityKeyProvider::MockCallIdentityKeyProvider(QUuid recipientDeviceID, QByteArray key,
                                                         CallLocalIdentity identity)
    : key(std::move(key))
    , identity(identity)
    , recipientDeviceID(recipientDeviceID) {}

QCoro::Task<PreparedCallMediaKey>
MockCallIdentityKeyProvider::prepareOutgoingKey(QUuid, QUuid, CallState::Media, std::stop_token) {
    PreparedCallMediaKey prepared;
    prepared.keysByRecipientDeviceID.insert(recipientDeviceID, key);
    prepared.offer.senderDeviceID = identity.deviceID;
    prepared.offer.senderRegistryVersion = 1;
    prepared.offer.recipientRegistryVersion = 1;
    // The envelope holds 32 bytes of value 1 whatever the key is; openIncomingKey() never looks
    // inside one, so it need not match.
    prepared.offer.envelopes.append(CallMediaKeyEnvelope{recipientDeviceID, QByteArray(32, char(1))});
    co_return prepared;
}

QCoro::Task<QByteArray> MockCallIdentityKeyProvider::openIncomingKey(QUuid, QUuid, CallState::Media,
                                                                     IncomingCallKeyEnvelope,
                                                                     std::stop_token) {
    co_return key;
}

QCoro::Task<void> MockCallIdentityKeyProvider::validateActivePeerDevice(QUuid deviceID, QUuid,
                                                                        std::stop_token) {
    // Thrown inside a coroutine, the failure reaches the caller when it awaits the task, not at
    // the call.
    if (deviceID != recipientDeviceID) {
        throw CallTransportFailure::invalidResponse();
    }
    co_return;
}
