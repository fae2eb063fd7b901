/*
 * Builds a real call service over mock transport, keys, media and permissions, then walks it to a
 * requested phase of a call. The constructor hands the mocks to the service and keeps raw pointers
 * to them; stage() scripts a mock through these first and then calls the service's own operations.
 * settle() runs the Qt event queue after each operation until the service's state shows the wanted
 * phase. Nothing resets the mocks or the call between stages, so stage() expects an instance that
 * has not been staged yet.
 */
#include "StagedCallService.h"

#include "MockCallIdentityKeyProvider.h"
#include "MockCallMediaSession.h"
#include "MockCallPermissionController.h"
#include "MockCallTransport.h"

#include "calls/CallMediaArbiter.h"
#include "core/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace {

// Limits settle() by rounds, not by time: a state that never comes gives false instead of a hang.
// The condition is tested up to 201 times, before each of the 200 rounds and once after the last.
constexpr int kSettleRounds = 200;

CallJoinCredentials credentialsFor(const Clock& clock, const QUuid& localDevice, const QUuid& peerDevice) {
    CallJoinCredentials credentials;
    credentials.serverURL = QUrl(QStringLiteral("wss://media.invalid"));
    credentials.participantToken = QStringLiteral("staged-participant-token");
    credentials.roomName = QStringLiteral("staged-room");
    credentials.localDeviceID = localDevice;
    credentials.remoteDeviceID = peerDevice;
    // Counted from the injected clock, so the credentials are an hour from expiry in the same time
    // the service sees, even when that time is virtual.
    credentials.expiresAt = clock.wallNow().addSecs(3600);
    return credentials;
}

} // namespace

StagedCallService::StagedCallService(Clock& clock, QString peerName,
                                     std::unique_ptr<CallMediaSession> otherMedia)
    : m_clock(clock)
    , m_peerName(std::move(peerName))
    , m_arbiter(std::make_unique<CallMediaArbiter>(clock)) {
    // The same peer device goes into the transport's credentials and the key provider, so both
    // speak of one remote device.
    const QUuid peerDevice = QUuid::createUuid();
    const CallLocalIdentity identity{QUuid::createUuid(), QUuid::createUuid()};
    auto transport =
        std::make_unique<MockCallTransport>(clock, credentialsFor(clock, identity.deviceID, peerDevice));
    auto keys = std::make_unique<MockCallIdentityKeyProvider>(peerDevice, QByteArray(32, char(7)), identity);
    // With another media session the mock stays null, and so does m_media; stage() tests that
    // pointer before it scripts media.
    auto mock = otherMedia ? nullptr : std::make_unique<MockCallMediaSession>();
    m_media = mock.get();
    std::unique_ptr<CallMediaSession> media = otherMedia ? std::move(otherMedia) : std::move(mock);
    auto permissions = std::make_unique<MockCallPermissionController>();
    // These pointers must be taken before the moves into the service below, after which get()
    // would return null.
    m_transport = transport.get();
    m_keys = keys.get();
    m_permissions = permissions.get();
    CallService::Environment environment;
    environment.clock = &clock;
    environment.arbiter = m_arbiter.get();
    m_service = std::make_unique<CallService>(std::move(transport), std::move(keys), std::move(media),
                                              std::move(permissions), CallService::PeerNameResolver{},
                                              CallService::IncomingNotifier{}, std::move(environment));
}

StagedCallService::~StagedCallService() {
    // Stopping comes first, so that the work it posts can still run against a live service in the
    // rounds that follow.
    m_service->stopListeningForLogout();
    // Every round runs: what stopping posted drains before the service goes.
    [[maybe_unused]] const bool never = settle([] { return false; });
    // Destroys the service while the arbiter and the clock it was given are still alive.
    m_service.reset();
}

QString StagedCallService::failureText() {
    return QStringLiteral("Не удалось подключиться к медиасерверу.");
}

