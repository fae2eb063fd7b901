/*
 * Translates between the JSON of the chat service and plain structs. Each decode() opens the body
 * with wire::rootObject() and reads it key by key, lists through a function called for each
 * element; a failed read throws, so no half-filled record gets out. The encoders build a
 * QJsonObject and write it with compact(), with ids in their canonical form and keys and
 * signatures as base64url. A device body takes two steps: deviceBody() makes the object, then
 * bootstrapBody() or registrationBody() wraps it and produces the bytes. The meaning of decoded
 * values is not checked here.
 */
#include "chat/store/ChatServiceRecords.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

namespace ChatRecords {

namespace {

using namespace Qt::StringLiterals;

// QJsonObject keeps its keys sorted and the compact writer leaves "/" alone, which is exactly the
// form of the typed bodies.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// QJsonValue takes signed 64-bit integers but no unsigned ones. Values up to 9223372036854775807
// keep their number, and callers must stay within that range.
qint64 wideInteger(std::uint64_t value) {
    return static_cast<qint64>(value);
}

} // namespace

PublicDeviceResponse PublicDeviceResponse::fromJson(const wire::ObjectReader& reader) {
    PublicDeviceResponse device;
    device.deviceID = reader.string("device_id"_L1);
    device.protocolVersion = reader.integer("protocol_version"_L1);
    device.identityPublicKey = reader.string("identity_public_key"_L1);
    device.signedPrekeyID = reader.integer("signed_prekey_id"_L1);
    device.signedPrekey = reader.string("signed_prekey"_L1);
    device.signedPrekeySignature = reader.string("signed_prekey_signature"_L1);
    device.bundleSignature = reader.string("bundle_signature"_L1);
    // An absent key stays nullopt, which keeps it apart from an empty string the service did send.
    device.parentDeviceID = reader.optionalString("parent_device_id"_L1);
    device.authorizationSignature = reader.optionalString("authorization_signature"_L1);
    device.registryVersion = reader.integer("registry_version"_L1);
    device.revoked = reader.boolean("revoked"_L1);
    // The revocation keys are read independently of `revoked`: a device with revoked true and no
    // revoked_by_device_id still decodes, so whoever uses the record must check that they fit
    // together.
    device.revokedByDeviceID = reader.optionalString("revoked_by_device_id"_L1);
    device.revocationSignature = reader.optionalString("revocation_signature"_L1);
    device.revocationRegistryVersion = reader.optionalInteger("revocation_registry_version"_L1);
    return device;
}

BundleResponse BundleResponse::decode(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    BundleResponse bundle;
    bundle.userID = reader.string("user_id"_L1);
    bundle.identityEpoch = reader.integer("identity_epoch"_L1);
    bundle.rootPublicKey = reader.string("root_public_key"_L1);
    bundle.registryVersion = reader.integer("registry_version"_L1);
    // One device that fails to decode fails the whole bundle, so a registry is never passed on
    // with a device silently left out.
    bundle.devices = reader.objects("devices"_L1, &PublicDeviceResponse::fromJson);
    return bundle;
}

Mutation Mutation::decode(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    // Read as unsigned, while BundleResponse reads the key of the same name as a signed integer;
    // comparing the two needs a conversion.
    return Mutation{reader.unsigned64("registry_version"_L1)};
}

ConversationPage ConversationPage::decode(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    ConversationPage page;
    page.conversations = reader.objects("conversations"_L1, [](const wire::ObjectReader& item) {
        return Summary{item.string("peer_id"_L1), item.integer("last_message_sequence"_L1)};
    });
    // The cursor and has_more are not checked against each other: a page with has_more true and no
    // cursor decodes, and the code that asks for the next page has to handle it.
    page.nextCursor = reader.optionalInteger("next_cursor"_L1);
    page.hasMore = reader.boolean("has_more"_L1);
    return page;
}

MessagePage MessagePage::decode(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    MessagePage page;
    page.messages = reader.objects("messages"_L1, [](const wire::ObjectReader& item) {
        Envelope envelope;
        envelope.sequence = item.integer("sequence"_L1);
        envelope.clientMessageID = item.string("client_message_id"_L1);
        envelope.senderUserID = item.string("sender_user_id"_L1);
        envelope.senderDeviceID = item.string("sender_device_id"_L1);
        envelope.ciphertext = item.string("ciphertext"_L1);
        // The only optional key of an envelope: without it the message still decodes, while a
        // missing sequence or ciphertext fails the whole page.
        envelope.safety = item.optionalBoolean("safety"_L1);
        return envelope;
    });
    page.nextCursor = reader.optionalInteger("next_cursor"_L1);
    page.hasMore = reader.boolean("has_more"_L1);
    return page;
}

QByteArray SendRequest::encoded() const {
    // Arrays keep the order of the caller's lists, unlike object keys, and an empty list is
    // written as [] with its key still present.
    QJsonArray envelopeArray;
    for (const EnvelopeUpload& envelope : envelopes) {
        envelopeArray.append(QJsonObject{
            {u"recipient_device_id"_s, ChatE2EE::canonicalUUID(envelope.recipientDeviceID)},
            {u"ciphertext"_s, envelope.ciphertext},
        });
    }
    QJsonArray blobArray;
    for (const QUuid& blobID : blobIDs) {
        blobArray.append(ChatE2EE::canonicalUUID(blobID));
    }
    // The order of the lines here does not affect the bytes: blob_ids stands last but is written
    // first, then client_message_id, then envelopes. The 32-bit protocol version always fits
    // qint64.
    return compact(QJsonObject{
        {u"recipient_user_id"_s, ChatE2EE::canonicalUUID(recipientUserID)},
        {u"client_message_id"_s, ChatE2EE::canonicalUUID(clientMessageID)},
        {u"sender_device_id"_s, ChatE2EE::canonicalUUID(senderDeviceID)},
        {u"sender_registry_version"_s, wideInteger(senderRegistryVersion)},
        {u"recipient_registry_version"_s, wideInteger(recipientRegistryVersion)},
        {u"protocol_version"_s, qint64(protocolVersion)},
        {u"envelopes"_s, envelopeArray},
        {u"safety"_s, safety},
        {u"blob_ids"_s, blobArray},
    });
}

SendReceipt SendReceipt::decode(const QByteArray& body) {
    // An answer without a sequence throws, so the default 0 is never taken for a real receipt.
    return SendReceipt{wire::rootObject(body).integer("sequence"_L1)};
}

QByteArray MediaStartRequest::encoded() const {
    // The digest goes in as the text the caller set, and the sizes and the chunk count are not
    // compared with each other, so the caller must fill them in consistently.
    return compact(QJsonObject{
        {u"client_upload_id"_s, ChatE2EE::canonicalUUID(clientUploadID)},
        {u"encrypted_size"_s, encryptedSize},
        {u"encrypted_sha256"_s, encryptedSHA256},
        {u"encrypted_chunk_size"_s, encryptedChunkSize},
        {u"chunk_count"_s, chunkCount},
    });
}

MediaStartResponse MediaStartResponse::decode(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    // The state stays plain text and an unknown one is accepted here, so the caller decides which
    // values it can go on with.
    return MediaStartResponse{reader.string("blob_id"_L1), reader.string("state"_L1)};
}

QString truncatedDeviceLabel(const QString& label) {
    // Counts grapheme clusters, while position() is an offset in UTF-16 units, so the cut never
    // splits a character. Eighty letters "e", each followed by a combining accent, count as 80 and
    // keep all 160 units.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        // With 81 plain letters the 80th boundary is at 80 and the last letter goes; with exactly
        // 80 it is the end of the text, so nothing is lost. A shorter or empty label runs out of
        // boundaries first and is returned whole.
        if (++count == kMaximumDeviceLabelLength) {
            return label.left(graphemes.position());
        }
    }
    return label;
}

