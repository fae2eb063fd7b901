#pragma once

#include "calls/CallMediaSession.h"
#include "calls/CallPermissionControlling.h"
#include "calls/core/CallIdentityKeyProviding.h"
#include "calls/core/CallModel.h"
#include "calls/core/CallState.h"
#include "calls/core/CallTransport.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The least the shell needs of a tab's call engine: its call state, listening started when the
// account is accepted and stopped when the tab is deactivated, and ringing calls handed to the tab's
// notifier. There is no event loop yet: a ringing call arrives through receiveInvitation().
class CallService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(CallState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY listeningChanged)

public:
    // A peer's user id → the name to show for them, if known.
    using PeerNameResolver = std::function<std::optional<QString>(const QUuid& peerID)>;
    // Announces a ringing call; never fails.
    using IncomingNotifier = std::function<QCoro::Task<void>(IncomingCallInvite invite)>;

    // Starts idle, not listening, with no loops. No permission controller makes the service use its
    // own.
    CallService(std::unique_ptr<CallTransport> transport,
                std::unique_ptr<CallIdentityKeyProviding> keyProvider,
                std::unique_ptr<CallMediaSession> mediaSession,
                std::unique_ptr<CallPermissionControlling> permissions, PeerNameResolver peerNameResolver,
                IncomingNotifier incomingNotifier, QObject* parent = nullptr);
    ~CallService() override;

    [[nodiscard]] const CallState& state() const { return m_state; }
    [[nodiscard]] bool isListening() const { return m_listenerGeneration.has_value(); }

    [[nodiscard]] CallTransport& transport() const { return *m_transport; }
    [[nodiscard]] CallIdentityKeyProviding& keyProvider() const { return *m_keyProvider; }
    [[nodiscard]] CallMediaSession& mediaSession() const { return *m_mediaSession; }
    [[nodiscard]] std::optional<QString> peerName(const QUuid& peerID) const;

    // Takes a new listener generation unless listening already.
    void startListening();
    // Forgets the listener generation and every field of the call; the state goes back to idle.
    void stopListeningForLogout();

    // A call that rings for this user while listening: the state rings, then the notifier runs.
    QCoro::Task<void> receiveInvitation(IncomingCallInvite invite);
    // The current call is over.
    void endCall();

Q_SIGNALS:
    void stateChanged();
    void listeningChanged();

private:
    void setState(CallState state);

    const std::unique_ptr<CallTransport> m_transport;
    const std::unique_ptr<CallIdentityKeyProviding> m_keyProvider;
    const std::unique_ptr<CallMediaSession> m_mediaSession;
    const std::unique_ptr<CallPermissionControlling> m_permissions;
    const PeerNameResolver m_peerNameResolver;
    const IncomingNotifier m_incomingNotifier;

    CallState m_state;
    std::optional<quint64> m_listenerGeneration;
    quint64 m_lastGeneration = 0;
};
