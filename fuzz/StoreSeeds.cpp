/*
 * Builds the starting inputs for three fuzz targets from a few fixture devices and hands each to
 * the writer under a target and a seed name. The service_records seeds are a selector byte
 * followed by a JSON body, the bundle assembled from real device bundles and the others written
 * out as text. The trust_state and device_record seeds come from the program's own encoders, so
 * they follow its current stored form.
 */
#include "StoreSeeds.h"

#include "FuzzFixtures.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "chat/store/ChatKeychain.h"
#include "chat/store/ChatPersistedState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ChatE2EE::base64URLEncodedString;
using ChatE2EE::canonicalUUID;

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One registry entry as the service lists it.
QJsonObject entry(const ChatE2EE::DeviceBundle& b, qint64 version) {
    QJsonObject out{
        {QStringLiteral("device_id"), canonicalUUID(b.deviceID())},
        {QStringLiteral("protocol_version"), qint64(b.protocolVersion())},
        {QStringLiteral("identity_public_key"), base64URLEncodedString(b.identityPublicKey())},
        {QStringLiteral("signed_prekey_id"), qint64(b.signedPrekeyID())},
        {QStringLiteral("signed_prekey"), base64URLEncodedString(b.signedPrekey())},
        {QStringLiteral("signed_prekey_signature"), base64URLEncodedString(b.signedPrekeySignature())},
        {QStringLiteral("bundle_signature"), base64URLEncodedString(b.bundleSignature())},
        {QStringLiteral("registry_version"), version},
        {QStringLiteral("revoked"), false},
        {QStringLiteral("parent_device_id"), QJsonValue::Null},
    };
    // A device without a parent keeps the null set above and gets no authorization_signature. With
    // a parent, insert replaces the null, and the bundle must carry a signature because it is
    // dereferenced unchecked.
    if (b.parentDeviceID()) {
        out.insert(QStringLiteral("parent_device_id"), canonicalUUID(*b.parentDeviceID()));
        out.insert(QStringLiteral("authorization_signature"),
                   base64URLEncodedString(*b.authorizationSignature()));
    }
    return out;
}

// The service records target takes this first byte modulo 6 to choose a decoder, so 0 to 5 must
// stay in step with its switch: 4 reaches SendReceipt, 5 MediaStartResponse. The count and fill
// constructor yields one byte even when record is 0.
QByteArray picked(char record, const QByteArray& body) {
    return QByteArray(1, record) + body;
}

} // namespace