// The label is cut here, so callers can pass it at full length.
QJsonObject deviceBody(const ChatE2EE::DeviceBundle& bundle, const QString& label) {
    return QJsonObject{
        {u"device_id"_s, ChatE2EE::canonicalUUID(bundle.deviceID())},
        {u"protocol_version"_s, qint64(bundle.protocolVersion())},
        {u"identity_public_key"_s, ChatE2EE::base64URLEncodedString(bundle.identityPublicKey())},
        {u"signed_prekey_id"_s, qint64(bundle.signedPrekeyID())},
        {u"signed_prekey"_s, ChatE2EE::base64URLEncodedString(bundle.signedPrekey())},
        {u"signed_prekey_signature"_s, ChatE2EE::base64URLEncodedString(bundle.signedPrekeySignature())},
        {u"bundle_signature"_s, ChatE2EE::base64URLEncodedString(bundle.bundleSignature())},
        {u"label"_s, truncatedDeviceLabel(label)},
    };
}

QByteArray bootstrapBody(const QJsonObject& device) {
    return compact(QJsonObject{{u"device"_s, device}});
}

QByteArray registrationBody(std::uint64_t identityEpoch, std::uint64_t expectedRegistryVersion,
                            const QUuid& parentDeviceID, const QByteArray& authorizationSignature,
                            const QJsonObject& device) {
    // The epoch, the parent and its authorization stand beside the device object because
    // deviceBody() leaves them out. The nested object is written with sorted keys too, so `device`
    // can be passed on just as deviceBody() built it.
    return compact(QJsonObject{
        {u"identity_epoch"_s, wideInteger(identityEpoch)},
        {u"expected_registry_version"_s, wideInteger(expectedRegistryVersion)},
        {u"parent_device_id"_s, ChatE2EE::canonicalUUID(parentDeviceID)},
        {u"authorization_signature"_s, ChatE2EE::base64URLEncodedString(authorizationSignature)},
        {u"device"_s, device},
    });
}

QByteArray consumeBody(const QUuid& deviceID) {
    return compact(QJsonObject{{u"device_id"_s, ChatE2EE::canonicalUUID(deviceID)}});
}

} // namespace ChatRecords
