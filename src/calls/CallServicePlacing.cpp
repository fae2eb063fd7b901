/*
 * Takes a call from placing or answering, through the media join, to its end. An outgoing call
 * goes from startOutgoing to placeCall and then waits for an acceptance with m_pendingOutgoing
 * set; an incoming one goes from accept through answerCall and connectAnswered to joinMedia. After
 * an await the service may be gone or the call over, so the steps test `alive` (the service still
 * exists) or `call` (this id is still current and active) before going on. Once the media are
 * taken, a path that gives up must hand them back with releaseMedia. Errors meet in failAction and
 * finish, which change the state, release the media and then, if asked, tell the service.
 */
#include "calls/CallService.h"

namespace {

// Used only when a cancel hits a call that is still active; failAction drops a cancel that comes
// after the call's end.
QString preparationCancelledText() {
    return QStringLiteral("Подготовка звонка отменена.");
}

QString connectionCancelledText() {
    return QStringLiteral("Подключение отменено.");
}

} // namespace

// --- Placing a call -------------------------------------------------------------------------------

QCoro::Task<void> CallService::startOutgoing(QUuid peerID, QString peerName, CallState::Media media,
                                             std::stop_token stop) {
    // A finished call keeps its id and phase until it is reset. It is cleared here so that the
    // idle test below lets the new call through; with a call under way, that test makes starting
    // another do nothing.
    if (m_state.is<CallState::Terminal>() && m_state.callID) {
        async::ChangeBatch batch(m_changes);
        reduce(CallState::Event::Reset{*m_state.callID});
        m_pendingInvite.reset();
        m_activeLocalDeviceID.reset();
        m_activeRemoteDeviceID.reset();
    }
    if (!m_state.is<CallState::Idle>()) {
        co_return;
    }
    // The id is made here, before the service hears of the call, so that the steps and checks that
    // follow can name the call from the start.
    const QUuid callID = QUuid::createUuid();
    reduce(CallState::Event::Start{callID, peerID, std::move(peerName), media});
    const async::Staleness alive(this, {});
    std::exception_ptr failure;
    try {
        auto placing = placeCall(callID, peerID, media, std::move(stop));
        co_await std::move(placing);
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch block, and ending the call
        // has to wait for the media release.
        failure = std::current_exception();
    }
    if (alive.isCurrent() && failure) {
        // A cancel is not told to the service: it has not heard of the call, or is told by whoever
        // ended it.
        const bool notify = !isCancellation(failure);
        auto failing = failAction(callID, failure, preparationCancelledText(), notify);
        co_await std::move(failing);
    }
}

// The order is key, media, permission, request: the service hears of the call only when this
// computer is able to hold it. A plain return is enough until acquireMedia; after it, leaving
// early means releasing. Exceptions are not caught here: startOutgoing passes them to failAction,
// whose finish releases the media.
QCoro::Task<void> CallService::placeCall(QUuid callID, QUuid peerID, CallState::Media media,
                                         std::stop_token stop) {
    const async::Staleness alive(this, {});
    const async::Staleness call = callStaleness(callID);
    const CallLocalIdentity identity = m_keyProvider->localIdentity();
    // Set before the first wait, so that end() or finish() can name this device to the service if
    // the call stops during the preparation.
    m_activeLocalDeviceID = identity.deviceID;
    auto preparing = m_keyProvider->prepareOutgoingKey(callID, peerID, media, stop);
    const PreparedCallMediaKey prepared = co_await std::move(preparing);
    if (!call.isCurrent()) {
        co_return; // nothing reserved yet
    }
    // The offer has to come from the device whose identity was read above. A mismatch stops the
    // call before the camera and microphone are taken.
    if (prepared.offer.senderDeviceID != identity.deviceID) {
        throw CallTransportFailure::invalidResponse();
    }
    auto acquiring = acquireMedia(callID, stop);
    co_await std::move(acquiring);
    // The call may have ended during the wait, with its media already released. Releasing again
    // does no harm, since releaseMedia returns early when the call no longer owns the media.
    if (!call.isCurrent()) {
        if (alive.isCurrent()) {
            auto releasing = releaseMedia(callID);
            co_await std::move(releasing);
        }
        co_return;
    }
    setPermissionState(m_permissions->current());
    auto asking = m_permissions->request(media, stop);
    const bool granted = co_await std::move(asking);
    // Only the service's life is tested here: the permission state belongs to the service rather
    // than to the call, so it is refreshed even if the call ended during the prompt.
    if (!alive.isCurrent()) {
        co_return;
    }
    setPermissionState(m_permissions->current());
    if (!granted) {
        // No re-check first: the reducer ignores the event for a call that is no longer current.
        reduce(CallState::Event::PermissionDenied{callID});
        auto releasing = releaseMedia(callID);
        co_await std::move(releasing);
        co_return;
    }
    if (!call.isCurrent()) {
        auto releasing = releaseMedia(callID);
        co_await std::move(releasing);
        co_return;
    }
    // Stored before the request goes out, because an acceptance can arrive as an event while the
    // request is still running. releaseMedia drops it again when the id matches.
    m_pendingOutgoing =
        PendingOutgoingMedia{callID, prepared.keysByRecipientDeviceID, media, identity.deviceID};
    auto starting =
        m_transport->startOutgoing(OutgoingCallRequest{callID, peerID, media, prepared.offer}, stop);
    co_await std::move(starting);
    // A call still current needs nothing more here and goes on ringing. For one that ended
    // meanwhile the service is told now, even if end() has told it already, because the request
    // that made the call known there has only just finished.
    if (!call.isCurrent() && alive.isCurrent()) {
        // Ended, answered by an event or reset at sign-out while the request ran.
        auto ending = tellEnd(callID, identity.deviceID);
        co_await std::move(ending);
        if (alive.isCurrent()) {
            auto releasing = releaseMedia(callID);
            co_await std::move(releasing);
        }
    }
}

