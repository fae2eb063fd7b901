/*
 * Seals a chat message for one recipient device and opens it again. Both directions derive the
 * key, associated data and signed statement through the same helpers from the same Routing, so a
 * change to one of these must suit both sides. seal() returns the envelope's fields and encoded()
 * turns them into wire bytes; open() takes wire bytes and runs decode() itself. The only state
 * changed outside the call is the caller's ReplayGuard, which open() touches as its last step.
 */
#include "chat/e2ee/ChatEnvelope.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatLabels.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/e2ee/ChatReplayGuard.h"

#include <QtEndian>

namespace ChatE2EE {

namespace {

constexpr qsizetype kVersionSize = 4;
using ChatCrypto::kKeySize;
constexpr qsizetype kSignatureSize = 64;
// A box of exactly this size, 12 + 16 = 28 bytes, holds an empty ciphertext.
constexpr qsizetype kMinimumBoxSize = ChatCrypto::kNonceSize + ChatCrypto::kTagSize;
// decode() indexes parts 0 to 4 on the strength of this count, and encoded() uses it to count the
// length prefixes, so the part list in encoded() must match it.
constexpr qsizetype kEnvelopeParts = 5;

[[noreturn]] void invalidEnvelope() {
    throw Failure::invalid(QStringLiteral("envelope"));
}

const QByteArray& derivationSalt() {
    // Hashed once on first use; initialization of a function-local static is thread-safe, so
    // concurrent callers share one value.
    static const QByteArray salt = ChatCrypto::sha256(Labels::bytes(Labels::kEnvelopeSalt));
    return salt;
}

ChatCrypto::SecretBytes deriveEnvelopeKey(const ChatCrypto::SecretBytes& sharedSecret,
                                          const Routing& routing) {
    // The route enters as the HKDF info, so the same shared secret under another message id or
    // device yields an unrelated key.
    return ChatCrypto::hkdfSha256(sharedSecret.view(), derivationSalt(), routing.sharedInfo(), kKeySize);
}

// The ephemeral public key is covered too, because it is the last part of associatedData.
QByteArray signedStatement(const QByteArray& associatedData, const QByteArray& box) {
    return frame({Labels::bytes(Labels::kEnvelopeSignature), associatedData, box});
}

} // namespace

// The order of the ids is part of the key: swapping two of them on one side makes the keys differ.
// The size is 7 prefixes of 4, a 29-byte label and 6 ids of 16 bytes: 28 + 29 + 96 = 153.
QByteArray Routing::sharedInfo() const {
    return frame({Labels::bytes(Labels::kEnvelopeInfo), ChatE2EE::uuidBytes(senderUserID),
                  ChatE2EE::uuidBytes(recipientUserID), ChatE2EE::uuidBytes(peerUserID),
                  ChatE2EE::uuidBytes(senderDeviceID), ChatE2EE::uuidBytes(recipientDeviceID),
                  ChatE2EE::uuidBytes(clientMessageID)});
}

// Repeats the ids of sharedInfo() under its own label and adds the ephemeral key, which ties the
// box to the key agreement that produced it.
QByteArray Routing::authenticatedData(QByteArrayView ephemeralPublicKey) const {
    return frame({Labels::bytes(Labels::kEnvelopeAssociatedData), ChatE2EE::uuidBytes(senderUserID),
                  ChatE2EE::uuidBytes(recipientUserID), ChatE2EE::uuidBytes(peerUserID),
                  ChatE2EE::uuidBytes(senderDeviceID), ChatE2EE::uuidBytes(recipientDeviceID),
                  ChatE2EE::uuidBytes(clientMessageID), ephemeralPublicKey.toByteArray()});
}

QByteArray OpaqueEnvelope::encoded() const {
    if (protocolVersion != ChatE2EE::protocolVersion || ephemeralPublicKey.size() != kKeySize ||
        signature.size() != kSignatureSize || combinedCiphertext.size() < kMinimumBoxSize) {
        invalidEnvelope();
    }
    // Checked before framing, so an oversized box is never copied.
    constexpr qsizetype kFixedSize =
        4 * kEnvelopeParts + Labels::kEnvelopeKind.size() + kVersionSize + kKeySize + kSignatureSize;
    // The fixed part is 20 + 24 + 4 + 32 + 64 = 144 bytes, which leaves 32,624 for the box and,
    // after its nonce and tag, 32,596 for the plaintext.
    if (kFixedSize + combinedCiphertext.size() > maximumEnvelopeSize) {
        invalidEnvelope();
    }
    QByteArray version(kVersionSize, Qt::Uninitialized);
    qToBigEndian(protocolVersion, version.data());
    return frame(
        {Labels::bytes(Labels::kEnvelopeKind), version, ephemeralPublicKey, combinedCiphertext, signature});
}

OpaqueEnvelope OpaqueEnvelope::decode(QByteArrayView bytes) {
    // Tested first because decodeFrame() copies each part it reads.
    if (bytes.size() > maximumEnvelopeSize) {
        invalidEnvelope();
    }
    QList<QByteArray> parts = decodeFrame(bytes, kEnvelopeParts);
    if (parts[0] != Labels::bytes(Labels::kEnvelopeKind)) {
        invalidEnvelope();
    }
    // The version part must be known to have four bytes before readUInt32() below, which does no
    // bounds check.
    if (parts[1].size() != kVersionSize || parts[2].size() != kKeySize || parts[3].size() < kMinimumBoxSize ||
        parts[4].size() != kSignatureSize) {
        invalidEnvelope();
    }
    // Comes after the size checks, so another version is reported as unsupported only if its parts
    // also have the sizes of this one.
    if (readUInt32(parts[1], 0) != ChatE2EE::protocolVersion) {
        throw Failure::unsupportedVersion();
    }
    return OpaqueEnvelope{ChatE2EE::protocolVersion, std::move(parts[2]), std::move(parts[3]),
                          std::move(parts[4])};
}

OpaqueEnvelope seal(const MessagePlaintext& plaintext, const Routing& routing, const LocalDevice& sender,
                    const VerifiedDevice& recipient,
                    std::optional<ChatCrypto::SecretBytes> ephemeralPrivateKey,
                    std::optional<QByteArrayView> nonce) {
    const QUuid& recipientUserID = recipient.bundle().userID();
    // The signature and key will be bound to this route, so a mismatch is refused here rather than
    // producing an envelope the recipient could not open.
    if (routing.senderUserID != sender.userID() || routing.senderDeviceID != sender.deviceID() ||
        routing.recipientUserID != recipientUserID || routing.recipientDeviceID != recipient.deviceID() ||
        routing.peerUserID == recipientUserID || routing.clientMessageID != plaintext.clientMessageID()) {
        throw Failure::invalid(QStringLiteral("routing"));
    }
    if (!ephemeralPrivateKey) {
        ephemeralPrivateKey = ChatCrypto::SecretBytes(ChatCrypto::randomBytes(kKeySize));
    }
    // The recipient reaches the same secret in open() from its prekey's private half and the
    // ephemeral public key.
    const ChatCrypto::SecretBytes sharedSecret =
        ChatCrypto::x25519SharedSecret(*ephemeralPrivateKey, recipient.signedPrekey());
    const ChatCrypto::SecretBytes key = deriveEnvelopeKey(sharedSecret, routing);
    QByteArray ephemeralPublicKey = ChatCrypto::x25519PublicKey(*ephemeralPrivateKey);
    const QByteArray associatedData = routing.authenticatedData(ephemeralPublicKey);
    const QByteArray canonical = plaintext.canonicalJSON();
    // A caller that passes both the ephemeral key and the nonce must not reuse the pair for a
    // different plaintext on the same route: key and nonce would repeat, which breaks
    // ChaCha20-Poly1305.
    QByteArray box = nonce ? ChatCrypto::seal(key, *nonce, canonical, associatedData)
                           : ChatCrypto::seal(key, canonical, associatedData);
    // Signs the finished box, not the plaintext, so the recipient can check the sender without
    // decrypting.
    QByteArray signature =
        ChatCrypto::ed25519Sign(sender.identityPrivateKey(), signedStatement(associatedData, box));
    return OpaqueEnvelope{ChatE2EE::protocolVersion, std::move(ephemeralPublicKey), std::move(box),
                          std::move(signature)};
}

MessagePlaintext open(QByteArrayView envelope, const Routing& routing, const LocalDevice& recipient,
                      const VerifiedDevice& verifiedSender, ReplayGuard& replayGuard) {
    // The message id is not compared here. A wrong one changes the associated data rebuilt below,
    // so it surfaces as invalidSignature.
    if (routing.recipientUserID != recipient.userID() || routing.recipientDeviceID != recipient.deviceID() ||
        routing.peerUserID == recipient.userID() ||
        routing.senderUserID != verifiedSender.bundle().userID() ||
        routing.senderDeviceID != verifiedSender.deviceID()) {
        throw Failure::wrongRecipient();
    }
    const OpaqueEnvelope decoded = OpaqueEnvelope::decode(envelope);
    const QByteArray associatedData = routing.authenticatedData(decoded.ephemeralPublicKey);
    // Before any decryption: nothing of an unauthenticated envelope reaches the key agreement.
    if (!ChatCrypto::ed25519Verify(verifiedSender.identityPublicKey(),
                                   signedStatement(associatedData, decoded.combinedCiphertext),
                                   decoded.signature)) {
        throw Failure::invalidSignature();
    }
    // The device's own bundle holds the prekey's public half, so loading the key skips deriving it.
    const ChatCrypto::SecretBytes sharedSecret =
        ChatCrypto::x25519SharedSecret(recipient.signedPrekeyPrivateKey(),
                                       recipient.publicBundle().signedPrekey(), decoded.ephemeralPublicKey);
    const ChatCrypto::SecretBytes key = deriveEnvelopeKey(sharedSecret, routing);
    if (decoded.combinedCiphertext.size() < kMinimumBoxSize) {
        throw Failure::decryptionFailed();
    }
    const std::optional<QByteArray> canonical =
        ChatCrypto::open(key, decoded.combinedCiphertext, associatedData);
    if (!canonical) {
        throw Failure::decryptionFailed();
    }
    MessagePlaintext plaintext = MessagePlaintext::decodeCanonicalJSON(*canonical);
    // The route's id was authenticated with the envelope, while this one comes from inside the
    // plaintext; both must name the same message.
    if (plaintext.clientMessageID() != routing.clientMessageID) {
        throw Failure::invalid(QStringLiteral("message id"));
    }
    // Hashes the route with the exact envelope bytes into a 32-byte key, so the guard recognises a
    // repeated envelope, whatever the length of the message.
    const QByteArray replayKey = ChatCrypto::sha256(
        frame({Labels::bytes(Labels::kEnvelopeReplay), routing.sharedInfo(), envelope.toByteArray()}));
    // A false result means the key was not newly added, so the plaintext is dropped even though it
    // decrypted correctly.
    if (!replayGuard.insert(replayKey)) {
        throw Failure::replay();
    }
    return plaintext;
}

} // namespace ChatE2EE