void writeStoreSeeds(const SeedWriter& write) {
    using namespace FuzzFixtures;
    // The three devices form a chain: d1 is the root, d1 authorizes d2, d2 authorizes d3, and d1
    // then revokes d3. That gives the bundle a root entry, an active child and a revoked
    // grandchild.
    const ChatE2EE::LocalDevice d1 = device(1, kAliceUser);
    const ChatE2EE::LocalDevice d2 = device(2, kAliceUser);
    const ChatE2EE::LocalDevice d3 = device(3, kAliceUser);
    // The 3 signed into the proof must equal the revocation_registry_version written below. The
    // bundle itself stands at 4, one past the last entry.
    const ChatE2EE::RevocationProof proof = d1.revoking(d3.deviceID(), 3);
    QJsonObject revoked = entry(d2.authorizing(d3), 3);
    revoked.insert(QStringLiteral("revoked"), true);
    revoked.insert(QStringLiteral("revoked_by_device_id"), canonicalUUID(d1.deviceID()));
    revoked.insert(QStringLiteral("revocation_signature"), base64URLEncodedString(proof.signature()));
    revoked.insert(QStringLiteral("revocation_registry_version"), 3);
    const QJsonObject bundle{
        {QStringLiteral("user_id"), canonicalUUID(kAliceUser)},
        {QStringLiteral("identity_epoch"), qint64(kEpoch)},
        {QStringLiteral("root_public_key"), base64URLEncodedString(d1.publicBundle().identityPublicKey())},
        {QStringLiteral("registry_version"), 4},
        {QStringLiteral("devices"),
         QJsonArray{entry(d1.publicBundle(), 1), entry(d1.authorizing(d2), 2), revoked}},
    };
    write(QStringLiteral("service_records"), QStringLiteral("bundle"), picked(0, compact(bundle)));
    write(QStringLiteral("service_records"), QStringLiteral("mutation"),
          picked(1, R"({"registry_version":4})"));
    write(QStringLiteral("service_records"), QStringLiteral("conversations"),
          picked(2, R"({"conversations":[{"peer_id":"99999999-2222-4333-8444-555555555555",)"
                    R"("last_message_sequence":42}],"next_cursor":42,"has_more":true})"));
    // The two messages differ on purpose in shape: safety is null in the first and true in the
    // second, which also carries an unknown key.
    write(QStringLiteral("service_records"), QStringLiteral("messages"),
          picked(3,
                 R"({"messages":[{"sequence":7,"client_message_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                 R"("sender_user_id":"99999999-2222-4333-8444-555555555555",)"
                 R"("sender_device_id":"00000002-0000-4000-8000-000000000002","ciphertext":"AQID",)"
                 R"("safety":null},{"sequence":8,"client_message_id":"1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                 R"("sender_user_id":"11111111-2222-4333-8444-555555555555",)"
                 R"("sender_device_id":"00000001-0000-4000-8000-000000000001","ciphertext":"BAUG",)"
                 R"("safety":true,"extra":[1]}],"has_more":false})"));
    // This is 2^53 + 1, the first whole number a double cannot hold; a reader going through double
    // would get 9007199254740992. Writing the body as text keeps the digits exact.
    write(QStringLiteral("service_records"), QStringLiteral("receipt"),
          picked(4, R"({"sequence":9007199254740993})"));
    write(QStringLiteral("service_records"), QStringLiteral("upload"),
          picked(5, R"({"blob_id":"5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","state":"uploading"})"));

    PersistedState state;
    const QString peer = canonicalUUID(kBobUser);
    state.pins.insert(peer, PinRecord{1, base64URLEncodedString(d1.publicBundle().identityPublicKey())});
    // Version 4 and d3 agree with the bundle above, which stands at 4 and lists d3 as revoked.
    state.checkpoints.insert(peer, CheckpointRecord{4, {canonicalUUID(d3.deviceID())}});
    state.cursors.insert(peer, 42);
    // A negative number here, beside the positive cursor, covers signed values.
    state.readSequences.insert(peer, -1);
    state.seenMessageIDs.insert(canonicalUUID(kMessageID));
    state.seenEnvelopeHashes.insert(canonicalUUID(kMessageID),
                                    QStringLiteral("LPJNul-wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ"));
    // The half second keeps a fractional number among the whole ones.
    state.seenCallEnvelopes.insert(QStringLiteral("call"),
                                   CallReplayRecord{QStringLiteral("AQID"), 1718094600.5});
    state.callEventCursor = 17;
    state.messageReactions.insert(canonicalUUID(kMessageID), QStringLiteral("👍"));
    state.pinnedMessageIDs.insert(canonicalUUID(kMessageID));
    // The text mixes a leading U+FEFF, Cyrillic letters, a slash and quotes. JSON requires the
    // quotes to be escaped but leaves the slash optional, so the string exercises the escaping
    // rules.
    const ChatE2EE::MessagePlaintext kept(kMessageID, QStringLiteral("2024-06-11T08:30:00.123Z"),
                                          QString(QChar(0xFEFF)) + QStringLiteral("раз/\"два\""),
                                          std::nullopt, {}, true);
    state.safetyPlaintexts.insert(QStringLiteral("42"),
                                  PersistedSafetyMessage{kBobUser, 42, false, kept, false});
    // The filled state and a default one mark the two ends: entries in the containers set above,
    // and none.
    write(QStringLiteral("trust_state"), QStringLiteral("full"), state.encoded());
    write(QStringLiteral("trust_state"), QStringLiteral("empty"), PersistedState().encoded());

    write(QStringLiteral("device_record"), QStringLiteral("device"), ChatKeychain::encodeDevice(d1));
    // The pending form passes two more values to the same encoder, d1's identity key and a request
    // string, so both shapes of a device item are seeded.
    write(QStringLiteral("device_record"), QStringLiteral("pending"),
          ChatKeychain::encodeDevice(d2, base64URLEncodedString(d1.publicBundle().identityPublicKey()),
                                     QStringLiteral("velarin-pair:request")));
}
