/*
 * Turns a device's key bundle into a prefixed text code and back, for both halves of pairing.
 * request() and approval() fill a plain record through deviceFromBundle(), and encode() writes it
 * as canonical JSON behind a prefix. Reading runs the other way: decodeRequest() and
 * decodeApproval() check prefix and length, decode the body, parse it strictly and test the
 * version last. The records still hold text at that point; bundle() turns their device part into
 * binary keys and signatures. verificationCode() and fingerprint() hash the code itself, so they
 * depend on its exact characters.
 */
#include "chat/e2ee/ChatPairing.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatLabels.h"
#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <vector>

namespace ChatPairing {

using ChatE2EE::JsonMember;
using ChatE2EE::JsonObjectReader;
using ChatE2EE::JsonValue;

namespace {

// Written by both builders and demanded by decode(), so raising it makes the readers refuse codes
// that carry version 1.
constexpr std::uint32_t kRecordVersion = 1;
constexpr std::uint64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxUInt64 = std::numeric_limits<std::uint64_t>::max();

// Whether the text has at most `limit` user-perceived characters (grapheme clusters). Only a
// growing prefix is analysed, so an oversized paste is refused after a look at its start: a
// boundary before position n depends only on the characters before n.
bool fitsLength(const QString& text, qsizetype limit) {
    // A grapheme holds at least one UTF-16 unit, so a short text needs no closer look.
    if (text.size() <= limit) {
        return true;
    }
    // The limit must be positive, because the window grows by doubling. With a limit of 16384 and
    // a text of 40000 units, the first pass looks at 32768 units and the second at all 40000.
    // Plain ASCII is refused in the first pass, at boundary 16385.
    for (qsizetype window = 2 * limit;; window *= 2) {
        const qsizetype n = std::min(window, text.size());
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), n);
        qsizetype count = 0;
        // Each boundary ends one grapheme. The one at the cut of a partial window is not counted,
        // since the cut may fall inside a cluster that goes on behind it; at the real end of the
        // text it does count.
        for (qsizetype at = finder.toNextBoundary(); at != -1 && (at < n || n == text.size());
             at = finder.toNextBoundary()) {
            if (++count > limit) {
                return false;
            }
        }
        if (n == text.size()) {
            return true;
        }
    }
}

// Shared by both builders, so a device looks the same in a request and in an approval. Bytes
// become base64url and ids canonical UUID text, the forms that bundle() parses again. The bundle's
// user id and identity epoch are not copied here, because the enclosing record carries them.
Device deviceFromBundle(const ChatE2EE::DeviceBundle& bundle, const QString& label) {
    Device out;
    out.deviceID = ChatE2EE::canonicalUUID(bundle.deviceID());
    out.protocolVersion = bundle.protocolVersion();
    out.identityPublicKey = ChatE2EE::base64URLEncodedString(bundle.identityPublicKey());
    out.signedPrekeyID = bundle.signedPrekeyID();
    out.signedPrekey = ChatE2EE::base64URLEncodedString(bundle.signedPrekey());
    out.signedPrekeySignature = ChatE2EE::base64URLEncodedString(bundle.signedPrekeySignature());
    out.bundleSignature = ChatE2EE::base64URLEncodedString(bundle.bundleSignature());
    // The two optionals are copied independently. A bundle without a parent can still go into a
    // request, while approval() insists on both before it gets here.
    if (bundle.parentDeviceID()) {
        out.parentDeviceID = ChatE2EE::canonicalUUID(*bundle.parentDeviceID());
    }
    if (bundle.authorizationSignature()) {
        out.authorizationSignature = ChatE2EE::base64URLEncodedString(*bundle.authorizationSignature());
    }
    out.label = graphemes::prefix(label, maximumLabelLength);
    return out;
}

QString encode(const JsonValue& record, QLatin1StringView prefix) {
    return prefix + ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(record));
}

// Steps shared by both readers up to the parsed document; the caller reads its record from it.
JsonValue decodeDocument(const QString& code, QLatin1StringView prefix) {
    // Trimming only helps at the ends. A line break in the middle of a pasted code stays in the
    // body and reaches the base64url decoder.
    const QString text = code.trimmed();
    // The limit comes before any decoding.
    if (!text.startsWith(prefix) || !fitsLength(text, maximumCodeLength)) {
        throw ChatE2EE::Failure::invalid(QStringLiteral("pairing code"));
    }
    // The prefix has been matched by now, so cutting its length (29 characters for a request, 30
    // for an approval) leaves exactly the body.
    const QByteArray json = ChatE2EE::decodeBase64URL(text.sliced(prefix.size()));
    return ChatE2EE::parseStrictJson(json);
}

// Works for a record type that has a static fromJson() and a version member. The prefix decides
// which kind of code is accepted, so an approval pasted where a request is expected fails before
// its JSON is looked at.
template <class Record>
Record decode(const QString& code, QLatin1StringView prefix) {
    const JsonValue document = decodeDocument(code, prefix);
    // The whole record is read first: a record of another version must still be well-formed.
    Record record = Record::fromJson(JsonObjectReader(document));
    if (record.version != kRecordVersion) {
        throw ChatE2EE::Failure::unsupportedVersion();
    }
    return record;
}

} // namespace

