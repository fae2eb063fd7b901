#include "calls/HTTPCallTransport.h"

#include "calls/HTTPCallTransportState_p.h"
#include "core/Clock.h"
#include "core/Errors.h"

// The event side of the transport. It keeps no cursor: the caller passes the last one it handled
// and adopts the page's cursor once it has handled the page. A failure returns nothing, so the
// caller reads the same position again; the pairs recorded before it stay recorded.

using callwire::CallDecision;
using callwire::CallWire;
using callwire::NeedsEnvelope;

namespace calltransport {

QCoro::Task<CallEventPage> nextEvents(std::shared_ptr<State> state, CallLocalIdentity identity,
                                      std::optional<QString> after, std::stop_token stop) {
    // A cursor that is no event id is refused before any request.
    const QString path = callwire::feedPath(identity.deviceID, after);
    auto reading = state->eventRequest(path, after, stop);
    const CallServerSentEvent event = co_await std::move(reading);
    check(*state, stop);

    const callwire::FeedStep step = callwire::feedStep(event, after);
    CallEventPage page{step.cursor, {}};
    if (step.kind == callwire::FeedStep::Kind::Snapshot) {
        auto listing = snapshotEvents(state, identity, stop);
        page.events = co_await std::move(listing);
        check(*state, stop);
        co_return page;
    }
    if (step.kind == callwire::FeedStep::Kind::Nothing) {
        co_return page;
    }

    const QUuid serverCallID = callwire::eventCallID(event.data());
    auto fetching = fetchCall(state, serverCallID, stop);
    const CallWire call = co_await std::move(fetching);
    check(*state, stop);
    CallDecision decision = callwire::decideEvent(event.event(), state->ids, call, serverCallID, identity);
    if (auto* ready = std::get_if<CallTransportEvent>(&decision)) {
        page.events.append(std::move(*ready));
    } else if (const auto* ringing = std::get_if<NeedsEnvelope>(&decision)) {
        const QUuid clientCallID = ringing->clientCallID;
        auto opening = fetchEnvelopeIfAny(state, serverCallID, identity, call.callerDeviceID, stop);
        std::optional<IncomingCallKeyEnvelope> envelope = co_await std::move(opening);
        check(*state, stop);
        if (envelope) {
            page.events.append(callwire::finishRinging(call, clientCallID, std::move(*envelope)));
        }
    }
    co_return page;
}

QCoro::Task<QList<CallTransportEvent>> snapshotEvents(std::shared_ptr<State> state,
                                                      CallLocalIdentity identity, std::stop_token stop) {
    auto listing =
        state->request(QStringLiteral("/mobile/calls?limit=50"), QByteArray("GET"), std::nullopt, stop);
    const QByteArray body = co_await std::move(listing);
    check(*state, stop);
    const QList<CallWire> calls = callwire::decodeCallList(body);

    // Any failure fails the whole read: no partial list.
    QList<CallTransportEvent> events;
    for (const CallWire& call : calls) {
        CallDecision decision = callwire::decideSnapshotCall(state->ids, call, identity, serviceNow(*state));
        if (auto* ready = std::get_if<CallTransportEvent>(&decision)) {
            events.append(std::move(*ready));
            continue;
        }
        const auto* ringing = std::get_if<NeedsEnvelope>(&decision);
        if (!ringing) {
            continue;
        }
        const QUuid clientCallID = ringing->clientCallID;
        auto opening = fetchEnvelopeIfAny(state, ringing->serverCallID, identity, call.callerDeviceID, stop);
        std::optional<IncomingCallKeyEnvelope> envelope = co_await std::move(opening);
        check(*state, stop);
        if (envelope) {
            events.append(callwire::finishRinging(call, clientCallID, std::move(*envelope)));
        }
    }
    co_return events;
}

} // namespace calltransport
