#include "calls/CallService.h"

CallService::CallService(std::unique_ptr<CallTransport> transport,
                         std::unique_ptr<CallIdentityKeyProviding> keyProvider,
                         std::unique_ptr<CallMediaSession> mediaSession,
                         std::unique_ptr<CallPermissionControlling> permissions,
                         PeerNameResolver peerNameResolver, IncomingNotifier incomingNotifier,
                         QObject* parent)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_keyProvider(std::move(keyProvider))
    , m_mediaSession(std::move(mediaSession))
    , m_permissions(std::move(permissions))
    , m_peerNameResolver(std::move(peerNameResolver))
    , m_incomingNotifier(std::move(incomingNotifier)) {
    Q_ASSERT(m_transport && m_keyProvider && m_mediaSession);
}

CallService::~CallService() = default;

std::optional<QString> CallService::peerName(const QUuid& peerID) const {
    return m_peerNameResolver ? m_peerNameResolver(peerID) : std::nullopt;
}

void CallService::startListening() {
    if (m_listenerGeneration) {
        return;
    }
    m_listenerGeneration = ++m_lastGeneration;
    Q_EMIT listeningChanged();
}

void CallService::stopListeningForLogout() {
    const bool wasListening = m_listenerGeneration.has_value();
    m_listenerGeneration.reset();
    setState(CallState{});
    if (wasListening) {
        Q_EMIT listeningChanged();
    }
}

QCoro::Task<void> CallService::receiveInvitation(IncomingCallInvite invite) {
    if (!m_listenerGeneration || m_state.isActive()) {
        co_return;
    }
    setState(CallState{}.reducing(
        CallState::Event::Incoming{invite.callID, invite.peerID, invite.peerName, invite.media}));
    if (m_incomingNotifier) {
        // The notifier holds nothing of this service, so the service may go while it runs.
        auto notifying = m_incomingNotifier(std::move(invite));
        co_await std::move(notifying);
    }
}

void CallService::endCall() {
    if (m_state.isActive()) {
        setState(m_state.reducing(CallState::Event::LocalEnd{*m_state.callID}));
    }
}

void CallService::setState(CallState state) {
    if (m_state != state) {
        m_state = std::move(state);
        Q_EMIT stateChanged();
    }
}
