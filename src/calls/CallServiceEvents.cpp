/*
 * Applies the service's call events to the one current call. The event loop and the poll both
 * enter through handleTransportEvent(), so the same event can arrive twice, and the handlers
 * compare call ids and phases to let repeats fall through. An invitation leads to ring(), an
 * acceptance goes through the device checks to connectOutgoing() and on to joinMedia(), and the
 * closing events change the state and release the media. After a wait, shared members are touched
 * only once the listener and the call have been checked again.
 */
#include "calls/CallService.h"

#include "calls/CallApplicationState.h"
#include "core/Clock.h"

#include <QPointer>

namespace {

QString unexpectedDeviceText() {
    return QStringLiteral("Сервер вернул неподтверждённое устройство собеседника.");
}

} // namespace

// Without a generation the answer is true and the stop token is not consulted.
bool CallService::isCurrentGeneration(const std::optional<QUuid>& generation,
                                      const std::stop_token& stop) const {
    return !generation || listenerStaleness(*generation, stop).isCurrent();
}

// The offset is added with its sign: with the computer at 12:00:00 and an offset of -90000 ms,
// because its clock runs 90 s ahead, the result is 11:58:30.
QDateTime CallService::serviceNow() const {
    QDateTime now = m_environment.clock->wallNow();
    if (m_environment.serviceClockOffset) {
        if (const auto offset = m_environment.serviceClockOffset()) {
            now = now.addMSecs(offset->count());
        }
    }
    return now;
}

// Against the service's own time where it is known: the deadline is the service's, and a computer
// whose clock runs ahead would otherwise decline every call as it arrives.
bool CallService::hasExpired(const IncomingCallInvite& invite) const {
    // The deadline itself counts as expired: an invitation is live only while expiresAt is
    // strictly later than now.
    return !(invite.expiresAt > serviceNow());
}

QCoro::Task<void> CallService::handleTransportEvent(CallTransportEvent event, CallLocalIdentity localIdentity,
                                                    std::optional<QUuid> generation, std::stop_token stop) {
    if (!isCurrentGeneration(generation, stop)) {
        co_return;
    }
    if (auto* incoming = std::get_if<CallTransportEvent::Incoming>(&event.value)) {
        auto handling = handleIncoming(std::move(incoming->invite), localIdentity);
        co_await std::move(handling);
        co_return;
    }
    if (auto* accepted = std::get_if<CallTransportEvent::Accepted>(&event.value)) {
        auto handling = handleAccepted(accepted->info, localIdentity, generation, std::move(stop));
        co_await std::move(handling);
        co_return;
    }
    std::optional<CallState::Event> ending;
    QUuid callID;
    if (const auto* declined = std::get_if<CallTransportEvent::Declined>(&event.value)) {
        callID = declined->callID;
        ending = CallState::Event::Decline{callID};
    } else if (const auto* ended = std::get_if<CallTransportEvent::Ended>(&event.value)) {
        callID = ended->callID;
        ending = CallState::Event::RemoteEnd{callID};
    } else if (const auto* expired = std::get_if<CallTransportEvent::Expired>(&event.value)) {
        callID = expired->callID;
        ending = CallState::Event::Missed{callID};
    }
    // An event of another kind leaves ending empty, and a closing event for a call other than the
    // current one must not touch the current call or its media.
    if (!ending || m_state.callID != callID) {
        co_return;
    }
    // The state changes before the wait, so views see the call finish without waiting for the
    // media to be released.
    reduce(*ending);
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
}

QCoro::Task<void> CallService::handleIncoming(IncomingCallInvite invite, CallLocalIdentity localIdentity) {
    // Tested before ring() looks at the current call, so a late invitation is declined without
    // changing any state.
    if (hasExpired(invite)) {
        auto declining = tellDecline(invite.callID, localIdentity.deviceID);
        co_await std::move(declining);
        co_return;
    }
    auto ringing = ring(std::move(invite), localIdentity.deviceID);
    co_await std::move(ringing);
}

QCoro::Task<void> CallService::ring(IncomingCallInvite invite, QUuid localDeviceID) {
    // The same invitation can come from both loops; without this test it would ring and notify
    // again. It also covers a finished call still on display, which keeps its id until it is
    // cleared.
    if (m_state.callID == invite.callID) {
        co_return;
    }
    // A finished call that nobody dismissed gives way to the new one. The batch holds the signals
    // back until the old invitation is cleared too.
    if (m_state.is<CallState::Terminal>() && m_state.callID) {
        async::ChangeBatch batch(m_changes);
        reduce(CallState::Event::Reset{*m_state.callID});
        m_pendingInvite.reset();
    }
    if (m_state.callID) {
        co_return; // busy with another call: the invitation is ignored and the service not told
    }
    invite.peerName = peerName(invite.peerID).value_or(invite.peerName);
    // Device and invitation are set before the state changes, so a view that reacts to
    // stateChanged finds them in place.
    m_activeLocalDeviceID = localDeviceID;
    m_pendingInvite = invite;
    reduce(CallState::Event::Incoming{invite.callID, invite.peerID, invite.peerName, invite.media});
    if (m_environment.application) {
        m_environment.application->requestCriticalAttention();
    }
    if (m_incomingNotifier) {
        // The notifier holds nothing of this service, so the service may go while it runs.
        auto notifying = m_incomingNotifier(std::move(invite));
        co_await std::move(notifying);
    }
}

