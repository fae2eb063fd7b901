/*
 * Carries a sealed call key between typed fields and canonical JSON. Building and decoding both
 * fill an empty envelope and finish with the same validation, and encoding repeats it before
 * writing, so these functions neither return nor write an envelope with a wrong version or field
 * size. Only form is judged here: the signature is measured, not verified, and the ciphertext is
 * not opened. Bad content ends as an InvalidEnvelope failure, while the JSON reader's own errors
 * pass through unchanged.
 */
#include "calls/core/CallSecurity.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "core/Base64Url.h"
#include "core/Uuid.h"

#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

constexpr std::uint32_t kEnvelopeVersion = 1;
// These sizes count raw bytes, after the base64url text has been decoded.
constexpr qsizetype kEnvelopeKeySize = 32;
constexpr qsizetype kSignatureSize = 64;
// Both ends are allowed: 28 and 256 bytes pass, 27 and 257 do not.
constexpr qsizetype kMinimumCiphertextSize = 28;
constexpr qsizetype kMaximumCiphertextSize = 256;

constexpr QLatin1StringView kVersionKey = "version"_L1;
constexpr QLatin1StringView kCallIDKey = "call_id"_L1;
constexpr QLatin1StringView kSenderUserIDKey = "sender_user_id"_L1;
constexpr QLatin1StringView kSenderDeviceIDKey = "sender_device_id"_L1;
constexpr QLatin1StringView kRecipientUserIDKey = "recipient_user_id"_L1;
constexpr QLatin1StringView kRecipientDeviceIDKey = "recipient_device_id"_L1;
constexpr QLatin1StringView kEphemeralPublicKeyKey = "ephemeral_public_key"_L1;
constexpr QLatin1StringView kCiphertextKey = "ciphertext"_L1;
constexpr QLatin1StringView kSignatureKey = "signature"_L1;

// The complete set of keys decode accepts, and the number of members encode reserves room for. A
// new field has to be added here as well as in both functions, or decode refuses the text encode
// writes.
constexpr std::array kKeys = {kVersionKey,
                              kCallIDKey,
                              kSenderUserIDKey,
                              kSenderDeviceIDKey,
                              kRecipientUserIDKey,
                              kRecipientDeviceIDKey,
                              kEphemeralPublicKeyKey,
                              kCiphertextKey,
                              kSignatureKey};

// Marked as not returning, so the code after a failed test may rely on the value being there.
[[noreturn]] void invalidEnvelope() {
    throw CallSecurityFailure(CallSecurityFailure::Kind::InvalidEnvelope);
}

// The reader's own errors (missing, null, wrong type) pass through; a malformed text is ours.
QUuid readUuid(const ChatE2EE::JsonObjectReader& reader, QLatin1StringView key) {
    // Upper-case digits are refused, so an identifier is not accepted in several spellings.
    const std::optional<QUuid> uuid = parseUuid(reader.string(key), UuidCase::LowerOnly);
    if (!uuid) {
        invalidEnvelope();
    }
    return *uuid;
}

// Without `exactLength` any decodable length passes. That serves the ciphertext, whose length is a
// range and is left to validate.
QByteArray readBytes(const ChatE2EE::JsonObjectReader& reader, QLatin1StringView key,
                     std::optional<qsizetype> exactLength) {
    std::optional<QByteArray> bytes = base64UrlDecode(reader.string(key));
    if (!bytes || (exactLength && bytes->size() != *exactLength)) {
        invalidEnvelope();
    }
    return std::move(*bytes);
}

ChatE2EE::JsonMember member(QLatin1StringView key, ChatE2EE::JsonValue value) {
    return ChatE2EE::JsonMember{QString(key), std::move(value)};
}

} // namespace

// Takes the fields as given and throws in place of returning when the version or a size is wrong.
// The identifiers are not examined.
CallKeyEnvelope CallKeyEnvelope::make(std::uint32_t version, QUuid callID, QUuid senderUserID,
                                      QUuid senderDeviceID, QUuid recipientUserID, QUuid recipientDeviceID,
                                      QByteArray ephemeralPublicKey, QByteArray combinedCiphertext,
                                      QByteArray signature) {
    CallKeyEnvelope envelope;
    envelope.m_version = version;
    envelope.m_callID = callID;
    envelope.m_senderUserID = senderUserID;
    envelope.m_senderDeviceID = senderDeviceID;
    envelope.m_recipientUserID = recipientUserID;
    envelope.m_recipientDeviceID = recipientDeviceID;
    envelope.m_ephemeralPublicKey = std::move(ephemeralPublicKey);
    envelope.m_combinedCiphertext = std::move(combinedCiphertext);
    envelope.m_signature = std::move(signature);
    envelope.validate();
    return envelope;
}

