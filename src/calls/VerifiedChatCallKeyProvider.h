#pragma once

#include "calls/core/CallIdentityKeyProviding.h"

#include "chat/e2ee/ChatDeviceIdentity.h"

#include <QPointer>

class ChatStore;

// The call layer's identity and media keys over the tab's chat store: the signed-in account's trusted
// chat device (loaded from the keychain when the store does not hold it: the chats may never have
// been opened, or were purged) and the store's verified registries. Nothing is kept or cached here.
class VerifiedChatCallKeyProvider final : public CallIdentityKeyProviding {
public:
    explicit VerifiedChatCallKeyProvider(ChatStore& store);
    ~VerifiedChatCallKeyProvider() override;

    // The store the provider was made with; valid while the tab keeps it (the tab ends the call
    // service first).
    [[nodiscard]] ChatStore& store() const { return *m_store; }

    // Each throws CancellationError once the store is gone.
    // This computer's chat device as the call layer names it.
    [[nodiscard]] CallLocalIdentity localIdentity() override;
    // A fresh media key sealed for every active verified device of the callee.
    QCoro::Task<PreparedCallMediaKey> prepareOutgoingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                                         std::stop_token stop = {}) override;
    // The 32-byte media key of an envelope addressed to this computer; nothing about it is recorded.
    QCoro::Task<QByteArray> openIncomingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                            IncomingCallKeyEnvelope envelope,
                                            std::stop_token stop = {}) override;
    // Succeeds only while `deviceID` is an active device of the peer's verified registry.
    QCoro::Task<void> validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                               std::stop_token stop = {}) override;
    // The stored position of the call event feed as decimal text; none before the first save.
    [[nodiscard]] std::optional<QString> eventCursor() override;
    // Accepts only canonical decimal text of an unsigned 64-bit value not below the stored one, and
    // saves the trust state at once (an equal value saves again).
    void persistEventCursor(const QString& cursor) override;

private:
    // The living store, or CancellationError.
    [[nodiscard]] ChatStore& liveStore() const;
    // The signed-in account's trusted chat device; a pending pairing identity does not count. No
    // request. Throws.
    [[nodiscard]] ChatE2EE::LocalDevice callDevice() const;

    // Weak although the tab keeps the store longer: a provider outliving it fails quietly instead
    // of reaching freed memory.
    const QPointer<ChatStore> m_store;
};