bool StagedCallService::settle(const std::function<bool()>& reached) {
    for (int round = 0; round < kSettleRounds; ++round) {
        if (reached()) {
            return true;
        }
        // Posted events are what resumed work usually hangs on; processEvents() then also serves
        // timers and sockets that are ready, without waiting for more.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // The last round may have been the one that brought the state about.
    return reached();
}

bool StagedCallService::ring(CallState::Media media) {
    m_service->startListening();
    IncomingCallInvite invite;
    invite.callID = QUuid::createUuid();
    invite.peerID = QUuid::createUuid();
    invite.peerName = m_peerName;
    invite.media = media;
    invite.keyEnvelope = {m_keys->recipientDeviceID, m_keys->identity.deviceID, QByteArray(48, char(1))};
    // settle() never advances the clock, so under a virtual clock the invitation cannot expire
    // while it rings.
    invite.expiresAt = m_clock.wallNow().addSecs(60);
    auto ringing = m_service->receiveInvitation(invite);
    // The result is not examined: the service's state decides whether the call rings. The object
    // itself lives until settle() has returned.
    static_cast<void>(ringing);
    return settle([this] { return m_service->state().is<CallState::IncomingRinging>(); });
}

bool StagedCallService::stage(Stage stage, CallState::Media media) {
    CallService& calls = *m_service;
    // Rings, accepts, then waits for the given state. A call that never rang is not accepted, and
    // the stage reports false.
    const auto answered = [&](const std::function<bool()>& reached) {
        if (!ring(media)) {
            return false;
        }
        auto accepting = calls.accept();
        static_cast<void>(accepting);
        return settle(reached);
    };
    switch (stage) {
    case Stage::Idle:
        return calls.state().is<CallState::Idle>();
    case Stage::IncomingRinging:
        return ring(media);
    case Stage::OutgoingRinging: {
        calls.startListening();
        auto placing = calls.startOutgoing(QUuid::createUuid(), m_peerName, media);
        static_cast<void>(placing);
        return settle([&] { return calls.state().is<CallState::OutgoingRinging>(); });
    }
    case Stage::Connecting:
        if (!m_media) {
            return false;
        }
        // Set before the call is answered, because accepting is what leads to the media
        // connection.
        m_media->holdConnects = true;
        // The state alone could be seen before the media session was asked to connect; a held
        // connection proves that the request has arrived there.
        return answered(
            [&] { return calls.state().is<CallState::Connecting>() && m_media->heldConnects() > 0; });
    case Stage::Connected:
        return answered([&] { return calls.state().is<CallState::Connected>() && calls.canControlMedia(); });
    case Stage::Reconnecting:
        // The null test comes first, so without the mock no call is even started.
        if (!m_media ||
            !answered([&] { return calls.state().is<CallState::Connected>() && calls.canControlMedia(); })) {
            return false;
        }
        m_media->deliverEvent(CallMediaSessionEvent::Reconnecting{});
        return settle([&] { return calls.state().is<CallState::Reconnecting>(); });
    case Stage::Ended: {
        if (!answered([&] { return calls.state().is<CallState::Connected>(); })) {
            return false;
        }
        auto ending = calls.end();
        static_cast<void>(ending);
        return settle([&] { return calls.state().is<CallState::Terminal>(); });
    }
    case Stage::PermissionDenied:
        m_permissions->requestResult = false;
        // The denied status depends on the media: an audio call gets the first one denied, any
        // other call the second. Both are set before answering, when the service would ask for
        // them.
        m_permissions->state = {CallPermissionState::Status::Allowed, CallPermissionState::Status::Denied};
        if (media == CallState::Media::Audio) {
            m_permissions->state = {CallPermissionState::Status::Denied,
                                    CallPermissionState::Status::Allowed};
        }
        return answered([&] { return calls.state().is<CallState::Terminal>(); });
    case Stage::Failed:
        if (!m_media) {
            return false;
        }
        m_media->connectFailure = m_failureText;
        // Only the terminal state is awaited here; the reason for the end is left for the caller
        // to look at.
        return answered([&] { return calls.state().is<CallState::Terminal>(); });
    }
    // Each case above returns, so this is reached only by a value outside the enum.
    return false;
}