// Covers the version and the four lengths or bounds of the byte fields. The identifiers play no
// part, so a caller must compare them with the expected route itself.
void CallKeyEnvelope::validate() const {
    if (m_version != kEnvelopeVersion || m_ephemeralPublicKey.size() != kEnvelopeKeySize ||
        m_combinedCiphertext.size() < kMinimumCiphertextSize ||
        m_combinedCiphertext.size() > kMaximumCiphertextSize || m_signature.size() != kSignatureSize) {
        invalidEnvelope();
    }
}

CallKeyEnvelope CallKeyEnvelope::decode(QByteArrayView json) {
    // The strict reader refuses a repeated key, which a lenient one would resolve silently.
    const ChatE2EE::JsonValue document = ChatE2EE::parseStrictJson(json);
    const ChatE2EE::JsonObjectReader reader(document);
    // Every key is looked at before any value is read.
    for (const ChatE2EE::JsonMember& present : document.members()) {
        // One unknown key refuses the whole text, even when the nine known ones are present and
        // valid. A missing key is not noticed here but when its value is read.
        if (std::find(kKeys.begin(), kKeys.end(), present.key) == kKeys.end()) {
            invalidEnvelope();
        }
    }
    CallKeyEnvelope envelope;
    // The limit given to the reader makes the narrowing lossless: a larger number is not cut down
    // to one that could pass for version 1.
    envelope.m_version = static_cast<std::uint32_t>(
        reader.unsignedInteger(kVersionKey, std::numeric_limits<std::uint32_t>::max()));
    envelope.m_callID = readUuid(reader, kCallIDKey);
    envelope.m_senderUserID = readUuid(reader, kSenderUserIDKey);
    envelope.m_senderDeviceID = readUuid(reader, kSenderDeviceIDKey);
    envelope.m_recipientUserID = readUuid(reader, kRecipientUserIDKey);
    envelope.m_recipientDeviceID = readUuid(reader, kRecipientDeviceIDKey);
    envelope.m_ephemeralPublicKey = readBytes(reader, kEphemeralPublicKeyKey, kEnvelopeKeySize);
    // Only the encoding is checked at this point; the length is judged by validate at the end.
    envelope.m_combinedCiphertext = readBytes(reader, kCiphertextKey, std::nullopt);
    envelope.m_signature = readBytes(reader, kSignatureKey, kSignatureSize);
    // Still open here are the version and the ciphertext's range. A text with both another version
    // and a malformed identifier has therefore already failed on the identifier.
    envelope.validate();
    return envelope;
}

QByteArray CallKeyEnvelope::encode() const {
    // Run before anything is written, so the bytes returned keep to the sizes decode demands.
    validate();
    using ChatE2EE::JsonValue;
    std::vector<ChatE2EE::JsonMember> members;
    members.reserve(kKeys.size());
    // The order of these members has no effect on the bytes, but each key must appear once, since
    // decode's reader refuses a repeated one.
    members.push_back(member(kVersionKey, JsonValue::integer(m_version)));
    members.push_back(member(kCallIDKey, JsonValue::string(canonicalUuid(m_callID))));
    members.push_back(member(kSenderUserIDKey, JsonValue::string(canonicalUuid(m_senderUserID))));
    members.push_back(member(kSenderDeviceIDKey, JsonValue::string(canonicalUuid(m_senderDeviceID))));
    members.push_back(member(kRecipientUserIDKey, JsonValue::string(canonicalUuid(m_recipientUserID))));
    members.push_back(member(kRecipientDeviceIDKey, JsonValue::string(canonicalUuid(m_recipientDeviceID))));
    // Binary fields travel as base64url text, the form readBytes turns back into bytes.
    members.push_back(
        member(kEphemeralPublicKeyKey, JsonValue::string(base64UrlEncode(m_ephemeralPublicKey))));
    members.push_back(member(kCiphertextKey, JsonValue::string(base64UrlEncode(m_combinedCiphertext))));
    members.push_back(member(kSignatureKey, JsonValue::string(base64UrlEncode(m_signature))));
    // The canonical writer sorts the keys, adds no whitespace and leaves "/" as it is.
    return ChatE2EE::canonicalJsonBytes(JsonValue::object(std::move(members)));
}
