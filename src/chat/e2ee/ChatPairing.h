#pragma once

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatDeviceIdentity.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// Pairing a new device into an account's chat identity through text codes:
//
//   new device      shows   request code   = requestPrefix  ‖ base64url(canonical JSON of Request)
//   trusted device  reads it, authorizes the device, answers with
//                           approval code  = approvalPrefix ‖ base64url(canonical JSON of Approval)
//   both screens    show    verificationCode(request code, root key), or fingerprint(request code)
//
// Nothing here decides trust: the records are carried as text, and callers check the bundles
// with the device identity and registry checks.
namespace ChatPairing {

inline constexpr QLatin1StringView requestPrefix("velarin-chat-pair-request-v1:");
inline constexpr QLatin1StringView approvalPrefix("velarin-chat-pair-approval-v1:");
// Longest code a reader accepts, prefix included.
inline constexpr qsizetype maximumCodeLength = 16384;
// Longest label a builder writes, in user-perceived characters.
inline constexpr qsizetype maximumLabelLength = 80;

// One device's bundle in text form (base64url bytes, canonical UUID text), unverified.
struct Device {
    QString deviceID;
    std::uint32_t protocolVersion = 0;
    QString identityPublicKey;
    std::uint32_t signedPrekeyID = 0;
    QString signedPrekey;
    QString signedPrekeySignature;
    QString bundleSignature;
    std::optional<QString> parentDeviceID;
    std::optional<QString> authorizationSignature;
    QString label;

    // Absent optionals are left out of the object.
    [[nodiscard]] ChatE2EE::JsonValue toJson() const;
    // Unknown keys are ignored; the two optionals may be missing or null. Throws DecodingError.
    [[nodiscard]] static Device fromJson(const ChatE2EE::JsonObjectReader& reader);

    friend bool operator==(const Device&, const Device&) = default;
};

struct Request {
    std::uint32_t version = 1;
    QString userID;
    std::uint64_t identityEpoch = 0;
    Device device;

    [[nodiscard]] ChatE2EE::JsonValue toJson() const;
    [[nodiscard]] static Request fromJson(const ChatE2EE::JsonObjectReader& reader);

    friend bool operator==(const Request&, const Request&) = default;
};

struct Approval {
    std::uint32_t version = 1;
    QString userID;
    std::uint64_t identityEpoch = 0;
    QString rootPublicKey;
    std::uint64_t registryVersion = 0;
    Device device;

    [[nodiscard]] ChatE2EE::JsonValue toJson() const;
    [[nodiscard]] static Approval fromJson(const ChatE2EE::JsonObjectReader& reader);

    friend bool operator==(const Approval&, const Approval&) = default;
};

// The request code of a (pending) local device; the label is cut to 80 user-perceived characters.
[[nodiscard]] QString request(const ChatE2EE::LocalDevice& device, const QString& label);

// The approval code for an authorized bundle. Throws invalid("pairing approval") unless the bundle
// carries both its parent and its authorization signature.
[[nodiscard]] QString approval(const QUuid& userID, std::uint64_t identityEpoch, QByteArrayView rootPublicKey,
                               std::uint64_t registryVersion, const ChatE2EE::DeviceBundle& device,
                               const QString& label);

// Readers: blanks around the code are ignored. Throws invalid("pairing code") for a wrong prefix
// or an over-long code, invalid("base64url") for a bad body, DecodingError for JSON that is not the
// record, and unsupportedVersion for a version other than 1.
[[nodiscard]] Request decodeRequest(const QString& code);
[[nodiscard]] Approval decodeApproval(const QString& code);

// The bundle a pairing device stands for; nothing is verified. Throws invalid("uuid") or
// invalid("base64url") for a malformed field.
[[nodiscard]] ChatE2EE::DeviceBundle bundle(const Device& device, const QUuid& userID,
                                            std::uint64_t identityEpoch);

// 8 groups of 4 upper-case hex digits over the code exactly as passed (not trimmed) and the root
// key (base64url of 32 bytes, else invalid("base64url")).
[[nodiscard]] QString verificationCode(const QString& requestCode, const QString& rootPublicKey);

// 6 pairs of upper-case hex digits of SHA-256 over the text exactly as passed; never fails.
[[nodiscard]] QString fingerprint(const QString& text);

} // namespace ChatPairing
