#include "calls/VerifiedChatCallKeyProvider.h"

#include "chat/store/ChatStore.h"
#include "core/Errors.h"

#include <utility>

VerifiedChatCallKeyProvider::VerifiedChatCallKeyProvider(ChatStore& store)
    : m_store(&store) {}

VerifiedChatCallKeyProvider::~VerifiedChatCallKeyProvider() = default;

ChatStore& VerifiedChatCallKeyProvider::liveStore() const {
    if (!m_store) {
        throw CancellationError();
    }
    return *m_store;
}

CallLocalIdentity VerifiedChatCallKeyProvider::localIdentity() {
    return liveStore().callLocalIdentity();
}

// The store's own staleness test covers the store vanishing while it waits; nothing here touches the
// store after the wait.
QCoro::Task<PreparedCallMediaKey> VerifiedChatCallKeyProvider::prepareOutgoingKey(QUuid callID, QUuid peerID,
                                                                                  CallState::Media media,
                                                                                  std::stop_token stop) {
    auto preparing = liveStore().prepareOutgoingCallMediaKey(callID, peerID, media, std::move(stop));
    co_return co_await std::move(preparing);
}

QCoro::Task<QByteArray> VerifiedChatCallKeyProvider::openIncomingKey(QUuid callID, QUuid peerID,
                                                                     CallState::Media media,
                                                                     IncomingCallKeyEnvelope envelope,
                                                                     std::stop_token stop) {
    auto opening =
        liveStore().openIncomingCallMediaKey(callID, peerID, media, std::move(envelope), std::move(stop));
    co_return co_await std::move(opening);
}

QCoro::Task<void> VerifiedChatCallKeyProvider::validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                                                        std::stop_token stop) {
    auto validating = liveStore().validateActiveCallPeerDevice(deviceID, peerID, std::move(stop));
    co_await std::move(validating);
}

std::optional<QString> VerifiedChatCallKeyProvider::eventCursor() {
    return liveStore().callEventCursor();
}

void VerifiedChatCallKeyProvider::persistEventCursor(const QString& cursor) {
    liveStore().persistCallEventCursor(cursor);
}
