/*
 * Turns each call operation into requests through the given closures and checks the answers before
 * anything is handed back. The public methods are thin and pass the shared state into free
 * coroutines, which share one course: build the path and body, send, wait, test for closing or
 * cancellation, then decode and compare. The id map in that state links the operations: starting a
 * call or reading the feed fills it, and accepting, settling and joining read it to address the
 * call. So a call should have been started or seen in the feed before it is settled or joined;
 * otherwise its client id goes into the path as it is.
 */
#include "calls/HTTPCallTransport.h"

#include "calls/HTTPCallTransportState_p.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"

#ifndef VELARIN_MEDIA_SERVER_URL
#error "VELARIN_MEDIA_SERVER_URL must name the media server (set by the build)"
#endif

using callwire::CallWire;

namespace calltransport {

namespace {

const QByteArray kGet = "GET";
const QByteArray kPost = "POST";

// One state change; the answer is returned unchecked.
QCoro::Task<CallWire> transition(std::shared_ptr<State> state, QUuid serverCallID, QString action,
                                 QUuid deviceID, std::stop_token stop = {}) {
    // For the action "accept" this posts {"device_id":"…"} to /mobile/calls/<server id>/accept.
    auto posting = state->request(callwire::callPath(serverCallID) + u'/' + action, kPost,
                                  callwire::encodeDevice(deviceID), stop);
    const QByteArray body = co_await std::move(posting);
    // The transport may have been destroyed, or the caller may have given up, while this was
    // suspended; without the test a late answer would still be reported as a success.
    check(*state, stop);
    co_return callwire::decodeCall(body);
}

QCoro::Task<void> startOutgoing(std::shared_ptr<State> state, OutgoingCallRequest request,
                                std::stop_token stop) {
    // Checked before anything leaves: a bad offer makes no request.
    const QByteArray body = callwire::encodeStart(request);
    auto posting = state->request(QStringLiteral("/mobile/calls"), kPost, body, stop);
    const QByteArray answer = co_await std::move(posting);
    check(*state, stop);
    const CallWire call = callwire::decodeCall(answer);
    callwire::checkStarted(call, request);
    // Recorded last, so an answer that fails the comparison leaves no pair behind.
    state->ids.remember(call);
}

QCoro::Task<AcceptedCallInfo> accept(std::shared_ptr<State> state, QUuid callID, QUuid deviceID,
                                     std::stop_token stop) {
    const QUuid serverCallID = state->ids.serverCallID(callID);
    // Stays empty only when the post was refused with 409 invalid_state. C++ allows no co_await
    // inside a catch handler, so the handler just falls through and the second read is made below.
    std::optional<CallWire> answer;
    try {
        auto accepting = transition(state, serverCallID, QStringLiteral("accept"), deviceID, stop);
        answer = co_await std::move(accepting);
    } catch (const CallServerFailure& failure) {
        // The call was settled meanwhile (another device answered, say): read how it stands.
        if (failure.status() != 409 || failure.code() != QStringLiteral("invalid_state")) {
            throw;
        }
    }
    check(*state, stop);
    if (!answer) {
        auto reading = fetchCall(state, serverCallID, stop);
        answer = co_await std::move(reading);
        check(*state, stop);
    }
    // Both ways end in the same test: a call declined or ended meanwhile fails here, while one
    // accepted elsewhere succeeds. The info then names the device that accepted, which need not be
    // `deviceID`.
    co_return callwire::acceptedInfo(state->ids, *answer, serverCallID, callID);
}

// Shared by decline and end, which differ only in the action posted and the state demanded of the
// answer. Unlike in accept, a 409 is not caught and reaches the caller.
QCoro::Task<void> settle(std::shared_ptr<State> state, QUuid callID, QUuid deviceID, QString action,
                         QString expectedState, std::stop_token stop) {
    auto posting = transition(state, state->ids.serverCallID(callID), std::move(action), deviceID, stop);
    const CallWire call = co_await std::move(posting);
    check(*state, stop);
    callwire::checkTransition(state->ids, call, callID, expectedState);
}

QCoro::Task<CallJoinCredentials> joinGrant(std::shared_ptr<State> state, QUuid callID, QUuid localDeviceID,
                                           QUuid remoteDeviceID, QDateTime startedAt, std::stop_token stop) {
    const QString path = callwire::callPath(state->ids.serverCallID(callID)) + QStringLiteral("/join-grant");
    auto posting = state->request(path, kPost, callwire::encodeDevice(localDeviceID), stop);
    const QByteArray body = co_await std::move(posting);
    check(*state, stop);
    // The time is read after the wait, so a grant that expired while its answer was on the way is
    // refused. `remoteDeviceID` and `startedAt` are not sent; they are carried through into the
    // credentials.
    co_return callwire::checkJoinGrant(callwire::JoinGrantWire::decode(body), state->mediaServerURL,
                                       serviceNow(*state), localDeviceID, remoteDeviceID, startedAt);
}

} // namespace

// The offset can be missing in two ways: no closure set, or a closure that knows none yet. With an
// offset of 1500 ms, a wall clock of 12:00:00.000 gives 12:00:01.500.
QDateTime serviceNow(const State& state) {
    QDateTime now = state.clock->wallNow();
    if (state.serviceClockOffset) {
        if (const auto offset = state.serviceClockOffset()) {
            now = now.addMSecs(offset->count());
        }
    }
    return now;
}

// Closing is tested first, so it ends an operation even when its stop token was never triggered.
void check(const State& state, const std::stop_token& stop) {
    if (state.closed) {
        throw CancellationError();
    }
    async::throwIfCancelled(stop);
}

QCoro::Task<CallWire> fetchCall(std::shared_ptr<State> state, QUuid serverCallID, std::stop_token stop) {
    auto reading = state->request(callwire::callPath(serverCallID), kGet, std::nullopt, stop);
    const QByteArray body = co_await std::move(reading);
    check(*state, stop);
    CallWire call = callwire::decodeCall(body);
    // Compared as text with the canonical form, so an id in another spelling is refused even if it
    // means the same call.
    if (call.callID != canonicalUuid(serverCallID)) {
        callwire::invalid();
    }
    co_return call;
}

QCoro::Task<IncomingCallKeyEnvelope> fetchEnvelope(std::shared_ptr<State> state, QUuid serverCallID,
                                                   CallLocalIdentity identity, QString callerDeviceID,
                                                   std::stop_token stop) {
    const QString path = callwire::callPath(serverCallID) + QStringLiteral("/key-envelope?device_id=") +
                         canonicalUuid(identity.deviceID);
    auto reading = state->request(path, kGet, std::nullopt, stop);
    const QByteArray body = co_await std::move(reading);
    check(*state, stop);
    // The envelope's answer names no sender, so the caller's device id comes from the call read
    // before it.
    co_return callwire::checkEnvelope(callwire::KeyEnvelopeWire::decode(body), serverCallID,
                                      identity.deviceID, callerDeviceID);
}

QCoro::Task<std::optional<IncomingCallKeyEnvelope>>
fetchEnvelopeIfAny(std::shared_ptr<State> state, QUuid serverCallID, CallLocalIdentity identity,
                   QString callerDeviceID, std::stop_token stop) {
    std::optional<IncomingCallKeyEnvelope> envelope;
    try {
        auto reading = fetchEnvelope(state, serverCallID, identity, std::move(callerDeviceID), stop);
        envelope = co_await std::move(reading);
    } catch (const CallServerFailure& failure) {
        // Only 404 means there is no envelope; any other status is rethrown, so a passing server
        // error is not mistaken for a call that cannot ring.
        if (failure.status() != 404) {
            throw;
        }
    }
    // After a 404 the inner coroutine has thrown before reaching its own check(), so cancellation
    // is noticed here.
    check(*state, stop);
    co_return envelope;
}

} // namespace calltransport