// --- Answering a call -----------------------------------------------------------------------------

QCoro::Task<void> CallService::accept(std::stop_token stop) {
    // Peer and media are read without a further test below, so they must be present. The invite
    // must also carry the current call's id: one left from another call would bring the wrong key
    // envelope and deadline.
    if (!m_state.callID || !m_state.peerID || !m_state.media || !m_state.is<CallState::IncomingRinging>() ||
        !m_pendingInvite || m_pendingInvite->callID != *m_state.callID) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    // A copy, because m_pendingInvite is reset while the answer is still using the invite: just
    // below for an expired one, and in releaseMedia for this call.
    const IncomingCallInvite invite = *m_pendingInvite;
    if (hasExpired(invite)) {
        async::ChangeBatch batch(m_changes);
        reduce(CallState::Event::Missed{callID});
        m_pendingInvite.reset();
        // The device id comes from the invite, since m_activeLocalDeviceID is set only later, in
        // answerCall.
        auto declining = tellDecline(callID, invite.keyEnvelope.recipientDeviceID);
        co_await std::move(declining);
        co_return;
    }
    reduce(CallState::Event::Accept{callID});
    auto answering = answerCall(callID, *m_state.peerID, *m_state.media, invite, std::move(stop));
    co_await std::move(answering);
}

