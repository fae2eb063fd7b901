/*
 * Builds and checks the signed records with which a user's devices vouch for themselves, admit
 * another device or revoke one. Each signature covers a statement: a label and fixed-order fields
 * passed through frame(), with integers in big-endian form. LocalDevice holds the private keys and
 * signs, while DeviceBundle and RevocationProof carry public data from which the same statements
 * can be rebuilt. A bundle is signed in steps, prekey first, then the whole bundle, then
 * optionally a parent's authorization, and each step covers what came before. Changing a field,
 * its width or its order changes the signed bytes, so existing signatures stop verifying.
 */
#include "chat/e2ee/ChatDeviceIdentity.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatLabels.h"

#include <QtEndian>

namespace ChatE2EE {

namespace {

// Fixed width and byte order make the signed bytes the same on any machine: 258 becomes 00 00 01
// 02.
QByteArray bigEndian32(std::uint32_t value) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

QByteArray bigEndian64(std::uint64_t value) {
    QByteArray out(8, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

// A version 4 UUID from the injectable random source, so tests can pin device ids.
QUuid randomUuid() {
    QByteArray bytes = ChatCrypto::randomBytes(16);
    // The top four bits of byte 6 hold the version and the top two of byte 8 the variant, so 0xab
    // becomes 0x4b here and 0xff becomes 0xbf below. The other 122 bits stay random.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

// Used both for signing in revoking() and for rebuilding from a finished proof, so the two cannot
// drift apart. Signer and target have fixed places; swapping them gives a different statement.
QByteArray revocationStatementOf(const QUuid& userID, std::uint64_t identityEpoch,
                                 std::uint64_t registryVersion, const QUuid& signer, const QUuid& target) {
    return frame({Labels::bytes(Labels::kDeviceRevocation), ChatE2EE::uuidBytes(userID),
                  bigEndian64(identityEpoch), bigEndian64(registryVersion), ChatE2EE::uuidBytes(signer),
                  ChatE2EE::uuidBytes(target)});
}

} // namespace

// Stores the values unchecked. Signatures may still be empty, as in LocalDevice::create(), which
// fills them in afterwards; verifySelfSignature() does the checking.
DeviceBundle::DeviceBundle(QUuid userID, std::uint64_t identityEpoch, QUuid deviceID,
                           std::uint32_t protocolVersion, QByteArray identityPublicKey,
                           std::uint32_t signedPrekeyID, QByteArray signedPrekey,
                           QByteArray signedPrekeySignature, QByteArray bundleSignature,
                           std::optional<QUuid> parentDeviceID,
                           std::optional<QByteArray> authorizationSignature)
    : m_userID(userID)
    , m_identityEpoch(identityEpoch)
    , m_deviceID(deviceID)
    , m_protocolVersion(protocolVersion)
    , m_identityPublicKey(std::move(identityPublicKey))
    , m_signedPrekeyID(signedPrekeyID)
    , m_signedPrekey(std::move(signedPrekey))
    , m_signedPrekeySignature(std::move(signedPrekeySignature))
    , m_bundleSignature(std::move(bundleSignature))
    , m_parentDeviceID(parentDeviceID)
    , m_authorizationSignature(std::move(authorizationSignature)) {}

// The part shared by the prekey and bundle statements. It leaves out the signatures, which do not
// exist yet when it is first needed, and the parent, which is added later.
QByteArray DeviceBundle::baseStatement() const {
    return frame({Labels::bytes(Labels::kDeviceBase), ChatE2EE::uuidBytes(m_userID),
                  bigEndian64(m_identityEpoch), ChatE2EE::uuidBytes(m_deviceID),
                  bigEndian32(m_protocolVersion), m_identityPublicKey, bigEndian32(m_signedPrekeyID),
                  m_signedPrekey});
}

QByteArray DeviceBundle::signedPrekeyStatement() const {
    return frame({Labels::bytes(Labels::kSignedPrekey), baseStatement()});
}

// Covers the prekey signature, so that must be set first. Parent and authorization are absent,
// which lets a parent be added without breaking the device's own signature.
QByteArray DeviceBundle::bundleStatement() const {
    return frame({Labels::bytes(Labels::kDeviceBundle), baseStatement(), m_signedPrekeySignature});
}

// The hash ties the authorization to this exact bundle: a new prekey or prekey signature needs a
// new authorization. The parent comes from the argument, not from m_parentDeviceID.
QByteArray DeviceBundle::authorizationStatement(const QUuid& parentDeviceID) const {
    return frame({Labels::bytes(Labels::kDeviceAuthorization), ChatE2EE::uuidBytes(m_userID),
                  bigEndian64(m_identityEpoch), ChatE2EE::uuidBytes(parentDeviceID),
                  ChatE2EE::uuidBytes(m_deviceID), ChatCrypto::sha256(bundleStatement())});
}

// Shows that the holder of the identity key signed this prekey and bundle. The parent and the
// authorization signature are not looked at here.
void DeviceBundle::verifySelfSignature() const {
    // Sizes and non-zero numbers are tested first, so a malformed bundle is refused before any
    // statement is built or signature checked.
    const bool wellFormed = m_protocolVersion == ChatE2EE::protocolVersion && m_identityEpoch != 0 &&
                            m_signedPrekeyID != 0 && m_identityPublicKey.size() == ChatCrypto::kKeySize &&
                            m_signedPrekey.size() == ChatCrypto::kKeySize &&
                            m_signedPrekeySignature.size() == ChatCrypto::kSignatureSize &&
                            m_bundleSignature.size() == ChatCrypto::kSignatureSize;
    // A key the library cannot load fails verification like a bad signature does.
    if (!wellFormed ||
        !ChatCrypto::ed25519Verify(m_identityPublicKey, signedPrekeyStatement(), m_signedPrekeySignature) ||
        !ChatCrypto::ed25519Verify(m_identityPublicKey, bundleStatement(), m_bundleSignature) ||
        !ChatCrypto::isX25519PublicKey(m_signedPrekey)) {
        throw Failure::invalidDeviceChain();
    }
}

RevocationProof::RevocationProof(QUuid signerDeviceID, QUuid targetDeviceID, std::uint64_t registryVersion,
                                 QByteArray signature)
    : m_signerDeviceID(signerDeviceID)
    , m_targetDeviceID(targetDeviceID)
    , m_registryVersion(registryVersion)
    , m_signature(std::move(signature)) {
    // Reads the members because the signature parameter has already been moved from. The signature
    // is tested for length alone, as no key is at hand here. A device cannot be both signer and
    // target.
    if (m_registryVersion == 0 || m_signerDeviceID == m_targetDeviceID ||
        m_signature.size() != ChatCrypto::kSignatureSize) {
        throw Failure::invalid(QStringLiteral("revocation"));
    }
}

// User and epoch are not part of the proof, so the caller supplies them; with other values than
// the signer used, the signature does not match.
QByteArray revocationStatement(const QUuid& userID, std::uint64_t identityEpoch,
                               const RevocationProof& proof) {
    return revocationStatementOf(userID, identityEpoch, proof.registryVersion(), proof.signerDeviceID(),
                                 proof.targetDeviceID());
}

// Takes the parts as they are without checking that the private keys belong to the bundle.
// create() ensures that by deriving both public keys from them.
LocalDevice::LocalDevice(QUuid userID, std::uint64_t identityEpoch, QUuid deviceID,
                         std::uint32_t signedPrekeyID, ChatCrypto::SecretBytes identityPrivateKey,
                         ChatCrypto::SecretBytes signedPrekeyPrivateKey, DeviceBundle publicBundle)
    : m_userID(userID)
    , m_identityEpoch(identityEpoch)
    , m_deviceID(deviceID)
    , m_signedPrekeyID(signedPrekeyID)
    , m_identityPrivateKey(std::move(identityPrivateKey))
    , m_signedPrekeyPrivateKey(std::move(signedPrekeyPrivateKey))
    , m_publicBundle(std::move(publicBundle)) {}

LocalDevice LocalDevice::create(const QUuid& userID, std::uint64_t identityEpoch,
                                std::optional<QUuid> deviceID, std::uint32_t signedPrekeyID,
                                std::optional<ChatCrypto::SecretBytes> identityPrivateKey,
                                std::optional<ChatCrypto::SecretBytes> signedPrekeyPrivateKey) {
    // Zero is refused for both numbers because verifySelfSignature() would reject a bundle that
    // carries it.
    if (identityEpoch == 0 || signedPrekeyID == 0) {
        throw Failure::invalid(QStringLiteral("device"));
    }
    // The missing parts are drawn in the order id, identity key, prekey: 16, 32 and 32 bytes. A
    // replaced random source sees that order, so moving these lines changes the devices it yields.
    const QUuid id = deviceID ? *deviceID : randomUuid();
    ChatCrypto::SecretBytes identityKey =
        identityPrivateKey ? std::move(*identityPrivateKey) : ChatCrypto::randomSecret(ChatCrypto::kKeySize);
    ChatCrypto::SecretBytes prekey = signedPrekeyPrivateKey ? std::move(*signedPrekeyPrivateKey)
                                                            : ChatCrypto::randomSecret(ChatCrypto::kKeySize);

    // The signatures start out empty. A supplied private key that is not 32 bytes makes the public
    // key derivation throw here.
    DeviceBundle bundle(userID, identityEpoch, id, ChatE2EE::protocolVersion,
                        ChatCrypto::ed25519PublicKey(identityKey), signedPrekeyID,
                        ChatCrypto::x25519PublicKey(prekey), {}, {});
    // The bundle statement contains the prekey signature, so the order of these two matters.
    bundle.setSignedPrekeySignature(ChatCrypto::ed25519Sign(identityKey, bundle.signedPrekeyStatement()));
    bundle.setBundleSignature(ChatCrypto::ed25519Sign(identityKey, bundle.bundleStatement()));
    // The keys are moved out last, since both signatures above still need the identity key.
    return LocalDevice(userID, identityEpoch, id, signedPrekeyID, std::move(identityKey), std::move(prekey),
                       std::move(bundle));
}

DeviceBundle LocalDevice::authorizing(const DeviceBundle& child) const {
    // A child must share user and epoch, be another device and carry no parent or authorization
    // yet, so an existing authorization is never replaced.
    if (child.userID() != m_userID || child.identityEpoch() != m_identityEpoch ||
        child.deviceID() == m_deviceID || child.parentDeviceID() || child.authorizationSignature()) {
        throw Failure::invalid(QStringLiteral("device authorization"));
    }
    // Checked before signing, so this device does not vouch for a bundle whose own signatures
    // fail.
    child.verifySelfSignature();
    // Works on a copy; the caller's bundle stays without a parent.
    DeviceBundle authorized = child;
    authorized.setParentDeviceID(m_deviceID);
    authorized.setAuthorizationSignature(
        ChatCrypto::ed25519Sign(m_identityPrivateKey, authorized.authorizationStatement(m_deviceID)));
    return authorized;
}

// Passes on the public bundle alone; the child's private keys play no part in the authorization.
DeviceBundle LocalDevice::authorizing(const LocalDevice& child) const {
    return authorizing(child.publicBundle());
}

RevocationProof LocalDevice::revoking(const QUuid& deviceID, std::uint64_t registryVersion) const {
    // The same conditions that the proof's constructor enforces, tested early so that nothing is
    // signed for a revocation it would refuse.
    if (registryVersion == 0 || deviceID == m_deviceID) {
        throw Failure::invalid(QStringLiteral("revocation"));
    }
    // The proof's constructor wants its signature, so the statement is built from the parts first.
    const QByteArray statement =
        revocationStatementOf(m_userID, m_identityEpoch, registryVersion, m_deviceID, deviceID);
    return RevocationProof(m_deviceID, deviceID, registryVersion,
                           ChatCrypto::ed25519Sign(m_identityPrivateKey, statement));
}

} // namespace ChatE2EE
