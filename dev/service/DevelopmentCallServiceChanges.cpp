/*
 * Carries out the changes of a call's state and hands out key envelopes and join grants. A call
 * leaves Ringing for Accepted through accept(), or for a finished state through finish(), and
 * nothing here leads back from a finished state. Each change goes to both users' feeds by way of
 * publish(). change() and read() have already found the call and checked that the caller takes
 * part in it, so the methods here check only the role, the device and the state.
 */
#include "dev/service/DevelopmentCallService.h"

#include "dev/service/AccountServiceReplies.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentChatServiceWire_p.h"

#include <QJsonDocument>

// The changes of a call's state, its key envelopes and join grants.

namespace devservice {

using namespace chatwire;

namespace {

Response changeError(int status, const char* code, const char* message) {
    return DevelopmentChatService::error(status, QString::fromLatin1(code), QString::fromUtf8(message));
}

Response invalidState() {
    return changeError(409, "invalid_state", "Состояние звонка уже изменилось.");
}

Response forbidden() {
    return changeError(403, "forbidden", "Это действие недоступно этому участнику звонка.");
}

Response inactiveDevice() {
    return changeError(403, "device_not_active", "Устройство не активно.");
}

} // namespace

Response DevelopmentCallService::accept(Call& call, const QString& caller, const QString& deviceID) {
    // Role, then device, then state: the user who placed the call gets 403 here even when the call
    // is over.
    if (caller != call.calleeUserID) {
        return forbidden();
    }
    if (!isActiveDevice(caller, deviceID)) {
        return inactiveDevice();
    }
    // The first accept wins. A second device of the callee gets 409, and so does the same device
    // asking again, unlike a repeated decline or end.
    if (call.state != State::Ringing) {
        return invalidState();
    }
    call.state = State::Accepted;
    call.acceptedByDeviceID = deviceID;
    call.acceptedAt = now();
    // The accepting device and the time are set before the event goes out, so a reader of the
    // event finds them. finish() is not used because finishedAt must stay empty.
    publish(call, "call.accepted");
    return ok(wire(call));
}

Response DevelopmentCallService::decline(Call& call, const QString& caller, const QString& deviceID) {
    if (caller != call.calleeUserID) {
        return forbidden();
    }
    if (!isActiveDevice(caller, deviceID)) {
        return inactiveDevice();
    }
    // Answered before the check for Ringing, without a second event or a new finishedAt.
    if (call.state == State::Declined) {
        return ok(wire(call)); // a decline sent again
    }
    if (call.state != State::Ringing) {
        return invalidState();
    }
    finish(call, State::Declined, "call.declined");
    return ok(wire(call));
}

Response DevelopmentCallService::end(Call& call, const QString& caller, const QString& deviceID) {
    // No check of the role: either side may hang up, and change() lets only participants through.
    if (!isActiveDevice(caller, deviceID)) {
        return inactiveDevice();
    }
    if (call.state == State::Ended) {
        return ok(wire(call)); // both sides hang up, or an end sent again
    }
    // Reached with Declined or Expired, the call is over for another reason and keeps that state.
    if (call.state != State::Ringing && call.state != State::Accepted) {
        return invalidState();
    }
    finish(call, State::Ended, "call.ended");
    return ok(wire(call));
}

Response DevelopmentCallService::joinGrant(Call& call, const QString& caller, const QString& deviceID) {
    if (call.state != State::Accepted) {
        return invalidState();
    }
    // Only the two devices that carry the call get into its room.
    const QString participant =
        caller == call.callerUserID ? call.callerDeviceID : call.acceptedByDeviceID.value_or(QString());
    // The callee's other devices are refused too, since only the one that accepted is in the call.
    if (deviceID != participant) {
        return forbidden();
    }
    // Asked again although the device was active earlier, because it may have been revoked during
    // the call.
    if (!isActiveDevice(caller, deviceID)) {
        return inactiveDevice();
    }
    // Built from the call id alone, so both devices are given the same room.
    const QString room = QStringLiteral("call-") + call.id;
    const QDateTime expiresAt = now().addSecs(kGrantLifetime.count());
    // The media server knows the participant by the device id in lowercase UUID text.
    const QString token =
        m_tokenIssuer ? m_tokenIssuer(room, deviceID.toLower(), expiresAt) : replies::randomText();
    const JoinGrant grant{call.id, deviceID, room, token, expiresAt};
    // Each request adds a grant with its own expiry, so a device that asks twice appears twice in
    // grants().
    m_grants.append(grant);
    return ok({
        {QStringLiteral("provider"), QStringLiteral("livekit")},
        {QStringLiteral("endpoint"), m_mediaURL},
        {QStringLiteral("room"), grant.room},
        {QStringLiteral("token"), grant.token},
        {QStringLiteral("expires_at"), replies::isoText(grant.expiresAt)},
    });
}

Response DevelopmentCallService::keyEnvelope(const Call& call, const QString& caller,
                                             const RecordedRequest& request) {
    // The envelopes are the callee's: the caller sealed them and has none of its own.
    if (caller != call.calleeUserID) {
        return changeError(404, "envelope_not_found", "Ключ звонка для этого устройства не найден.");
    }
    const QString deviceID = request.queryItem(QStringLiteral("device_id")).value_or(QString());
    if (!isCanonicalUuid(deviceID)) {
        return badRequest();
    }
    // The state is not looked at, so the envelope can still be fetched after the call has ended.
    for (const KeyEnvelope& envelope : call.envelopes) {
        if (envelope.recipientDeviceID == deviceID) {
            return ok({
                {QStringLiteral("call_id"), call.id},
                {QStringLiteral("recipient_device_id"), envelope.recipientDeviceID},
                {QStringLiteral("ciphertext"), envelope.ciphertext},
            });
        }
    }
    return changeError(404, "envelope_not_found", "Ключ звонка для этого устройства не найден.");
}

void DevelopmentCallService::expireDue() {
    const QDateTime current = now();
    for (const QString& id : std::as_const(m_order)) {
        Call& call = m_calls.at(id);
        // A call expires at the very moment of its deadline: created at 12:00:00, it is expired at
        // 12:01:00.
        if (call.state == State::Ringing && call.ringingExpiresAt <= current) {
            finish(call, State::Expired, "call.expired");
            // Replaces the time set by finish(), so the recent list counts from the deadline
            // however late it is noticed. With a deadline of 12:01:00 noticed at 12:02:30, the
            // call is listed until 12:03:00.
            call.finishedAt = call.ringingExpiresAt;
        }
    }
}

// Does not call expireDue() first, so an overdue call that is still marked Ringing becomes Ended,
// not Expired.
bool DevelopmentCallService::endByService(const QString& id) {
    Call* call = mutableCall(id);
    if (!call || (call->state != State::Ringing && call->state != State::Accepted)) {
        return false;
    }
    finish(*call, State::Ended, "call.ended");
    return true;
}

// Does not check the present state; callers do so first, or a finished call would get a second
// event and a new finishing time.
void DevelopmentCallService::finish(Call& call, State state, const QByteArray& event) {
    call.state = state;
    call.finishedAt = now();
    publish(call, event);
}

void DevelopmentCallService::publish(const Call& call, const QByteArray& event) {
    // Carries only the id, so a client reads the call itself to learn the details.
    const QByteArray data =
        QJsonDocument(QJsonObject{{QStringLiteral("call_id"), call.id}}).toJson(QJsonDocument::Compact);
    m_feed.append(call.callerUserID, event, data);
    m_feed.append(call.calleeUserID, event, data);
}

} // namespace devservice