JsonValue Device::toJson() const {
    std::vector<JsonMember> members = {
        {QStringLiteral("device_id"), JsonValue::string(deviceID)},
        {QStringLiteral("protocol_version"), JsonValue::integer(protocolVersion)},
        {QStringLiteral("identity_public_key"), JsonValue::string(identityPublicKey)},
        {QStringLiteral("signed_prekey_id"), JsonValue::integer(signedPrekeyID)},
        {QStringLiteral("signed_prekey"), JsonValue::string(signedPrekey)},
        {QStringLiteral("signed_prekey_signature"), JsonValue::string(signedPrekeySignature)},
        {QStringLiteral("bundle_signature"), JsonValue::string(bundleSignature)},
        {QStringLiteral("label"), JsonValue::string(label)},
    };
    // An absent optional adds no member at all, rather than a null. fromJson() reads a missing
    // member back as an empty optional, so a record survives the round trip unchanged.
    if (parentDeviceID) {
        members.push_back({QStringLiteral("parent_device_id"), JsonValue::string(*parentDeviceID)});
    }
    if (authorizationSignature) {
        members.push_back(
            {QStringLiteral("authorization_signature"), JsonValue::string(*authorizationSignature)});
    }
    return JsonValue::object(std::move(members));
}

Device Device::fromJson(const JsonObjectReader& reader) {
    Device out;
    out.deviceID = reader.string(QLatin1StringView("device_id"));
    // The bound handed to the reader is what makes the narrowing lossless: without it 4294967296
    // would turn into 0 in the cast and pass for another version.
    out.protocolVersion =
        static_cast<std::uint32_t>(reader.unsignedInteger(QLatin1StringView("protocol_version"), kMaxUInt32));
    out.identityPublicKey = reader.string(QLatin1StringView("identity_public_key"));
    out.signedPrekeyID =
        static_cast<std::uint32_t>(reader.unsignedInteger(QLatin1StringView("signed_prekey_id"), kMaxUInt32));
    out.signedPrekey = reader.string(QLatin1StringView("signed_prekey"));
    out.signedPrekeySignature = reader.string(QLatin1StringView("signed_prekey_signature"));
    out.bundleSignature = reader.string(QLatin1StringView("bundle_signature"));
    out.parentDeviceID = reader.optionalString(QLatin1StringView("parent_device_id"));
    out.authorizationSignature = reader.optionalString(QLatin1StringView("authorization_signature"));
    out.label = reader.string(QLatin1StringView("label"));
    return out;
}

JsonValue Request::toJson() const {
    return JsonValue::object({
        {QStringLiteral("version"), JsonValue::integer(version)},
        {QStringLiteral("user_id"), JsonValue::string(userID)},
        {QStringLiteral("identity_epoch"), JsonValue::integer(identityEpoch)},
        {QStringLiteral("device"), device.toJson()},
    });
}

// Reads any version number that fits 32 bits; comparing it with the supported one is left to
// decode(). The user id stays unparsed text here.
Request Request::fromJson(const JsonObjectReader& reader) {
    Request out;
    out.version =
        static_cast<std::uint32_t>(reader.unsignedInteger(QLatin1StringView("version"), kMaxUInt32));
    out.userID = reader.string(QLatin1StringView("user_id"));
    out.identityEpoch = reader.unsignedInteger(QLatin1StringView("identity_epoch"), kMaxUInt64);
    out.device = Device::fromJson(reader.object(QLatin1StringView("device")));
    return out;
}

JsonValue Approval::toJson() const {
    return JsonValue::object({
        {QStringLiteral("version"), JsonValue::integer(version)},
        {QStringLiteral("user_id"), JsonValue::string(userID)},
        {QStringLiteral("identity_epoch"), JsonValue::integer(identityEpoch)},
        {QStringLiteral("root_public_key"), JsonValue::string(rootPublicKey)},
        {QStringLiteral("registry_version"), JsonValue::integer(registryVersion)},
        {QStringLiteral("device"), device.toJson()},
    });
}

Approval Approval::fromJson(const JsonObjectReader& reader) {
    Approval out;
    out.version =
        static_cast<std::uint32_t>(reader.unsignedInteger(QLatin1StringView("version"), kMaxUInt32));
    out.userID = reader.string(QLatin1StringView("user_id"));
    out.identityEpoch = reader.unsignedInteger(QLatin1StringView("identity_epoch"), kMaxUInt64);
    // Kept as text without a length check. verificationCode() decodes it and demands a full key.
    out.rootPublicKey = reader.string(QLatin1StringView("root_public_key"));
    out.registryVersion = reader.unsignedInteger(QLatin1StringView("registry_version"), kMaxUInt64);
    out.device = Device::fromJson(reader.object(QLatin1StringView("device")));
    return out;
}

