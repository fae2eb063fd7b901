#pragma once

#include "calls/core/CallIdentityKeyProviding.h"

#include <QPointer>

class ChatStore;

// The call layer's identity and media keys, taken from the tab's chat store: every requirement goes
// to one store method with the same arguments, and its result or error comes back unchanged. Nothing
// is kept or cached here.
class VerifiedChatCallKeyProvider final : public CallIdentityKeyProviding {
public:
    explicit VerifiedChatCallKeyProvider(ChatStore& store);
    ~VerifiedChatCallKeyProvider() override;

    // The store the provider was made with; valid while the tab keeps it (the tab ends the call
    // service first).
    [[nodiscard]] ChatStore& store() const { return *m_store; }

    // Each throws CancellationError once the store is gone.
    [[nodiscard]] CallLocalIdentity localIdentity() override;
    QCoro::Task<PreparedCallMediaKey> prepareOutgoingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                                         std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> openIncomingKey(QUuid callID, QUuid peerID, CallState::Media media,
                                            IncomingCallKeyEnvelope envelope,
                                            std::stop_token stop = {}) override;
    QCoro::Task<void> validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                               std::stop_token stop = {}) override;
    [[nodiscard]] std::optional<QString> eventCursor() override;
    void persistEventCursor(const QString& cursor) override;

private:
    // The living store, or CancellationError.
    [[nodiscard]] ChatStore& liveStore() const;

    // Weak although the tab keeps the store longer: a provider outliving it fails quietly instead
    // of reaching freed memory.
    const QPointer<ChatStore> m_store;
};