// Opens the key, takes the media and asks permission before it tells the service that the call is
// accepted, so a failure in those steps leaves `notify` false and the service is not told of an
// end. Each wait is followed by a test, because the caller may hang up or the user decline
// meanwhile.
QCoro::Task<void> CallService::answerCall(QUuid callID, QUuid peerID, CallState::Media media,
                                          IncomingCallInvite invite, std::stop_token stop) {
    const async::Staleness alive(this, {});
    const async::Staleness call = callStaleness(callID);
    bool notify = false; // as the failing step decides: only once this computer answered for the call
    std::exception_ptr failure;
    try {
        const CallLocalIdentity identity = m_keyProvider->localIdentity();
        // The key envelope is addressed to one device. If this computer now has another identity,
        // the answer stops before the key is opened or the media are taken.
        if (identity.deviceID != invite.keyEnvelope.recipientDeviceID) {
            throw CallTransportFailure::invalidResponse();
        }
        const QUuid localDeviceID = identity.deviceID;
        m_activeLocalDeviceID = localDeviceID;
        auto opening = m_keyProvider->openIncomingKey(callID, peerID, media, invite.keyEnvelope, stop);
        const QByteArray mediaKey = co_await std::move(opening);
        if (!call.isCurrent()) {
            co_return;
        }
        auto acquiring = acquireMedia(callID, stop);
        co_await std::move(acquiring);
        if (!call.isCurrent()) {
            if (alive.isCurrent()) {
                auto releasing = releaseMedia(callID);
                co_await std::move(releasing);
            }
            co_return;
        }
        auto permitting = answerPermitted(callID, media, invite, localDeviceID, stop);
        // On false nothing is left to do: answerPermitted has already set the outcome and released
        // the media, or the service is gone.
        if (!co_await std::move(permitting) || !alive.isCurrent()) {
            co_return;
        }
        auto accepting = m_transport->accept(callID, localDeviceID, stop);
        const AcceptedCallInfo info = co_await std::move(accepting);
        // Several devices may answer the same call, and the service names the one that got it. If
        // devices A and B both accept and the reply names B, then acceptedHere is false on A,
        // which reduces to RemoteBusy and releases its media without telling an end.
        const bool acceptedHere = info.acceptedDeviceID == localDeviceID;
        // The device that the service names as the caller must be the one that sealed the key. On
        // a mismatch the service is told of the end only if it gave the call to this device.
        if (info.callerDeviceID != invite.keyEnvelope.senderDeviceID) {
            notify = acceptedHere;
            throw CallTransportFailure::invalidResponse();
        }
        if (!alive.isCurrent()) {
            co_return;
        }
        // The call ended here while the service was accepting it. If this device got the call, the
        // service must be told, or it would keep a call open that nobody here is in.
        if (!isCurrentActive(callID)) {
            if (acceptedHere) {
                auto ending = tellEnd(callID, localDeviceID);
                co_await std::move(ending);
            }
            if (alive.isCurrent()) {
                auto releasing = releaseMedia(callID);
                co_await std::move(releasing);
            }
            co_return;
        }
        if (!acceptedHere) {
            reduce(CallState::Event::RemoteBusy{callID});
            if (alive.isCurrent()) {
                auto releasing = releaseMedia(callID);
                co_await std::move(releasing);
            }
            co_return;
        }
        // The steps from here on catch their own failures and tell the service themselves, so
        // `notify` can stay false for them.
        auto connecting =
            connectAnswered(callID, peerID, media, localDeviceID, mediaKey, info, std::move(stop));
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.isCurrent() && failure) {
        auto failing = failAction(callID, failure, connectionCancelledText(), notify);
        co_await std::move(failing);
    }
}

// The permission prompt may wait for the user: the call is tested again, and its deadline too.
QCoro::Task<bool> CallService::answerPermitted(QUuid callID, CallState::Media media,
                                               IncomingCallInvite invite, QUuid localDeviceID,
                                               std::stop_token stop) {
    // Returns true only for a granted permission, a call still active and an invite still in time.
    // Otherwise, unless the service is gone, the media are released before false is returned, so
    // the caller must not go on with the call.
    const async::Staleness alive(this, {});
    setPermissionState(m_permissions->current());
    auto asking = m_permissions->request(media, std::move(stop));
    const bool granted = co_await std::move(asking);
    if (!alive.isCurrent()) {
        co_return false;
    }
    setPermissionState(m_permissions->current());
    const bool refused = !granted;
    // A refusal is not re-checked first: the reducer ignores it for a call that is no longer current.
    if (!refused && !isCurrentActive(callID)) {
        auto releasing = releaseMedia(callID);
        co_await std::move(releasing);
        co_return false;
    }
    if (!refused && !hasExpired(invite)) {
        co_return true;
    }
    // A refusal wins over the deadline: refused and expired gives PermissionDenied, granted but
    // expired gives Missed. Both are told to the service as a decline, since the call was never
    // accepted there.
    reduce(refused ? CallState::Event(CallState::Event::PermissionDenied{callID})
                   : CallState::Event(CallState::Event::Missed{callID}));
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
    if (alive.isCurrent()) {
        auto declining = tellDecline(callID, localDeviceID);
        co_await std::move(declining);
    }
    co_return false;
}