QString request(const ChatE2EE::LocalDevice& device, const QString& label) {
    Request record;
    record.version = kRecordVersion;
    record.userID = ChatE2EE::canonicalUUID(device.userID());
    record.identityEpoch = device.identityEpoch();
    // The user id and epoch above come from the local device, while the keys and signatures come
    // from its public bundle. Only the label is free text from the caller, and it is cut on the
    // way in.
    record.device = deviceFromBundle(device.publicBundle(), label);
    return encode(record.toJson(), requestPrefix);
}

QString approval(const QUuid& userID, std::uint64_t identityEpoch, QByteArrayView rootPublicKey,
                 std::uint64_t registryVersion, const ChatE2EE::DeviceBundle& device, const QString& label) {
    // An approval hands the new device its authorization, so a bundle without a parent, such as
    // that of an account's first device, cannot be sent this way. Only presence is tested; the
    // signature is not verified here.
    if (!device.parentDeviceID() || !device.authorizationSignature()) {
        throw ChatE2EE::Failure::invalid(QStringLiteral("pairing approval"));
    }
    Approval record;
    record.version = kRecordVersion;
    record.userID = ChatE2EE::canonicalUUID(userID);
    record.identityEpoch = identityEpoch;
    record.rootPublicKey = ChatE2EE::base64URLEncodedString(rootPublicKey);
    record.registryVersion = registryVersion;
    record.device = deviceFromBundle(device, label);
    return encode(record.toJson(), approvalPrefix);
}

Request decodeRequest(const QString& code) {
    return decode<Request>(code, requestPrefix);
}

Approval decodeApproval(const QString& code) {
    return decode<Approval>(code, approvalPrefix);
}

// The user id and epoch are parameters because a Device does not hold them; they must be the
// values the bundle was signed for, or its signatures will not verify later. The label has no
// place in a bundle and is dropped. Fields are decoded one after another, so the first malformed
// one decides the exception and no bundle is built.
ChatE2EE::DeviceBundle bundle(const Device& device, const QUuid& userID, std::uint64_t identityEpoch) {
    const QUuid deviceID = ChatE2EE::parseCanonicalUUID(device.deviceID);
    // The size argument ties each field to its exact binary length, so a key that is valid
    // base64url but too short is refused here instead of reaching the signature code.
    QByteArray identityPublicKey = ChatE2EE::decodeBase64URL(device.identityPublicKey, ChatCrypto::kKeySize);
    QByteArray signedPrekey = ChatE2EE::decodeBase64URL(device.signedPrekey, ChatCrypto::kKeySize);
    QByteArray signedPrekeySignature =
        ChatE2EE::decodeBase64URL(device.signedPrekeySignature, ChatCrypto::kSignatureSize);
    QByteArray bundleSignature =
        ChatE2EE::decodeBase64URL(device.bundleSignature, ChatCrypto::kSignatureSize);
    std::optional<QUuid> parentDeviceID;
    if (device.parentDeviceID) {
        parentDeviceID = ChatE2EE::parseCanonicalUUID(*device.parentDeviceID);
    }
    std::optional<QByteArray> authorizationSignature;
    if (device.authorizationSignature) {
        authorizationSignature =
            ChatE2EE::decodeBase64URL(*device.authorizationSignature, ChatCrypto::kSignatureSize);
    }
    return ChatE2EE::DeviceBundle(
        userID, identityEpoch, deviceID, device.protocolVersion, std::move(identityPublicKey),
        device.signedPrekeyID, std::move(signedPrekey), std::move(signedPrekeySignature),
        std::move(bundleSignature), parentDeviceID, std::move(authorizationSignature));
}

QString verificationCode(const QString& requestCode, const QString& rootPublicKey) {
    const QByteArray root = ChatE2EE::decodeBase64URL(rootPublicKey, ChatCrypto::kKeySize);
    // Both screens match only if both devices pass the same request code, character for character,
    // and the same root key. A trailing line break that decodeRequest() would trim away still
    // changes these digits.
    const QByteArray digest = ChatCrypto::sha256(ChatE2EE::frame(
        {ChatE2EE::Labels::bytes(ChatE2EE::Labels::kPairingComparison), requestCode.toUtf8(), root}));
    QString out;
    // 16 bytes give 32 hex digits, and 7 blanks separate the 8 groups: 39 characters.
    out.reserve(39);
    // Only the first 16 of the 32 digest bytes are shown. A blank goes before each even index
    // except 0, so bytes 0A 1B 2C 3D become "0A1B 2C3D".
    for (qsizetype i = 0; i < 16; ++i) {
        if (i % 2 == 0 && i != 0) {
            out += u' ';
        }
        out += QString::fromLatin1(digest.sliced(i, 1).toHex().toUpper());
    }
    return out;
}

QString fingerprint(const QString& text) {
    // Six bytes with a blank between them give 17 characters, such as "0A 1B 2C 3D 4E 5F". Unlike
    // verificationCode(), this covers neither a label nor the root key, so it says nothing about
    // which root answered.
    return QString::fromLatin1(ChatCrypto::sha256(text.toUtf8()).first(6).toHex(' ').toUpper());
}

} // namespace ChatPairing
