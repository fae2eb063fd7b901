#pragma once

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatPlaintext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <cstdint>
#include <optional>

// A chat message is sealed once per recipient device:
//
//   shared  = X25519(ephemeral, recipient signed prekey)
//   key     = HKDF-SHA256(shared, salt = SHA-256(salt label), info = sharedInfo(routing))
//   box     = ChaCha20-Poly1305(key, canonical plaintext, ad = authenticatedData(routing, ephemeral))
//   sig     = Ed25519(sender identity, frame(signature label, ad, box))
//   wire    = frame(kind label, version u32, ephemeral public key, box, sig)     <= 32,768 bytes
//
// The routing names sender and recipient users and devices, the conversation peer and the message
// id; it is bound into key, box and signature, so an envelope opens only under the route it was
// sealed for. Opening checks the signature before anything is decrypted.
namespace ChatE2EE {

class LocalDevice;
class ReplayGuard;
class VerifiedDevice;

struct Routing {
    QUuid senderUserID;
    QUuid recipientUserID;
    // The other party of the conversation as the recipient sees it; never the recipient's user.
    QUuid peerUserID;
    QUuid senderDeviceID;
    QUuid recipientDeviceID;
    QUuid clientMessageID;

    // For this layer: frame(info label, the six ids) of 153 bytes, and frame(associated-data
    // label, the six ids, ephemeral public key) of 188 bytes.
    [[nodiscard]] QByteArray sharedInfo() const;
    [[nodiscard]] QByteArray authenticatedData(QByteArrayView ephemeralPublicKey) const;

    friend bool operator==(const Routing&, const Routing&) = default;
};

struct OpaqueEnvelope {
    std::uint32_t protocolVersion = 0;
    QByteArray ephemeralPublicKey; // 32 bytes
    QByteArray combinedCiphertext; // nonce(12) ‖ ciphertext ‖ tag(16)
    QByteArray signature;          // 64 bytes

    // Throws invalid("envelope") for a field of the wrong version or size, or a result above
    // maximumEnvelopeSize.
    [[nodiscard]] QByteArray encoded() const;
    // Throws invalid("envelope") for oversized input, a wrong label or wrong part sizes,
    // invalid("frame") unless there are exactly five parts, unsupportedVersion for a version not 1.
    [[nodiscard]] static OpaqueEnvelope decode(QByteArrayView bytes);

    friend bool operator==(const OpaqueEnvelope&, const OpaqueEnvelope&) = default;
};

// Throws invalid("routing") when the route does not match sender, recipient and plaintext or names
// the recipient's user as peer. Without an ephemeral key or nonce, fresh ones are drawn; with both
// the envelope is reproducible.
[[nodiscard]] OpaqueEnvelope seal(const MessagePlaintext& plaintext, const Routing& routing,
                                  const LocalDevice& sender, const VerifiedDevice& recipient,
                                  std::optional<ChatCrypto::SecretBytes> ephemeralPrivateKey = std::nullopt,
                                  std::optional<QByteArrayView> nonce = std::nullopt);

// Checks, in this order: the route against recipient and sender (wrongRecipient), the envelope's
// form, the signature (invalidSignature), the box (decryptionFailed), the plaintext, its message id
// (invalid("message id")) and finally the guard (replay). Only a fully successful open is recorded
// in the guard, so a failed open fails the same way when retried.
[[nodiscard]] MessagePlaintext open(QByteArrayView envelope, const Routing& routing,
                                    const LocalDevice& recipient, const VerifiedDevice& verifiedSender,
                                    ReplayGuard& replayGuard);

} // namespace ChatE2EE
