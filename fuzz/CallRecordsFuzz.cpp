/*
 * Runs one reader per input over decoded bytes and traps when a result breaks a rule the reader
 * should have enforced. The readers run inside one outer guard, so a body that fails to decode
 * simply ends the input, while inner guards let the remaining checks go on after one refuses. Ids,
 * clock and server address are constants and the id maps are local to a reader, so no input
 * depends on an earlier one.
 */
#include "calls/HTTPCallTransportWire_p.h"

#include "core/Errors.h"
#include "core/Uuid.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

// The call transport's reading of outside bytes: a call, a call list, an event pointer, a join
// grant, a key envelope and the feed positions, with every check made on them. The first byte picks
// the reader, the rest is the answer. Anything may fail with the JSON reader's error or the
// transport's invalid answer; nothing may crash, throw anything else or break the id maps.

namespace {

// A fixed clock instead of the current time, so that a saved input takes the same path on every
// run.
const QDateTime kNow(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
const QUuid kMe(QStringLiteral("a0000000-0000-4000-8000-000000000001"));
const QUuid kMyDevice(QStringLiteral("a0000000-0000-4000-8000-0000000000d1"));
const QUuid kPeer(QStringLiteral("b0000000-0000-4000-8000-000000000002"));
const QUuid kPeerDevice(QStringLiteral("b0000000-0000-4000-8000-0000000000d2"));
const QUuid kServerCall(QStringLiteral("c0000000-0000-4000-8000-000000000001"));
const QUuid kClientCall(QStringLiteral("e0000000-0000-4000-8000-000000000001"));
const QUrl kMediaServer(QStringLiteral("wss://media.velarin.invalid/"));
const CallLocalIdentity kIdentity{kMe, kMyDevice};

// A trap is no exception, so guarded cannot swallow it, and unlike assert it stays active in
// release builds.
void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A pair just recorded reads back both ways.
void requirePaired(const callwire::CallIdMap& ids, const QUuid& client) {
    const std::optional<QUuid> server = ids.recordedServerCallID(client);
    require(server.has_value() && ids.recordedClientCallID(*server) == client);
}

// Nothing here comes from the input, so what finishRinging does with it varies only with the call
// and its client id.
IncomingCallKeyEnvelope someEnvelope() {
    return IncomingCallKeyEnvelope{kPeerDevice, kMyDevice, QByteArray(32, 'e')};
}

// Swallows just the two permitted failures; any other exception leaves the fuzz entry point and
// counts as a crash. The rest of the read callback is skipped after a throw, so checks that should
// run independently need a guard each.
template <class Read>
void guarded(Read read) {
    try {
        read();
    } catch (const DecodingError&) {
    } catch (const CallTransportFailure&) {
    }
}

// The decode has no guard of its own: without a call there is nothing to check, and the failure
// goes to the outer guard.
void readCall(const QByteArray& body) {
    const callwire::CallWire call = callwire::decodeCall(body);
    callwire::CallIdMap ids;
    guarded([&] {
        const QUuid client = ids.remember(call);
        requirePaired(ids, client);
        // Remembering the same call again changes nothing.
        require(ids.remember(call) == client && ids.size() == 1);
    });
    guarded([&] { (void)call.ringingDeadline(); });
    // Here and below each check gets a new map, because the pair recorded by remember above could
    // otherwise change the answer.
    guarded([&] {
        callwire::CallIdMap fresh;
        (void)callwire::acceptedInfo(fresh, call, kServerCall, kClientCall);
    });
    guarded([&] {
        const OutgoingCallRequest request{kClientCall, kPeer, CallState::Media::Audio, {kMyDevice, 1, 1, {}}};
        callwire::checkStarted(call, request);
    });
    // The body carries no event name, so the same call is tried under each of the five, including
    // names that don't fit its contents.
    for (const char* name :
         {"call.ringing", "call.accepted", "call.declined", "call.ended", "call.expired"}) {
        guarded([&] {
            callwire::CallIdMap fresh;
            const callwire::CallDecision decision =
                callwire::decideEvent(QString::fromLatin1(name), fresh, call, kServerCall, kIdentity);
            if (const auto* ringing = std::get_if<callwire::NeedsEnvelope>(&decision)) {
                (void)callwire::finishRinging(call, ringing->clientCallID, someEnvelope());
            }
        });
    }
    guarded([&] {
        callwire::CallIdMap fresh;
        callwire::checkTransition(fresh, call, kClientCall, u"ended");
    });
}

// All calls of the list share one map, so a later call can repeat or contradict ids recorded by an
// earlier one.
void readList(const QByteArray& body) {
    const QList<callwire::CallWire> calls = callwire::decodeCallList(body);
    callwire::CallIdMap ids;
    for (const callwire::CallWire& call : calls) {
        // Taken anew for each call: with 3 pairs before a refused call, 3 or 4 may remain
        // afterwards, but not 5.
        const qsizetype before = ids.size();
        try {
            const callwire::CallDecision decision = callwire::decideSnapshotCall(ids, call, kIdentity, kNow);
            if (const auto* ringing = std::get_if<callwire::NeedsEnvelope>(&decision)) {
                // The pair must already be in the map when the decision asks for an envelope,
                // before finishRinging runs.
                requirePaired(ids, ringing->clientCallID);
                // Has its own guard so that a refusal here neither reaches the size check below
                // nor ends the loop over the remaining calls.
                guarded([&] { (void)callwire::finishRinging(call, ringing->clientCallID, someEnvelope()); });
            }
        } catch (const CallTransportFailure&) {
            // A refused call records at most its own pair.
            require(ids.size() <= before + 1);
        }
    }
}

// Two readings of one pointer must agree: the text from decodeEventPointer has to equal the
// canonical spelling of the parsed id. A body whose id is spelled otherwise must therefore be
// refused with an exception, not normalised silently.
void readPointer(const QByteArray& body) {
    const QUuid id = callwire::eventCallID(body);
    require(canonicalUuid(id) == callwire::decodeEventPointer(body));
}

void readGrant(const QByteArray& body) {
    const CallJoinCredentials credentials = callwire::checkJoinGrant(
        callwire::JoinGrantWire::decode(body), kMediaServer, kNow, kMyDevice, kPeerDevice, kNow);
    // Credentials that come back must be usable at kNow; an expiry exactly equal to kNow is
    // already too late.
    require(credentials.serverURL == kMediaServer && credentials.expiresAt > kNow &&
            !credentials.roomName.isEmpty() && !credentials.participantToken.isEmpty());
}

void readEnvelope(const QByteArray& body) {
    const IncomingCallKeyEnvelope envelope = callwire::checkEnvelope(
        callwire::KeyEnvelopeWire::decode(body), kServerCall, kMyDevice, canonicalUuid(kPeerDevice));
    // Both bounds are inclusive, and they apply to the decoded ciphertext bytes.
    require(envelope.ciphertext.size() >= callwire::kMinEnvelopeBytes &&
            envelope.ciphertext.size() <= callwire::kMaxEnvelopeBytes);
}

// "id\nname\nafter": an event under a cursor.
void readPosition(const QByteArray& body) {
    // split gives at least one part, and value returns an empty array past the end, so short
    // bodies still produce an id and a name, possibly empty.
    const QList<QByteArray> parts = body.split('\n');
    const QString eventID = QString::fromUtf8(parts.value(0));
    // Absent and empty cursors stay distinct: "7\nx" gives none, "7\nx\n" gives an empty one.
    // Parts after the third are ignored.
    const std::optional<QString> after =
        parts.size() > 2 ? std::optional<QString>(QString::fromUtf8(parts.value(2))) : std::nullopt;

    // Accepted exactly in the canonical decimal form.
    if (const std::optional<std::uint64_t> value = wire::parseUnsigned64(eventID)) {
        // If "007" were accepted as 7, it would print back as "7" and trap here.
        require(QString::number(*value) == eventID);
    }
    guarded([&] {
        const QString path = callwire::feedPath(kMyDevice, after);
        require(!after || after->isEmpty() || path.endsWith(QStringLiteral("&cursor=") + *after));
        const callwire::FeedStep step =
            callwire::feedStep(CallServerSentEvent{eventID, QString::fromUtf8(parts.value(1)), {}}, after);
        // The cursor to resume from is the event's own id, unchanged.
        require(step.cursor == eventID);
        // Ids must strictly rise: after cursor "7", event "8" may pass, but a second "7" must have
        // been refused. Reading the parsed cursor without a test relies on feedStep having thrown
        // for one that is no number.
        if (after && !after->isEmpty()) {
            require(step.id > *wire::parseUnsigned64(*after));
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A one-byte input gives an empty body, which the readers must cope with too.
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    guarded([&] {
        // The remainder gives every byte value a reader: 7 selects readList, and 5 falls to the
        // default.
        switch (data[0] % 6) {
        case 0:
            readCall(body);
            break;
        case 1:
            readList(body);
            break;
        case 2:
            readPointer(body);
            break;
        case 3:
            readGrant(body);
            break;
        case 4:
            readEnvelope(body);
            break;
        default:
            readPosition(body);
            break;
        }
    });
    return 0;
}
