#pragma once

#include "chat/e2ee/ChatCrypto.h"

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <optional>

// Device identities of the encrypted chat. Each device holds an Ed25519 identity key and an X25519
// signed prekey; its bundle binds both to the account, epoch and device id with two self-signatures,
// and every device after an identity's first carries its parent's authorization:
//
//   base       := frame(base label, user, epoch, device, version, identity key, prekey id, prekey)
//   prekey sig := sign(identity, frame(signed-prekey label, base))
//   bundle sig := sign(identity, frame(bundle label, base, prekey sig))
//   auth sig   := sign(parent identity, frame(authorization label, user, epoch, parent, device,
//                                             SHA-256(bundle statement)))
namespace ChatE2EE {

// The public, signed record of one device as the registry lists it. Constructing one checks
// nothing; verifySelfSignature() does.
class DeviceBundle final {
public:
    DeviceBundle(QUuid userID, std::uint64_t identityEpoch, QUuid deviceID, std::uint32_t protocolVersion,
                 QByteArray identityPublicKey, std::uint32_t signedPrekeyID, QByteArray signedPrekey,
                 QByteArray signedPrekeySignature, QByteArray bundleSignature,
                 std::optional<QUuid> parentDeviceID = std::nullopt,
                 std::optional<QByteArray> authorizationSignature = std::nullopt);

    [[nodiscard]] const QUuid& userID() const { return m_userID; }
    [[nodiscard]] std::uint64_t identityEpoch() const { return m_identityEpoch; }
    [[nodiscard]] const QUuid& deviceID() const { return m_deviceID; }
    [[nodiscard]] std::uint32_t protocolVersion() const { return m_protocolVersion; }
    [[nodiscard]] const QByteArray& identityPublicKey() const { return m_identityPublicKey; }
    [[nodiscard]] std::uint32_t signedPrekeyID() const { return m_signedPrekeyID; }
    [[nodiscard]] const QByteArray& signedPrekey() const { return m_signedPrekey; }
    [[nodiscard]] const QByteArray& signedPrekeySignature() const { return m_signedPrekeySignature; }
    [[nodiscard]] const QByteArray& bundleSignature() const { return m_bundleSignature; }
    [[nodiscard]] const std::optional<QUuid>& parentDeviceID() const { return m_parentDeviceID; }
    [[nodiscard]] const std::optional<QByteArray>& authorizationSignature() const {
        return m_authorizationSignature;
    }

    // Only the signatures and the parent are filled in after construction.
    void setSignedPrekeySignature(QByteArray signature) { m_signedPrekeySignature = std::move(signature); }
    void setBundleSignature(QByteArray signature) { m_bundleSignature = std::move(signature); }
    void setParentDeviceID(std::optional<QUuid> parent) { m_parentDeviceID = parent; }
    void setAuthorizationSignature(std::optional<QByteArray> signature) {
        m_authorizationSignature = std::move(signature);
    }

    // Checks version, epoch, prekey id, sizes and both self-signatures; throws invalidDeviceChain.
    // The parent and its authorization are checked against the parent by the registry.
    void verifySelfSignature() const;

    // The signed statements, for this layer only (the registry verifies with them).
    [[nodiscard]] QByteArray baseStatement() const;
    [[nodiscard]] QByteArray signedPrekeyStatement() const;
    [[nodiscard]] QByteArray bundleStatement() const;
    [[nodiscard]] QByteArray authorizationStatement(const QUuid& parentDeviceID) const;

    friend bool operator==(const DeviceBundle&, const DeviceBundle&) = default;

private:
    QUuid m_userID;
    std::uint64_t m_identityEpoch;
    QUuid m_deviceID;
    std::uint32_t m_protocolVersion;
    QByteArray m_identityPublicKey;
    std::uint32_t m_signedPrekeyID;
    QByteArray m_signedPrekey;
    QByteArray m_signedPrekeySignature;
    QByteArray m_bundleSignature;
    std::optional<QUuid> m_parentDeviceID;
    std::optional<QByteArray> m_authorizationSignature;
};

// A device's signed statement that another device of the identity is revoked after `registryVersion`.
class RevocationProof final {
public:
    // Throws invalid("revocation") for version 0, signer equal to target, or a signature not of 64 bytes.
    RevocationProof(QUuid signerDeviceID, QUuid targetDeviceID, std::uint64_t registryVersion,
                    QByteArray signature);

