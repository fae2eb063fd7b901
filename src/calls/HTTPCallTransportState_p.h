#pragma once

#include "calls/HTTPCallTransport.h"
#include "calls/HTTPCallTransportWire_p.h"

#include <QCoroTask>

#include <memory>
#include <stop_token>

class Clock;

// What the transport's operations share. Every operation holds it by shared_ptr, so a request that
// ends after the transport went away touches nothing freed; `closed` then turns its result into a
// cancellation.
struct HTTPCallTransport::State {
    Request request;
    EventRequest eventRequest;
    const Clock* clock = nullptr;
    ServiceClockOffset serviceClockOffset;
    QUrl mediaServerURL;
    callwire::CallIdMap ids;
    bool closed = false;
};

namespace calltransport {

using State = HTTPCallTransport::State;

// The service's time where its clock offset is known, else this machine's: grant expiry and
// ringing deadlines are the service's.
QDateTime serviceNow(const State& state);

// After every wait: the transport still there and the caller still waiting.
void check(const State& state, const std::stop_token& stop);

// GET of one call; its "id" must be the one asked for. Records nothing.
QCoro::Task<callwire::CallWire> fetchCall(std::shared_ptr<State> state, QUuid serverCallID,
                                          std::stop_token stop = {});
// This device's key envelope of a call.
QCoro::Task<IncomingCallKeyEnvelope> fetchEnvelope(std::shared_ptr<State> state, QUuid serverCallID,
                                                   CallLocalIdentity identity, QString callerDeviceID,
                                                   std::stop_token stop = {});
// The envelope, or none when the service no longer has one for this device (404): the call is
// over or was never meant for this device, and failing on it would stall the feed.
QCoro::Task<std::optional<IncomingCallKeyEnvelope>>
fetchEnvelopeIfAny(std::shared_ptr<State> state, QUuid serverCallID, CallLocalIdentity identity,
                   QString callerDeviceID, std::stop_token stop = {});

QCoro::Task<CallEventPage> nextEvents(std::shared_ptr<State> state, CallLocalIdentity identity,
                                      std::optional<QString> after, std::stop_token stop = {});
QCoro::Task<QList<CallTransportEvent>> snapshotEvents(std::shared_ptr<State> state,
                                                      CallLocalIdentity identity, std::stop_token stop = {});

} // namespace calltransport