HTTPCallTransport::HTTPCallTransport(Request request, EventRequest eventRequest, const Clock& clock,
                                     QUrl mediaServerURL)
    : m_state(std::make_shared<State>()) {
    m_state->request = std::move(request);
    m_state->eventRequest = std::move(eventRequest);
    // Kept as a bare pointer. Each serviceNow() comes after a check() with no wait between them,
    // so an operation that outlives the transport stops before it reads the clock.
    m_state->clock = &clock;
    m_state->mediaServerURL = std::move(mediaServerURL);
}

// Operations already running see the new closure too, because they share the state and ask for the
// offset each time they need it.
void HTTPCallTransport::setServiceClockOffset(ServiceClockOffset offset) {
    m_state->serviceClockOffset = std::move(offset);
}

// Neither stops running requests nor waits for them.
HTTPCallTransport::~HTTPCallTransport() {
    m_state->closed = true;
}

QUrl HTTPCallTransport::configuredMediaServerURL() {
    QUrl url(QString::fromUtf8(VELARIN_MEDIA_SERVER_URL), QUrl::StrictMode);
    // A build configured with the bare origin still means its root: grants name it with the "/".
    if (url.path().isEmpty()) {
        // checkJoinGrant demands the path "/" as well as equal text, so with an empty path every
        // grant would be refused.
        url.setPath(QStringLiteral("/"));
    }
    return url;
}