    [[nodiscard]] const QUuid& signerDeviceID() const { return m_signerDeviceID; }
    [[nodiscard]] const QUuid& targetDeviceID() const { return m_targetDeviceID; }
    [[nodiscard]] std::uint64_t registryVersion() const { return m_registryVersion; }
    [[nodiscard]] const QByteArray& signature() const { return m_signature; }

    friend bool operator==(const RevocationProof&, const RevocationProof&) = default;

private:
    QUuid m_signerDeviceID;
    QUuid m_targetDeviceID;
    std::uint64_t m_registryVersion;
    QByteArray m_signature;
};

// The statement a revocation proof's signature covers (the signature itself is not part of it).
[[nodiscard]] QByteArray revocationStatement(const QUuid& userID, std::uint64_t identityEpoch,
                                             const RevocationProof& proof);

// This device, with its private keys. Never sent anywhere and not comparable.
class LocalDevice final {
public:
    // Absent arguments are drawn fresh from the random source, in this order: device id, identity
    // key, signed prekey. The bundle and its signatures are made afresh either way. Throws
    // invalid("device") for epoch 0 or prekey id 0.
    [[nodiscard]] static LocalDevice
    create(const QUuid& userID, std::uint64_t identityEpoch, std::optional<QUuid> deviceID = std::nullopt,
           std::uint32_t signedPrekeyID = 1,
           std::optional<ChatCrypto::SecretBytes> identityPrivateKey = std::nullopt,
           std::optional<ChatCrypto::SecretBytes> signedPrekeyPrivateKey = std::nullopt);

    [[nodiscard]] const QUuid& userID() const { return m_userID; }
    [[nodiscard]] std::uint64_t identityEpoch() const { return m_identityEpoch; }
    [[nodiscard]] const QUuid& deviceID() const { return m_deviceID; }
    [[nodiscard]] std::uint32_t signedPrekeyID() const { return m_signedPrekeyID; }
    [[nodiscard]] const ChatCrypto::SecretBytes& identityPrivateKey() const { return m_identityPrivateKey; }
    [[nodiscard]] const ChatCrypto::SecretBytes& signedPrekeyPrivateKey() const {
        return m_signedPrekeyPrivateKey;
    }
    [[nodiscard]] const DeviceBundle& publicBundle() const { return m_publicBundle; }

    // `child` authorized by this device. Throws invalid("device authorization") for another account
    // or epoch, this very device, or a child that already has a parent or an authorization; then
    // passes on the child's self-signature failure (invalidDeviceChain).
    [[nodiscard]] DeviceBundle authorizing(const DeviceBundle& child) const;
    [[nodiscard]] DeviceBundle authorizing(const LocalDevice& child) const;

    // Throws invalid("revocation") for version 0 or this device as the target.
    [[nodiscard]] RevocationProof revoking(const QUuid& deviceID, std::uint64_t registryVersion) const;

private:
    LocalDevice(QUuid userID, std::uint64_t identityEpoch, QUuid deviceID, std::uint32_t signedPrekeyID,
                ChatCrypto::SecretBytes identityPrivateKey, ChatCrypto::SecretBytes signedPrekeyPrivateKey,
                DeviceBundle publicBundle);

    QUuid m_userID;
    std::uint64_t m_identityEpoch;
    QUuid m_deviceID;
    std::uint32_t m_signedPrekeyID;
    ChatCrypto::SecretBytes m_identityPrivateKey;
    ChatCrypto::SecretBytes m_signedPrekeyPrivateKey;
    DeviceBundle m_publicBundle;
};

} // namespace ChatE2EE