QCoro::Task<void> CallService::handleAccepted(AcceptedCallInfo info, CallLocalIdentity localIdentity,
                                              std::optional<QUuid> generation, std::stop_token stop) {
    if (m_state.callID != info.callID || !m_state.direction) {
        co_return;
    }
    // For an incoming call, an acceptance by a different device means it was answered elsewhere,
    // so it stops here as busy. An acceptance by this device needs nothing: the answering code
    // connects it.
    if (*m_state.direction == CallState::Direction::Incoming) {
        if (m_state.isActive() && info.acceptedDeviceID != localIdentity.deviceID) {
            reduce(CallState::Event::RemoteBusy{info.callID});
            auto releasing = releaseMedia(info.callID);
            co_await std::move(releasing);
        }
        co_return;
    }
    if (!awaitsAcceptance(info.callID)) {
        co_return;
    }
    // Copied, because m_pendingOutgoing may be reset by another handler during the validation
    // wait.
    const PendingOutgoingMedia pending = *m_pendingOutgoing;
    // The acceptance must name this device as the caller, a different device as the answerer, and
    // one for which a key was prepared. With keys for devices A and B, an acceptance by C ends the
    // call.
    if (info.callerDeviceID != pending.localDeviceID || info.acceptedDeviceID == pending.localDeviceID ||
        !pending.keysByRemoteDeviceID.contains(info.acceptedDeviceID)) {
        auto failing = fail(info.callID, unexpectedDeviceText(), true);
        co_await std::move(failing);
        co_return;
    }
    if (!m_state.peerID) {
        co_return;
    }
    // Without a generation (an acceptance handed in from outside the loops) only the service counts.
    const async::Staleness listener =
        generation ? listenerStaleness(*generation, stop) : async::Staleness(this, {});
    // The verdict is carried out of the catch block because co_await is not allowed inside a
    // handler. Any exception counts as not trusted, so a device that could not be checked is never
    // connected.
    bool trusted = true;
    try {
        auto validating =
            m_keyProvider->validateActivePeerDevice(info.acceptedDeviceID, *m_state.peerID, stop);
        co_await std::move(validating);
    } catch (...) {
        trusted = false;
    }
    // Tested before the verdict: validation cut short by a stopped listener also throws, and must
    // not fail the call.
    if (!listener.isCurrent()) {
        co_return;
    }
    if (!trusted) {
        auto failing =
            fail(info.callID, QStringLiteral("Устройство собеседника больше не является доверенным."), true);
        co_await std::move(failing);
        co_return;
    }
    // The stream and the poll both bring an acceptance: one that another handler took during the
    // check is already being connected, and a second connect would cancel the first.
    if (!awaitsAcceptance(info.callID)) {
        co_return;
    }
    if (isCurrentActive(info.callID)) {
        auto connecting = connectOutgoing(pending, info, generation, std::move(stop));
        co_await std::move(connecting);
    }
}

QCoro::Task<void> CallService::connectOutgoing(PendingOutgoingMedia pending, AcceptedCallInfo info,
                                               std::optional<QUuid> generation, std::stop_token stop) {
    if (!isCurrentGeneration(generation, stop)) {
        co_return;
    }
    const QUuid callID = pending.callID;
    const auto key = pending.keysByRemoteDeviceID.constFind(info.acceptedDeviceID);
    if (key == pending.keysByRemoteDeviceID.constEnd()) {
        auto failing = fail(callID, QStringLiteral("Нет E2EE-ключа принятого устройства."), true);
        co_await std::move(failing);
        co_return;
    }
    const QByteArray mediaKey = *key;
    {
        // Resetting the pending call marks the acceptance as taken. No wait may come between the
        // last awaitsAcceptance() test and this reset, or two handlers could both pass the test.
        // The batch shows the new phase only with all the fields in place.
        async::ChangeBatch batch(m_changes);
        m_pendingOutgoing.reset();
        m_activeRemoteDeviceID = info.acceptedDeviceID;
        m_acceptedAt = info.startedAt;
        reduce(CallState::Event::ConnectingEvent{callID});
    }
    // The fields are filled by position: call, local device, remote device. The three ids share
    // one type, so a swap would still compile.
    auto joining = joinMedia(MediaJoin{callID, pending.localDeviceID, info.acceptedDeviceID, info.startedAt,
                                       mediaKey, pending.media},
                             generation, std::move(stop));
    co_await std::move(joining);
}