// Not a coroutine itself: it starts the free one with its own hold on the state, and a refused
// offer surfaces when the returned task is awaited.
QCoro::Task<void> HTTPCallTransport::startOutgoing(OutgoingCallRequest request, std::stop_token stop) {
    return calltransport::startOutgoing(m_state, std::move(request), std::move(stop));
}

QCoro::Task<AcceptedCallInfo> HTTPCallTransport::accept(QUuid callID, QUuid deviceID, std::stop_token stop) {
    return calltransport::accept(m_state, callID, deviceID, std::move(stop));
}

QCoro::Task<void> HTTPCallTransport::decline(QUuid callID, QUuid deviceID, std::stop_token stop) {
    return calltransport::settle(m_state, callID, deviceID, QStringLiteral("decline"),
                                 QStringLiteral("declined"), std::move(stop));
}

QCoro::Task<void> HTTPCallTransport::end(QUuid callID, QUuid deviceID, std::stop_token stop) {
    return calltransport::settle(m_state, callID, deviceID, QStringLiteral("end"), QStringLiteral("ended"),
                                 std::move(stop));
}

QCoro::Task<CallJoinCredentials> HTTPCallTransport::joinGrant(QUuid callID, QUuid localDeviceID,
                                                              QUuid remoteDeviceID, QDateTime startedAt,
                                                              std::stop_token stop) {
    return calltransport::joinGrant(m_state, callID, localDeviceID, remoteDeviceID, std::move(startedAt),
                                    std::move(stop));
}

QCoro::Task<CallEventPage> HTTPCallTransport::nextEvents(CallLocalIdentity identity,
                                                         std::optional<QString> after, std::stop_token stop) {
    return calltransport::nextEvents(m_state, identity, std::move(after), std::move(stop));
}

// The same read that nextEvents makes after a reset, without a cursor.
QCoro::Task<QList<CallTransportEvent>> HTTPCallTransport::currentEvents(CallLocalIdentity identity,
                                                                        std::stop_token stop) {
    return calltransport::snapshotEvents(m_state, identity, std::move(stop));
}

// No check() follows, so closing the transport does not turn this answer into a cancellation.
QCoro::Task<QByteArray> HTTPCallTransport::request(QString path, QByteArray method,
                                                   std::optional<QByteArray> body,
                                                   std::stop_token stop) const {
    return m_state->request(std::move(path), std::move(method), std::move(body), std::move(stop));
}

QCoro::Task<CallServerSentEvent> HTTPCallTransport::eventRequest(QString path,
                                                                 std::optional<QString> lastEventID,
                                                                 std::stop_token stop) const {
    return m_state->eventRequest(std::move(path), std::move(lastEventID), std::move(stop));
}

// Unlike the look-up used for paths, this gives nothing for an unknown id instead of the id
// itself.
std::optional<QUuid> HTTPCallTransport::recordedServerCallID(const QUuid& clientCallID) const {
    return m_state->ids.recordedServerCallID(clientCallID);
}
