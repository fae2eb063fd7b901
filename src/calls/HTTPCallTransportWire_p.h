#pragma once

#include "calls/core/CallModel.h"
#include "core/Json.h"
#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

// The call transport's wire forms and every check it makes on an answer, with no network: the
// transport feeds them the bytes it got, and the fuzz target feeds them anything. Every
// inconsistency throws CallTransportFailure::invalidResponse(); a body that does not have the
// declared shape throws the JSON reader's DecodingError, which the transport passes on as it is.
namespace callwire {

[[noreturn]] void invalid();

// Parses and equals its own lower-case canonical text: ids the service assigns.
[[nodiscard]] std::optional<QUuid> strictUuid(QStringView text);
// 8-4-4-4-12 in either letter case: device and user ids that only have to name something.
[[nodiscard]] std::optional<QUuid> plainUuid(QStringView text);
// Internet date-time with a zone, with or without fractional seconds.
[[nodiscard]] std::optional<QDateTime> parseDate(QStringView text);
// Non-empty unpadded base64url in its one canonical form.
[[nodiscard]] std::optional<QByteArray> decodeBytes(QStringView text);

// One call as the service reports it. Optional fields read absent when missing or null.
struct CallWire {
    QString callID;       // "id": the server call id
    QString clientCallID; // "client_call_id"
    QString callerUserID;
    QString calleeUserID;
    QString mediaKind;
    QString state;
    QString callerDeviceID;
    std::optional<QString> acceptedByDeviceID;
    std::optional<QString> createdAt;
    std::optional<QString> ringingExpiresAt;
    std::optional<QString> expiresAt;
    std::optional<QString> acceptedAt;

    [[nodiscard]] static CallWire read(const wire::ObjectReader& object);
    // The end of ringing: the first present of "ringing_expires_at", "expires_at" and "created_at"
    // plus a minute decides; when that one does not parse, the call is invalid (no fallback).
    [[nodiscard]] std::optional<QDateTime> ringingDeadline() const;
    // The call ended one way or another: declined, ended or expired.
    [[nodiscard]] bool isSettled() const;
};

[[nodiscard]] CallWire decodeCall(const QByteArray& body);
[[nodiscard]] QList<CallWire> decodeCallList(const QByteArray& body);
// {"call_id": "..."} of the five call events; the text as it stands.
[[nodiscard]] QString decodeEventPointer(const QByteArray& body);

struct JoinGrantWire {
    QString provider;
    QString endpoint;
    QString room;
    QString token;
    QString expiresAt;
    [[nodiscard]] static JoinGrantWire decode(const QByteArray& body);
};

struct KeyEnvelopeWire {
    QString callID;
    QString recipientDeviceID;
    QString ciphertext;
    [[nodiscard]] static KeyEnvelopeWire decode(const QByteArray& body);
};

// The two maps between client and server call ids, kept mutual inverses: a pair is recorded only
// when neither id is tied to another partner yet.
class CallIdMap {
public:
    // Records the call's pair and returns its client call id.
    QUuid remember(const CallWire& call);
    // The recorded server call id, or the given id itself when none is recorded.
    [[nodiscard]] QUuid serverCallID(const QUuid& clientCallID) const;
    [[nodiscard]] std::optional<QUuid> recordedServerCallID(const QUuid& clientCallID) const;
    [[nodiscard]] std::optional<QUuid> recordedClientCallID(const QUuid& serverCallID) const;
    [[nodiscard]] qsizetype size() const { return m_serverByClient.size(); }

private:
    QHash<QUuid, QUuid> m_serverByClient;
    QHash<QUuid, QUuid> m_clientByServer;
};

// --- requests ------------------------------------------------------------------------------------

inline constexpr qsizetype kMinEnvelopeBytes = 16;
inline constexpr qsizetype kMaxEnvelopeBytes = 8192;

[[nodiscard]] QString callPath(const QUuid& serverCallID);
// "/mobile/realtime/events?device_id=…[&cursor=…]"; a non-empty `after` must be an event id.
[[nodiscard]] QString feedPath(const QUuid& deviceID, const std::optional<QString>& after);
// Envelopes of 16 to 8192 bytes, recipients distinct; then the body of the start request.
[[nodiscard]] QByteArray encodeStart(const OutgoingCallRequest& request);
[[nodiscard]] QByteArray encodeDevice(const QUuid& deviceID);

// --- answers -------------------------------------------------------------------------------------

// The start answer names what was asked, in state "ringing".
void checkStarted(const CallWire& call, const OutgoingCallRequest& request);
// An accepted call: its id, state, pair (recorded even when a later check fails), devices, date.
[[nodiscard]] AcceptedCallInfo acceptedInfo(CallIdMap& ids, const CallWire& call, const QUuid& serverCallID,
                                            const QUuid& reportedCallID);
// The answer of decline or end: the same call (recorded), in the state asked for.
void checkTransition(CallIdMap& ids, const CallWire& call, const QUuid& clientCallID, QStringView state);
[[nodiscard]] CallJoinCredentials checkJoinGrant(const JoinGrantWire& grant, const QUrl& mediaServerURL,
                                                 const QDateTime& now, const QUuid& localDeviceID,
                                                 const QUuid& remoteDeviceID, const QDateTime& startedAt);
[[nodiscard]] IncomingCallKeyEnvelope checkEnvelope(const KeyEnvelopeWire& envelope,
                                                    const QUuid& serverCallID, const QUuid& deviceID,
                                                    QStringView callerDeviceID);

// --- the feed ------------------------------------------------------------------------------------

// What one event of the feed asks the transport to do next.
struct FeedStep {
    enum class Kind {
        Nothing,  // a page without events
        Snapshot, // the page's events are the snapshot
        Call,     // read the call named by the payload, then decide by `name`
    };
    Kind kind = Kind::Nothing;
    std::uint64_t id = 0;
    QString cursor; // the event id as received
};
// The event id must be canonical and above a non-empty `after` (an event id itself). The payload is
// read only for the five call events.
[[nodiscard]] FeedStep feedStep(const CallServerSentEvent& event, const std::optional<QString>& after);
// The server call id of a call event's payload.
[[nodiscard]] QUuid eventCallID(QByteArrayView payload);

// A call of a page or a snapshot, decided without the network, or what is still to be read for it.
struct NeedsEnvelope {
    QUuid serverCallID;
    QUuid clientCallID;
};
using CallDecision = std::variant<std::monostate, CallTransportEvent, NeedsEnvelope>;

// A call event after its call was read (and its pair recorded). A ringing call for this user needs
// its envelope before media and deadline are looked at, so that part is left to finishRinging().
[[nodiscard]] CallDecision decideEvent(QStringView name, CallIdMap& ids, const CallWire& call,
                                       const QUuid& serverCallID, const CallLocalIdentity& identity);
// The invite of a call that rings for this user, once its envelope is in hand: media kind, deadline
// and caller are checked here.
[[nodiscard]] CallTransportEvent finishRinging(const CallWire& call, const QUuid& clientCallID,
                                               IncomingCallKeyEnvelope envelope);
// One call of the snapshot: recorded, then an event, nothing, or an envelope still to read.
[[nodiscard]] CallDecision decideSnapshotCall(CallIdMap& ids, const CallWire& call,
                                              const CallLocalIdentity& identity, const QDateTime& now);

} // namespace callwire
