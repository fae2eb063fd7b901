/*
 * Supplies deterministic chat devices, one-device registries and a ready Alice-to-Bob
 * conversation, together with a JSON form for registry answers that can be written and read back.
 * Conversation builds two devices, verifies a registry for each and derives the route and the
 * verified peers from them, which is what sealing and opening need. registryAnswerJson turns a
 * RegistryAnswer into canonical JSON and parseRegistryAnswer rebuilds one from bytes, so both must
 * agree on key names, encodings and optional keys.
 */
#pragma once

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatPairing.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/e2ee/ChatIdentityTestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// Fixed identities built from fixed seeds, so every run of a fuzz target sees the same keys and a
// valid input found once stays valid. Also the registry answer format the registry target reads.
namespace FuzzFixtures {

// The same deterministic devices the unit tests use.
inline const QUuid kAliceUser = ChatIdentityTest::kUser;
inline const QUuid kBobUser = ChatIdentityTest::kOtherUser;
// Goes into the route of toBob(). A plaintext sealed for that route is built with this same ID in
// the seed writer.
inline const QUuid kMessageID(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
using ChatIdentityTest::kEpoch;
using ChatIdentityTest::seed;

inline ChatE2EE::LocalDevice device(int n, const QUuid& user) {
    return ChatIdentityTest::device(n, user);
}

// Pins the root to the device's own identity key and verifies a registry at version 1 that holds
// just this device, entered at version 1. The checkpoint is built from the user and epoch alone,
// so no earlier version is handed in. User, epoch and key are all read from the one device, which
// keeps pin, checkpoint and entry in agreement.
inline ChatE2EE::VerifiedRegistry singleDeviceRegistry(const ChatE2EE::LocalDevice& genesis) {
    const ChatE2EE::RootPin pin(genesis.userID(), genesis.identityEpoch(),
                                genesis.publicBundle().identityPublicKey());
    return ChatE2EE::verifyRegistry(pin, pin.rootIdentityPublicKey(), 1,
                                    ChatE2EE::RegistryCheckpoint(genesis.userID(), genesis.identityEpoch()),
                                    {ChatE2EE::RegistryDevice(genesis.publicBundle(), 1)});
}

// Alice's device 1 writes to Bob's device 2.
struct Conversation {
    // Member order matters: C++ initialises members in the order they are declared, and both
    // registries are built from the devices. Moving a registry above its device would read an
    // object that does not exist yet.
    ChatE2EE::LocalDevice alice = device(1, kAliceUser);
    ChatE2EE::LocalDevice bob = device(2, kBobUser);
    ChatE2EE::VerifiedRegistry aliceRegistry = singleDeviceRegistry(alice);
    ChatE2EE::VerifiedRegistry bobRegistry = singleDeviceRegistry(bob);

    [[nodiscard]] ChatE2EE::Routing toBob() const {
        return ChatE2EE::Routing{kAliceUser,       kBobUser,       kAliceUser,
                                 alice.deviceID(), bob.deviceID(), kMessageID};
    }
    // Looks the device up in the verified registry instead of using alice directly, because
    // opening an envelope takes a VerifiedDevice for the sender, not a LocalDevice.
    [[nodiscard]] const ChatE2EE::VerifiedDevice& aliceDevice() const {
        return aliceRegistry.device(alice.deviceID());
    }
    [[nodiscard]] const ChatE2EE::VerifiedDevice& bobDevice() const {
        return bobRegistry.device(bob.deviceID());
    }
};

// The registry answer as JSON:
//   {"root_public_key": b64, "registry_version": n,
//    "devices": [{"registry_version": n, "device": <pairing device object>,
//                 "revocation": {"signer_device_id", "target_device_id", "registry_version",
//                                "signature"} (optional)}]}
// The account and epoch of every entry are the pinned ones.
struct RegistryAnswer {
    // Raw key bytes here. Base64url appears in the JSON form alone, added by the writer and
    // removed by the parser.
    QByteArray rootPublicKey;
    std::uint64_t registryVersion = 0;
    QList<ChatE2EE::RegistryDevice> devices;
};

// Goes through ChatPairing::Device, so an entry carries the same device object as a pairing
// message. User ID and identity epoch are not copied, so a reader has to supply them. The parent
// ID and authorization signature are filled in when the bundle has them; a genesis device has no
// parent to name.
inline ChatE2EE::JsonValue registryEntryJson(const ChatE2EE::RegistryDevice& entry) {
    using ChatE2EE::JsonValue;
    const ChatE2EE::DeviceBundle& b = entry.bundle();
    ChatPairing::Device device;
    device.deviceID = ChatE2EE::canonicalUUID(b.deviceID());
    device.protocolVersion = b.protocolVersion();
    device.identityPublicKey = ChatE2EE::base64URLEncodedString(b.identityPublicKey());
    device.signedPrekeyID = b.signedPrekeyID();
    device.signedPrekey = ChatE2EE::base64URLEncodedString(b.signedPrekey());
    device.signedPrekeySignature = ChatE2EE::base64URLEncodedString(b.signedPrekeySignature());
    device.bundleSignature = ChatE2EE::base64URLEncodedString(b.bundleSignature());
    if (b.parentDeviceID()) {
        device.parentDeviceID = ChatE2EE::canonicalUUID(*b.parentDeviceID());
    }
    if (b.authorizationSignature()) {
        device.authorizationSignature = ChatE2EE::base64URLEncodedString(*b.authorizationSignature());
    }
    std::vector<ChatE2EE::JsonMember> members{
        {QStringLiteral("registry_version"), JsonValue::integer(entry.registryVersion())},
        {QStringLiteral("device"), device.toJson()},
    };
    // The key is left out altogether when there is no revocation, not written as null, and the
    // parser asks for it as an optional object.
    if (const auto& r = entry.revocation()) {
        members.push_back({QStringLiteral("revocation"),
                           JsonValue::object({
                               {QStringLiteral("signer_device_id"),
                                JsonValue::string(ChatE2EE::canonicalUUID(r->signerDeviceID()))},
                               {QStringLiteral("target_device_id"),
                                JsonValue::string(ChatE2EE::canonicalUUID(r->targetDeviceID()))},
                               {QStringLiteral("registry_version"), JsonValue::integer(r->registryVersion())},
                               {QStringLiteral("signature"),
                                JsonValue::string(ChatE2EE::base64URLEncodedString(r->signature()))},
                           })});
    }
    return JsonValue::object(std::move(members));
}

inline QByteArray registryAnswerJson(const RegistryAnswer& answer) {
    using ChatE2EE::JsonValue;
    std::vector<JsonValue> entries;
    // Entries keep the order of the list, so a seed decides in which order the verifier meets the
    // devices.
    for (const auto& entry : answer.devices) {
        entries.push_back(registryEntryJson(entry));
    }
    return ChatE2EE::canonicalJsonBytes(JsonValue::object({
        {QStringLiteral("root_public_key"),
         JsonValue::string(ChatE2EE::base64URLEncodedString(answer.rootPublicKey))},
        {QStringLiteral("registry_version"), JsonValue::integer(answer.registryVersion)},
        {QStringLiteral("devices"), JsonValue::array(std::move(entries))},
    }));
}

// Throws DecodingError or Failure for anything that is not such an answer.
inline RegistryAnswer parseRegistryAnswer(QByteArrayView bytes, const QUuid& userID, std::uint64_t epoch) {
    // Rebuilds the answer without calling verifyRegistry. Callers still have to verify the result
    // against a pin before relying on any device in it.
    const ChatE2EE::JsonValue document = ChatE2EE::parseStrictJson(bytes);
    const ChatE2EE::JsonObjectReader reader(document);
    RegistryAnswer answer;
    answer.rootPublicKey = ChatE2EE::decodeBase64URL(reader.string(QLatin1StringView("root_public_key")));
    // The limit passed is the largest 64-bit value, so versions up to 18446744073709551615 get
    // through and overflow handling is left to whoever uses the number.
    answer.registryVersion = reader.unsignedInteger(QLatin1StringView("registry_version"), UINT64_MAX);
    const auto& items = reader.array(QLatin1StringView("devices"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The path names the entry for error reports; the second device, for example, is read
        // under "$.devices[1]".
        const ChatE2EE::JsonObjectReader entry(items[i], QStringLiteral("$.devices[%1]").arg(i));
        const ChatPairing::Device device =
            ChatPairing::Device::fromJson(entry.object(QLatin1StringView("device")));
        std::optional<ChatE2EE::RevocationProof> revocation;
        if (const auto r = entry.optionalObject(QLatin1StringView("revocation"))) {
            // The signature has to decode to kSignatureSize bytes. Whether it matches the signer
            // is not checked at this point.
            revocation = ChatE2EE::RevocationProof(
                r->canonicalUuid(QLatin1StringView("signer_device_id")),
                r->canonicalUuid(QLatin1StringView("target_device_id")),
                r->unsignedInteger(QLatin1StringView("registry_version"), UINT64_MAX),
                r->base64Url(QLatin1StringView("signature"), ChatCrypto::kSignatureSize));
        }
        // userID and epoch come from the caller, so the input cannot name another account. The
        // entry's own registry_version is separate from the one at the top of the answer.
        answer.devices.append(ChatE2EE::RegistryDevice(
            ChatPairing::bundle(device, userID, epoch),
            entry.unsignedInteger(QLatin1StringView("registry_version"), UINT64_MAX), std::move(revocation)));
    }
    return answer;
}

} // namespace FuzzFixtures