// Runs once the service has given the call to this device, so failures from here on are reported
// to it. The caller's device is checked against the peer before any media connection is made.
QCoro::Task<void> CallService::connectAnswered(QUuid callID, QUuid peerID, CallState::Media media,
                                               QUuid localDeviceID, QByteArray mediaKey,
                                               AcceptedCallInfo info, std::stop_token stop) {
    const async::Staleness alive(this, {});
    const async::Staleness call = callStaleness(callID);
    std::exception_ptr failure;
    try {
        auto validating = m_keyProvider->validateActivePeerDevice(info.callerDeviceID, peerID, stop);
        co_await std::move(validating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    if (failure) {
        auto failing = failAction(callID, failure, connectionCancelledText(), true);
        co_await std::move(failing);
        co_return;
    }
    if (!call.isCurrent()) {
        auto releasing = releaseMedia(callID);
        co_await std::move(releasing);
        co_return;
    }
    // Both are set before the join: the media may report ready while connect is still running, and
    // connectIfReady does nothing without m_acceptedAt. releaseMedia clears them again.
    m_activeRemoteDeviceID = info.callerDeviceID;
    m_acceptedAt = info.startedAt;
    auto joining = joinMedia(
        MediaJoin{callID, localDeviceID, info.callerDeviceID, info.startedAt, std::move(mediaKey), media},
        std::nullopt, std::move(stop));
    co_await std::move(joining);
}

// Without a generation the join is bound to the call alone. With one it is also void once the
// listener's generation changes or its token is stopped, even if the same call is still active.
QCoro::Task<void> CallService::joinMedia(MediaJoin join, std::optional<QUuid> generation,
                                         std::stop_token stop) {
    const async::Staleness alive(this, {});
    const QUuid callID = join.callID;
    const async::Staleness call =
        generation ? callStaleness(callID, *generation, stop) : callStaleness(callID);
    std::exception_ptr failure;
    try {
        auto granting =
            m_transport->joinGrant(callID, join.localDeviceID, join.remoteDeviceID, join.startedAt, stop);
        const CallJoinCredentials grant = co_await std::move(granting);
        if (!call.isCurrent()) {
            if (alive.isCurrent()) {
                auto releasing = releaseMedia(callID);
                co_await std::move(releasing);
            }
            co_return;
        }
        // Must come before connect: handleMediaEvent drops everything but device changes unless
        // this id matches the current call, so a ready event sent during connect would be lost.
        setMediaConnectCallID(callID);
        auto connecting = m_mediaSession->connect(grant, join.mediaKey, join.media, m_state.devices, stop);
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    if (failure) {
        // A stopped listener's late failure is nobody's.
        if (!isCurrentGeneration(generation, stop)) {
            co_return;
        }
        auto failing = failAction(callID, failure, connectionCancelledText(), true);
        co_await std::move(failing);
        co_return;
    }
    // The call becomes connected at the service's start as soon as its media report ready (at once
    // when they already did); an abandoned connect gives its media back.
    if (call.isCurrent() && m_mediaConnectCallID == callID) {
        connectIfReady(callID);
        co_return;
    }
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
}

// --- Refusing, hanging up, clearing ---------------------------------------------------------------

QCoro::Task<void> CallService::decline() {
    if (!m_state.callID || !m_state.is<CallState::IncomingRinging>()) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    // Before an answer has begun there may be no active device, so the invite's recipient stands
    // in. It is read before releaseMedia, which drops the invite. With neither known, the service
    // is not told.
    std::optional<QUuid> deviceID = m_activeLocalDeviceID;
    if (!deviceID && m_pendingInvite) {
        deviceID = m_pendingInvite->keyEnvelope.recipientDeviceID;
    }
    reduce(CallState::Event::Decline{callID});
    const async::Staleness alive(this, {});
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
    if (alive.isCurrent() && deviceID) {
        auto declining = tellDecline(callID, *deviceID);
        co_await std::move(declining);
    }
}

QCoro::Task<void> CallService::end() {
    if (!m_state.callID) {
        co_return;
    }
    const QUuid callID = *m_state.callID;
    // Copied before the wait, because a new call started during the release replaces
    // m_activeLocalDeviceID.
    const std::optional<QUuid> deviceID = m_activeLocalDeviceID;
    // An outgoing call that nobody has answered yet is cancelled; in other phases it is a local
    // end. The service gets the same tellEnd for both.
    if (m_state.is<CallState::OutgoingRinging>()) {
        reduce(CallState::Event::Cancel{callID});
    } else {
        reduce(CallState::Event::LocalEnd{callID});
    }
    const async::Staleness alive(this, {});
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
    if (alive.isCurrent() && deviceID) {
        auto ending = tellEnd(callID, *deviceID);
        co_await std::move(ending);
    }
}

// Clears only a finished call, so a late dismissal cannot remove one under way. The batch groups
// the reset and the cleared warning.
void CallService::dismissTerminal() {
    if (!m_state.callID || !m_state.is<CallState::Terminal>()) {
        return;
    }
    async::ChangeBatch batch(m_changes);
    reduce(CallState::Event::Reset{*m_state.callID});
    m_pendingInvite.reset();
    setSignalingWarning(std::nullopt);
}

// --- Shared steps ---------------------------------------------------------------------------------

QCoro::Task<void> CallService::fail(QUuid callID, QString message, bool notifyServer) {
    auto finishing = finish(callID, CallState::Event::Failed{callID, std::move(message)}, notifyServer);
    co_await std::move(finishing);
}

// The state goes first, so that steps still waiting for this call see its end at their next test;
// the media follow, and the service comes last, so a slow answer does not hold the camera and
// microphone. The device id is copied before the wait, as in end().
QCoro::Task<void> CallService::finish(QUuid callID, CallState::Event ending, bool notifyServer) {
    if (m_state.callID != callID) {
        co_return; // the end of an old call never touches the current one
    }
    const std::optional<QUuid> deviceID = m_activeLocalDeviceID;
    reduce(ending);
    const async::Staleness alive(this, {});
    auto releasing = releaseMedia(callID);
    co_await std::move(releasing);
    if (alive.isCurrent() && notifyServer && deviceID) {
        auto ending = tellEnd(callID, *deviceID);
        co_await std::move(ending);
    }
}

// A cancel ends the call only if it is still active. When end() has closed the call and a waiting
// step then throws its cancel, isCurrentActive is false and the call keeps its outcome. Other
// errors go on to finish, which tests only the id.
QCoro::Task<void> CallService::failAction(QUuid callID, std::exception_ptr error, QString cancelText,
                                          bool notifyServer) {
    if (isCancellation(error)) {
        if (isCurrentActive(callID)) {
            auto failing = fail(callID, std::move(cancelText), notifyServer);
            co_await std::move(failing);
        }
        co_return;
    }
    auto failing = fail(callID, describeError(error), notifyServer);
    co_await std::move(failing);
}

// An empty m_state.callID equals no id, so this is false when there is no call.
bool CallService::isCurrentActive(const QUuid& callID) const {
    return m_state.callID == callID && m_state.isActive();
}

// The id is captured by value, since the check is used after waits, when the caller's reference
// may be gone.
async::Staleness CallService::callStaleness(const QUuid& callID) const {
    return async::Staleness(this, {}, [this, callID] { return isCurrentActive(callID); });
}

// A listener that was replaced finds its generation outdated, so its late steps count as stale
// although the call itself goes on.
async::Staleness CallService::callStaleness(const QUuid& callID, const QUuid& generation,
                                            std::stop_token stop) const {
    return async::Staleness(this, std::move(stop), [this, callID, generation] {
        return m_listenerGeneration == generation && isCurrentActive(callID);
    });
}

bool CallService::awaitsAcceptance(const QUuid& callID) const {
    return m_pendingOutgoing && m_pendingOutgoing->callID == callID;
}

// The connected time is the service's start of the call, never this computer's clock.
void CallService::connectIfReady(const QUuid& callID) {
    // Called by the media events and by joinMedia, so either may complete the conditions, and the
    // event may be sent twice for one call with the same time. If the service started the call at
    // 12:00:00 and the media are ready at 12:00:04, the event carries 12:00:00.
    if (m_state.callID == callID && m_mediaReady && m_acceptedAt) {
        reduce(CallState::Event::ConnectedEvent{callID, *m_acceptedAt});
    }
}

// Takes no stop token, so cancelling the action that led here does not stop the message. Callers
// need no try block, but must test `alive` afterwards before they touch members.
QCoro::Task<void> CallService::tellDecline(QUuid callID, QUuid deviceID) {
    try {
        auto declining = m_transport->decline(callID, deviceID);
        co_await std::move(declining);
    } catch (...) {
        // Never shown: the call is over here whatever the service answers.
    }
}

// Uses no member after its wait, so the service may be gone by the time the answer comes.
QCoro::Task<void> CallService::tellEnd(QUuid callID, QUuid deviceID) {
    try {
        auto ending = m_transport->end(callID, deviceID);
        co_await std::move(ending);
    } catch (...) {
        // As for a decline.
    }
}
