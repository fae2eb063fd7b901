/*
 * Builds the paths and bodies of the call requests and judges the answers, without sending
 * anything itself. Decoding and judging are separate: the decoders copy JSON strings into plain
 * records, and the check and decide functions then test ids, states, sizes and dates against what
 * was asked. What they refuse goes through invalid(), which throws. CallIdMap is the one state
 * kept between answers, and the decide functions record a call's pair in it before they look at
 * anything else. A feed event passes through feedStep, eventCallID and decideEvent, a snapshot
 * through decideSnapshotCall; both end in finishRinging when a call rings and its envelope has
 * been fetched.
 */
#include "calls/HTTPCallTransportWire_p.h"

#include "core/Base64Url.h"
#include "core/IsoDate.h"
#include "core/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <utility>

namespace callwire {

namespace {

// Ringing time assumed for a call that gives its creation time but no deadline.
constexpr qint64 kCreatedRingingSeconds = 60;

// Copies nothing: the view points at the text passed in, which is a literal at each use here.
QLatin1StringView key(const char* text) {
    return QLatin1StringView(text);
}

// Compared as text: a known id only matches its lower-case canonical form.
bool sameID(QStringView text, const QUuid& known) {
    return text == canonicalUuid(known);
}

// For a date that is present: unreadable text fails the answer. Whether a date may be missing is
// for the caller to decide.
QDateTime requiredDate(const QString& text) {
    std::optional<QDateTime> date = parseDate(text);
    if (!date) {
        invalid();
    }
    return *date;
}

} // namespace

// Must not return: the checks below dereference their optionals right after calling it.
void invalid() {
    throw CallTransportFailure::invalidResponse();
}

// For call ids, which become keys of the id map and parts of paths; an upper-case spelling is
// refused.
std::optional<QUuid> strictUuid(QStringView text) {
    return parseUuid(text, UuidCase::LowerOnly);
}

// For user and device ids taken out of an answer, where either case is accepted.
std::optional<QUuid> plainUuid(QStringView text) {
    return parseUuid(text, UuidCase::AnyCase);
}

std::optional<QDateTime> parseDate(QStringView text) {
    return parseInternetDateTime(text);
}

std::optional<QByteArray> decodeBytes(QStringView text) {
    // Empty text counts as missing, not as zero bytes.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return base64UrlDecode(text);
}

// --- wire types ----------------------------------------------------------------------------------

CallWire CallWire::read(const wire::ObjectReader& object) {
    // Read in this order, so the first missing field is always the same one.
    static constexpr std::pair<const char*, QString CallWire::*> kRequired[] = {
        {"id", &CallWire::callID},
        {"client_call_id", &CallWire::clientCallID},
        {"caller_user_id", &CallWire::callerUserID},
        {"callee_user_id", &CallWire::calleeUserID},
        {"media_kind", &CallWire::mediaKind},
        {"state", &CallWire::state},
        {"caller_device_id", &CallWire::callerDeviceID},
    };
    // Absence is no error at this stage; the functions that need one of these fields ask for it
    // themselves.
    static constexpr std::pair<const char*, std::optional<QString> CallWire::*> kOptional[] = {
        {"accepted_by_device_id", &CallWire::acceptedByDeviceID},
        {"created_at", &CallWire::createdAt},
        {"ringing_expires_at", &CallWire::ringingExpiresAt},
        {"expires_at", &CallWire::expiresAt},
        {"accepted_at", &CallWire::acceptedAt},
    };
    CallWire call;
    // Each row pairs a JSON name with the member that takes its value, so a new field needs a
    // member and a row in the right table, and this loop stays as it is.
    for (const auto& [name, field] : kRequired) {
        call.*field = object.string(key(name));
    }
    for (const auto& [name, field] : kOptional) {
        call.*field = object.optionalString(key(name));
    }
    return call;
}

// The first field present wins, not the earliest time, and if it cannot be read the answer fails
// instead of falling back to the next. With only created_at 12:00:00 the deadline is 12:01:00;
// with none of the three there is no deadline, and the caller decides what that means.
std::optional<QDateTime> CallWire::ringingDeadline() const {
    if (ringingExpiresAt) {
        return requiredDate(*ringingExpiresAt);
    }
    if (expiresAt) {
        return requiredDate(*expiresAt);
    }
    if (createdAt) {
        return requiredDate(*createdAt).addSecs(kCreatedRingingSeconds);
    }
    return std::nullopt;
}

// True for the three states in which a call is over. An unknown state counts as not settled.
bool CallWire::isSettled() const {
    return state == u"declined" || state == u"ended" || state == u"expired";
}

CallWire decodeCall(const QByteArray& body) {
    return CallWire::read(wire::rootObject(body));
}

QList<CallWire> decodeCallList(const QByteArray& body) {
    const wire::ObjectReader root = wire::rootObject(body);
    const std::vector<CallWire> calls = root.objects(key("calls"), CallWire::read);
    return QList<CallWire>(calls.begin(), calls.end());
}

QString decodeEventPointer(const QByteArray& body) {
    // Only the id is taken from an event; the call itself is then fetched, so its state comes from
    // the call API.
    return wire::rootObject(body).string(key("call_id"));
}

JoinGrantWire JoinGrantWire::decode(const QByteArray& body) {
    const wire::ObjectReader root = wire::rootObject(body);
    // A braced list is evaluated from left to right, so here too the first missing field is always
    // the same one.
    return JoinGrantWire{root.string(key("provider")), root.string(key("endpoint")), root.string(key("room")),
                         root.string(key("token")), root.string(key("expires_at"))};
}

KeyEnvelopeWire KeyEnvelopeWire::decode(const QByteArray& body) {
    const wire::ObjectReader root = wire::rootObject(body);
    return KeyEnvelopeWire{root.string(key("call_id")), root.string(key("recipient_device_id")),
                           root.string(key("ciphertext"))};
}

// --- ids -----------------------------------------------------------------------------------------

QUuid CallIdMap::remember(const CallWire& call) {
    const std::optional<QUuid> server = strictUuid(call.callID);
    const std::optional<QUuid> client = strictUuid(call.clientCallID);
    if (!server || !client) {
        invalid();
    }
    // The pairing is one to one. With client A recorded for server 1, both A with 2 and B with 1
    // are refused, while A with 1 passes again and changes nothing. Both look-ups come before both
    // inserts, so a refused pair leaves the two maps as they were and still mirroring each other.
    const auto knownServer = m_serverByClient.constFind(*client);
    if (knownServer != m_serverByClient.constEnd() && *knownServer != *server) {
        invalid();
    }
    const auto knownClient = m_clientByServer.constFind(*server);
    if (knownClient != m_clientByServer.constEnd() && *knownClient != *client) {
        invalid();
    }
    m_serverByClient.insert(*client, *server);
    m_clientByServer.insert(*server, *client);
    return *client;
}

QUuid CallIdMap::serverCallID(const QUuid& clientCallID) const {
    // An id without a recorded pair comes back unchanged, so the request goes out under the client
    // id and the service decides. Use recordedServerCallID() to tell the two cases apart.
    return m_serverByClient.value(clientCallID, clientCallID);
}

namespace {
std::optional<QUuid> lookUp(const QHash<QUuid, QUuid>& map, const QUuid& id) {
    const auto found = map.constFind(id);
    if (found == map.constEnd()) {
        return std::nullopt;
    }
    return *found;
}
} // namespace

std::optional<QUuid> CallIdMap::recordedServerCallID(const QUuid& clientCallID) const {
    return lookUp(m_serverByClient, clientCallID);
}

std::optional<QUuid> CallIdMap::recordedClientCallID(const QUuid& serverCallID) const {
    return lookUp(m_clientByServer, serverCallID);
}

// --- requests ------------------------------------------------------------------------------------

QString callPath(const QUuid& serverCallID) {
    return QStringLiteral("/mobile/calls/") + canonicalUuid(serverCallID);
}

QString feedPath(const QUuid& deviceID, const std::optional<QString>& after) {
    QString path = QStringLiteral("/mobile/realtime/events?device_id=") + canonicalUuid(deviceID);
    // An empty cursor means the same as none, here and in feedStep. The cursor "42" adds
    // "&cursor=42"; "4x" is refused.
    if (after && !after->isEmpty()) {
        // Only digits go into the query, so it needs no escaping.
        if (!wire::parseUnsigned64(*after)) {
            invalid();
        }
        path += QStringLiteral("&cursor=") + *after;
    }
    return path;
}

QByteArray encodeStart(const OutgoingCallRequest& request) {
    QSet<QUuid> recipients;
    QJsonArray envelopes;
    for (const CallMediaKeyEnvelope& envelope : request.keyOffer.envelopes) {
        const qsizetype size = envelope.ciphertext.size();
        // One envelope of a wrong size, or a second one for the same device, refuses the whole
        // offer; nothing is skipped. checkEnvelope applies the same size limits to envelopes
        // received.
        if (size < kMinEnvelopeBytes || size > kMaxEnvelopeBytes ||
            recipients.contains(envelope.recipientDeviceID)) {
            invalid();
        }
        recipients.insert(envelope.recipientDeviceID);
        envelopes.append(QJsonObject{
            {QStringLiteral("recipient_device_id"), canonicalUuid(envelope.recipientDeviceID)},
            {QStringLiteral("ciphertext"), base64UrlEncode(envelope.ciphertext)},
        });
    }
    // QJsonObject keeps its keys sorted and the writer leaves "/" alone.
    const QJsonObject body{
        {QStringLiteral("client_call_id"), canonicalUuid(request.callID)},
        {QStringLiteral("callee_user_id"), canonicalUuid(request.peerID)},
        {QStringLiteral("media_kind"), CallState::rawValue(request.media)},
        {QStringLiteral("sender_device_id"), canonicalUuid(request.keyOffer.senderDeviceID)},
        {QStringLiteral("key_envelopes"), envelopes},
    };
    // Compact output has no spaces or line breaks. Because of the sorting the body begins with
    // callee_user_id, although client_call_id is listed first above.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray encodeDevice(const QUuid& deviceID) {
    const QJsonObject body{{QStringLiteral("device_id"), canonicalUuid(deviceID)}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// --- answers -------------------------------------------------------------------------------------

void checkStarted(const CallWire& call, const OutgoingCallRequest& request) {
    // The answer must repeat what was sent, apart from the envelopes, which CallWire does not
    // hold. It must also still be ringing: an answer that shows the call already accepted or over
    // is refused.
    if (!sameID(call.clientCallID, request.callID) || !sameID(call.calleeUserID, request.peerID) ||
        !sameID(call.callerDeviceID, request.keyOffer.senderDeviceID) ||
        call.mediaKind != CallState::rawValue(request.media) || call.state != u"ringing") {
        invalid();
    }
}

AcceptedCallInfo acceptedInfo(CallIdMap& ids, const CallWire& call, const QUuid& serverCallID,
                              const QUuid& reportedCallID) {
    if (!sameID(call.callID, serverCallID) || call.state != u"accepted") {
        invalid();
    }
    // The server id alone does not prove that this is the call the caller asked about, so the
    // client id must agree too. A pair not seen before is recorded on the way.
    if (ids.remember(call) != reportedCallID) {
        invalid();
    }
    const std::optional<QUuid> callerDevice = plainUuid(call.callerDeviceID);
    const std::optional<QUuid> acceptedDevice =
        call.acceptedByDeviceID ? plainUuid(*call.acceptedByDeviceID) : std::nullopt;
    const std::optional<QDateTime> acceptedAt = call.acceptedAt ? parseDate(*call.acceptedAt) : std::nullopt;
    // CallWire may lack the accepting device and the time, but an accepted call without them is
    // refused, as is one where either cannot be read.
    if (!callerDevice || !acceptedDevice || !acceptedAt) {
        invalid();
    }
    return AcceptedCallInfo{reportedCallID, *callerDevice, *acceptedDevice, *acceptedAt};
}

void checkTransition(CallIdMap& ids, const CallWire& call, const QUuid& clientCallID, QStringView state) {
    // Learns the pair if it is new, then demands the exact state: after a decline only "declined"
    // passes, and "ended" is refused although the call is over.
    if (ids.remember(call) != clientCallID || call.state != state) {
        invalid();
    }
}

CallJoinCredentials checkJoinGrant(const JoinGrantWire& grant, const QUrl& mediaServerURL,
                                   const QDateTime& now, const QUuid& localDeviceID,
                                   const QUuid& remoteDeviceID, const QDateTime& startedAt) {
    if (grant.provider != u"livekit" || grant.endpoint != mediaServerURL.toString()) {
        invalid();
    }
    const QUrl endpoint(grant.endpoint, QUrl::StrictMode);
    // The text already equals the configured URL, so these tests bind the configuration as well: a
    // media server URL with a port, a query, user info or a path other than "/" would refuse every
    // grant. Port -1 means that none is written, so even an explicit 443 fails.
    if (!endpoint.isValid() || endpoint.scheme() != u"wss" || endpoint.host() != mediaServerURL.host() ||
        endpoint.port() != -1 || endpoint.path() != u"/" || endpoint.hasQuery() || endpoint.hasFragment() ||
        !endpoint.userName().isEmpty() || !endpoint.password().isEmpty()) {
        invalid();
    }
    if (grant.room.isEmpty() || grant.token.isEmpty()) {
        invalid();
    }
    const std::optional<QDateTime> expiresAt = parseDate(grant.expiresAt);
    // The moment of expiry already counts as expired: at 12:00:00 a grant until 12:00:00 is
    // refused and one until 12:00:01 passes.
    if (!expiresAt || *expiresAt <= now) {
        invalid();
    }
    return CallJoinCredentials{endpoint,       grant.token, grant.room, localDeviceID,
                               remoteDeviceID, startedAt,   *expiresAt};
}

IncomingCallKeyEnvelope checkEnvelope(const KeyEnvelopeWire& envelope, const QUuid& serverCallID,
                                      const QUuid& deviceID, QStringView callerDeviceID) {
    if (!sameID(envelope.callID, serverCallID) || !sameID(envelope.recipientDeviceID, deviceID)) {
        invalid();
    }
    const std::optional<QUuid> sender = plainUuid(callerDeviceID);
    const std::optional<QByteArray> ciphertext = decodeBytes(envelope.ciphertext);
    // The limits apply to the decoded bytes, not to the longer base64 text, and both ends are
    // allowed.
    if (!sender || !ciphertext || ciphertext->size() < kMinEnvelopeBytes ||
        ciphertext->size() > kMaxEnvelopeBytes) {
        invalid();
    }
    return IncomingCallKeyEnvelope{*sender, deviceID, *ciphertext};
}

// --- the feed ------------------------------------------------------------------------------------

FeedStep feedStep(const CallServerSentEvent& event, const std::optional<QString>& after) {
    const QString eventID = event.id();
    const std::optional<std::uint64_t> id = wire::parseUnsigned64(eventID);
    // The id becomes the next cursor, so an event without a numeric one is refused whatever its
    // name.
    if (!id) {
        invalid();
    }
    if (after && !after->isEmpty()) {
        // Ids must grow strictly, or the caller could be sent back over positions it has handled.
        // After "41", 42 passes while 41 and 40 are refused. Numbers are compared, not text, since
        // "10" would sort before "9".
        const std::optional<std::uint64_t> floor = wire::parseUnsigned64(*after);
        if (!floor || *id <= *floor) {
            invalid();
        }
    }
    // An event with an unknown name stays at Nothing but still carries its cursor, so the caller
    // moves past it instead of meeting it again.
    FeedStep step{FeedStep::Kind::Nothing, *id, eventID};
    const QString name = event.event();
    if (name == u"realtime.reset") {
        step.kind = FeedStep::Kind::Snapshot;
    } else if (name == u"call.ringing" || name == u"call.accepted" || name == u"call.declined" ||
               name == u"call.ended" || name == u"call.expired") {
        step.kind = FeedStep::Kind::Call;
    }
    return step;
}

QUuid eventCallID(QByteArrayView payload) {
    // Read in place: the reader and the document it parses last only as long as this call.
    const QByteArray body = QByteArray::fromRawData(payload.data(), payload.size());
    // The temporary string lives until the end of this statement, so the view passed on stays
    // valid while it is parsed.
    const std::optional<QUuid> id = strictUuid(decodeEventPointer(body));
    if (!id) {
        invalid();
    }
    return *id;
}

// `name` is what the event announced and `call` is how the call stood when read afterwards, so the
// call may be further along than the event. Declined, ended and expired follow the name alone.
CallDecision decideEvent(QStringView name, CallIdMap& ids, const CallWire& call, const QUuid& serverCallID,
                         const CallLocalIdentity& identity) {
    // Every call read is recorded first, even one that yields no event.
    const QUuid clientCallID = ids.remember(call);
    if (name == u"call.ringing") {
        if (!sameID(call.calleeUserID, identity.userID)) {
            return std::monostate{}; // rings for someone else: a call this user placed, say
        }
        // No request is made here: the caller fetches the envelope and passes it to finishRinging,
        // or reports nothing if there is none.
        return NeedsEnvelope{serverCallID, clientCallID};
    }
    if (name == u"call.accepted") {
        // A late reader would otherwise fail on this position for ever: the call is over by now, and
        // the page that follows reports how it ended.
        if (call.isSettled()) {
            return std::monostate{};
        }
        // A call that still reads "ringing" fails in acceptedInfo, so the page fails and the
        // caller reads the same position again.
        return CallTransportEvent(
            CallTransportEvent::Accepted{acceptedInfo(ids, call, serverCallID, clientCallID)});
    }
    if (name == u"call.declined") {
        return CallTransportEvent(CallTransportEvent::Declined{clientCallID});
    }
    if (name == u"call.ended") {
        return CallTransportEvent(CallTransportEvent::Ended{clientCallID});
    }
    if (name == u"call.expired") {
        return CallTransportEvent(CallTransportEvent::Expired{clientCallID});
    }
    // feedStep marks only the five names above as calls, so the feed does not get here.
    return std::monostate{};
}

// For a feed event this is the first test of media kind and deadline, and a bad one fails the
// page; a snapshot has already skipped such calls. Whether the deadline has passed is not judged
// here, as the invite carries it along.
CallTransportEvent finishRinging(const CallWire& call, const QUuid& clientCallID,
                                 IncomingCallKeyEnvelope envelope) {
    const std::optional<CallState::Media> media = CallState::mediaFromRawValue(call.mediaKind);
    if (!media) {
        invalid();
    }
    const std::optional<QDateTime> deadline = call.ringingDeadline();
    if (!deadline) {
        invalid();
    }
    const std::optional<QUuid> caller = plainUuid(call.callerUserID);
    if (!caller) {
        invalid();
    }
    return CallTransportEvent::Incoming{
        IncomingCallInvite{clientCallID, *caller, call.callerUserID, *media, std::move(envelope), *deadline}};
}

CallDecision decideSnapshotCall(CallIdMap& ids, const CallWire& call, const CallLocalIdentity& identity,
                                const QDateTime& now) {
    const QUuid clientCallID = ids.remember(call);
    const QUuid serverCallID = *strictUuid(call.callID); // remember() has read it strictly
    if (call.state == u"ringing" && sameID(call.calleeUserID, identity.userID)) {
        // A snapshot skips what it cannot ring for, rather than failing every poll on it.
        if (!CallState::mediaFromRawValue(call.mediaKind)) {
            return std::monostate{};
        }
        const std::optional<QDateTime> deadline = call.ringingDeadline();
        // A deadline equal to `now` is over. A call with only created_at 11:59:00 has the deadline
        // 12:00:00, so at 12:00:00 it no longer rings.
        if (!deadline || *deadline <= now) {
            return std::monostate{};
        }
        return NeedsEnvelope{serverCallID, clientCallID};
    }
    // Nothing here remembers earlier snapshots: a call that is accepted or over is reported again
    // each time it is listed, so the receiver must expect repeats.
    if (call.state == u"accepted") {
        return CallTransportEvent(
            CallTransportEvent::Accepted{acceptedInfo(ids, call, serverCallID, clientCallID)});
    }
    if (call.state == u"declined") {
        return CallTransportEvent(CallTransportEvent::Declined{clientCallID});
    }
    if (call.state == u"ended") {
        return CallTransportEvent(CallTransportEvent::Ended{clientCallID});
    }
    if (call.state == u"expired") {
        return CallTransportEvent(CallTransportEvent::Expired{clientCallID});
    }
    // Reached by a call ringing for another user and by a state not known here; the pair is
    // recorded all the same.
    return std::monostate{};
}

} // namespace callwire
