/*
 * Seals one call's media key separately for each verified device of the callee, and opens the
 * envelope addressed to this device. On the way out the account and peer are checked, a key is
 * taken or drawn, and each recipient gets an envelope of its own; on the way in the call, the
 * route and the sender's registry entry are checked before signature and decryption. Both
 * directions build their bytes with the same frame helpers, so the two sides agree only when every
 * routed field does. Both end in a CallSecurityContext that pairs the key with the media
 * identities allowed to hold it.
 */
#include "calls/core/CallSecurity.h"

#include "calls/core/CallLabels.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatRegistry.h"
#include "core/OpenSslHandles.h"
#include "core/Uuid.h"

#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>
#include <new>

// Sealing: E = X25519 public of a fresh ephemeral key; R = routing frame; A = frame(aad label, R, E);
// K = HKDF-SHA256(X25519(e, recipient prekey), salt = SHA-256(salt label), info = frame(info label, R));
// C = ChaCha20-Poly1305(K, fresh nonce, frame(media-key label, key), A); signed by the sender's
// identity key over frame(signature label, A, C). Opening checks the signature before anything else.

QString CallSecurityFailure::description() const {
    switch (m_kind) {
    case Kind::InvalidEnvelope:
        return QStringLiteral("Некорректный ключевой конверт звонка.");
    case Kind::NoVerifiedRecipientDevices:
        return QStringLiteral("У собеседника нет активных доверенных устройств.");
    case Kind::WrongCall:
        return QStringLiteral("Ключевой конверт относится к другому звонку.");
    case Kind::WrongRoute:
        return QStringLiteral("Ключевой конверт предназначен другому пользователю или устройству.");
    case Kind::UnverifiedDevice:
        return QStringLiteral("Устройство участника звонка не является активным доверенным устройством.");
    case Kind::InvalidSignature:
        return QStringLiteral("Подпись ключевого конверта звонка недействительна.");
    case Kind::DecryptionFailed:
        return QStringLiteral("Не удалось открыть ключ шифрования звонка.");
    case Kind::RandomGenerationFailed:
        return QStringLiteral("Не удалось безопасно создать ключ шифрования звонка.");
    }
    // Reached only when m_kind holds none of the listed values; the result is then a null string.
    return {};
}

namespace {

using Kind = CallSecurityFailure::Kind;
using ChatCrypto::SecretBytes;

// Stored in the envelope and also framed into the routing bytes, so both the signature and the
// derived key depend on it.
constexpr std::uint32_t kVersion = 1;
// Serves the media key, the ephemeral private keys and the derived cipher key alike.
constexpr qsizetype kKeySize = 32;
// The media-key label and the key itself.
constexpr qsizetype kPlaintextParts = 2;

[[noreturn]] void fail(Kind kind) {
    throw CallSecurityFailure(kind);
}

// A view without a copy or a terminating zero; the labels are constants, so it never outlives its
// bytes.
QByteArrayView labelBytes(std::string_view label) {
    return QByteArrayView(label.data(), static_cast<qsizetype>(label.size()));
}

// Length-prefixed parts back to back, written in one allocation.
QByteArray frame(std::initializer_list<QByteArrayView> parts) {
    // The prefixes keep the borders between parts: "ab", "c" takes 4 + 2 + 4 + 1 = 11 bytes and
    // differs from "a", "bc", although the joined text is the same.
    qsizetype total = 0;
    for (const QByteArrayView part : parts) {
        // A longer part would have its size cut to 32 bits in the prefix and no longer decode to
        // the same parts.
        if (static_cast<quint64>(part.size()) > std::numeric_limits<std::uint32_t>::max()) {
            fail(Kind::InvalidEnvelope);
        }
        total += 4 + part.size();
    }
    // May start uninitialized because the second loop walks the same parts and fills exactly the
    // total counted above.
    QByteArray out(total, Qt::Uninitialized);
    char* cursor = out.data();
    for (const QByteArrayView part : parts) {
        qToBigEndian(static_cast<std::uint32_t>(part.size()), cursor);
        cursor += 4;
        std::copy(part.begin(), part.end(), cursor);
        cursor += part.size();
    }
    return out;
}

// Exactly `expectedParts` whole parts and nothing after them; anything else cannot be a sealed key.
QList<QByteArrayView> decodeFrame(QByteArrayView data, qsizetype expectedParts) {
    // The views point into the input and own nothing, so the caller must keep that buffer alive
    // while using them.
    QList<QByteArrayView> parts;
    qsizetype offset = 0;
    while (offset < data.size()) {
        // A prefix needs four bytes, so one to three left over are an error. Bytes after the last
        // expected part fail here too, before their length is read.
        if (data.size() - offset < 4 || parts.size() >= expectedParts) {
            fail(Kind::DecryptionFailed);
        }
        const quint64 length = qFromBigEndian<std::uint32_t>(data.data() + offset);
        offset += 4;
        // Compared with what is left rather than added to the offset, so a huge prefix cannot
        // overflow. With 10 bytes left, a length of 10 ends the loop exactly and 11 fails.
        if (length > static_cast<quint64>(data.size() - offset)) {
            fail(Kind::DecryptionFailed);
        }
        parts.append(data.sliced(offset, static_cast<qsizetype>(length)));
        offset += static_cast<qsizetype>(length);
    }
    // Catches too few parts; empty input skips the loop and lands here with none.
    if (parts.size() != expectedParts) {
        fail(Kind::DecryptionFailed);
    }
    return parts;
}

// Every draw from the random source; whatever failure it reports becomes ours. Running out of memory
// is no failure of the source and passes on as it is.
template <class Draw>
auto drawRandom(Draw draw) {
    try {
        return draw();
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this handler must stay first or the next one
        // would report it as RandomGenerationFailed.
        throw;
    } catch (const std::exception&) {
        fail(Kind::RandomGenerationFailed);
    }
}

QByteArray randomBytes(qsizetype count) {
    return drawRandom([count] { return ChatCrypto::randomBytes(count); });
}

SecretBytes randomSecret(qsizetype count) {
    return drawRandom([count] { return ChatCrypto::randomSecret(count); });
}

// The caller's identity key loaded once for all the envelopes of a call: loading it derives its
// public half, which costs as much as a signature, so loading it per envelope would nearly double
// the signing. Fails as the crypto layer does, so its failures pass on like the other primitives'.
class Signer final {
public:
    explicit Signer(const SecretBytes& seed) {
        if (seed.size() != ChatCrypto::kKeySize) {
            throw ChatE2EE::Failure::cryptoFailure();
        }
        // OpenSSL reads the 32 raw bytes as the Ed25519 seed and returns null on failure, which
        // the next check turns into an exception.
        m_key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(seed.view().data()),
                                                 static_cast<size_t>(seed.size())));
        if (!m_key) {
            throw ChatE2EE::Failure::cryptoFailure();
        }
    }

    // Uses a new digest context for each message, so one Signer can sign many envelopes without
    // state carried between them.
    [[nodiscard]] QByteArray sign(const QByteArray& message) const {
        const ossl::MdCtx ctx(EVP_MD_CTX_new());
        QByteArray signature(ChatCrypto::kSignatureSize, Qt::Uninitialized);
        size_t length = static_cast<size_t>(signature.size());
        // Ed25519 does its own hashing, so OpenSSL requires a null digest and the one-shot call.
        // The length goes in as the buffer's capacity and comes back as the bytes written, so it
        // must be compared last.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<size_t>(message.size())) != 1 ||
            length != static_cast<size_t>(ChatCrypto::kSignatureSize)) {
            throw ChatE2EE::Failure::cryptoFailure();
        }
        return signature;
    }

private:
    // Never null once the constructor has finished, since a failed load throws.
    ossl::Pkey m_key;
};

// Sender and recipient are the envelope's roles, not local and remote. seal() and open() must pass
// them in the same order, or the associated data and the derived key would differ.
QByteArray routingFrame(const QUuid& callID, const QUuid& senderUserID, const QUuid& senderDeviceID,
                        const QUuid& recipientUserID, const QUuid& recipientDeviceID) {
    char version[4];
    qToBigEndian(kVersion, version);
    return frame({labelBytes(CallLabels::kRouting), QByteArrayView(version, 4), uuidBytes(callID),
                  uuidBytes(senderUserID), uuidBytes(senderDeviceID), uuidBytes(recipientUserID),
                  uuidBytes(recipientDeviceID)});
}

// Hashed once on first use; the static lives on, so the returned reference stays valid between
// calls.
const QByteArray& derivationSalt() {
    static const QByteArray salt = ChatCrypto::sha256(labelBytes(CallLabels::kDerivationSalt));
    return salt;
}

// The routing bytes in the info tie the key to one call and one pair of devices: the same shared
// secret with another call id yields another key.
SecretBytes deriveKey(const SecretBytes& sharedSecret, const QByteArray& routing) {
    return ChatCrypto::hkdfSha256(sharedSecret.view(), derivationSalt(),
                                  frame({labelBytes(CallLabels::kDerivationInfo), routing}), kKeySize);
}

// The associated data already holds the routing and the ephemeral public key, so one signature
// covers those and the ciphertext. Both sides must build the statement here to get identical
// bytes.
QByteArray signedStatement(const QByteArray& associatedData, const QByteArray& combinedCiphertext) {
    return frame({labelBytes(CallLabels::kSignature), associatedData, combinedCiphertext});
}

// The caller supplies a new ephemeral private key for each envelope.
CallKeyEnvelope seal(const SecretBytes& mediaKey, const QUuid& callID, const ChatE2EE::LocalDevice& sender,
                     const Signer& senderSigner, const ChatE2EE::VerifiedDevice& recipient,
                     const SecretBytes& ephemeralPrivateKey) {
    const QUuid& recipientUserID = recipient.bundle().userID();
    // A call key is never sealed to a device of the caller's own user.
    if (recipientUserID == sender.userID()) {
        fail(Kind::WrongRoute);
    }
    QByteArray ephemeralPublicKey = ChatCrypto::x25519PublicKey(ephemeralPrivateKey);
    const QByteArray routing =
        routingFrame(callID, sender.userID(), sender.deviceID(), recipientUserID, recipient.deviceID());
    const QByteArray associatedData =
        frame({labelBytes(CallLabels::kAssociatedData), routing, ephemeralPublicKey});
    // The public half is at hand, so loading the key pair skips deriving it a second time.
    const SecretBytes sharedSecret =
        ChatCrypto::x25519SharedSecret(ephemeralPrivateKey, ephemeralPublicKey, recipient.signedPrekey());
    const SecretBytes key = deriveKey(sharedSecret, routing);
    // The plaintext is 4 + 25 + 4 + 32 = 65 bytes; open() takes it apart with decodeFrame().
    const SecretBytes plaintext(frame({labelBytes(CallLabels::kMediaKey), mediaKey.view()}));
    // Not passed on separately: the combined ciphertext carries it, as open() receives no nonce of
    // its own.
    const QByteArray nonce = randomBytes(ChatCrypto::kNonceSize);
    QByteArray combinedCiphertext = ChatCrypto::seal(key, nonce, plaintext.view(), associatedData);
    QByteArray signature = senderSigner.sign(signedStatement(associatedData, combinedCiphertext));
    // The ephemeral key and ciphertext are moved only now, after the associated data and the
    // signature have used them.
    return CallKeyEnvelope::make(kVersion, callID, sender.userID(), sender.deviceID(), recipientUserID,
                                 recipient.deviceID(), std::move(ephemeralPublicKey),
                                 std::move(combinedCiphertext), std::move(signature));
}

QByteArray open(const CallKeyEnvelope& envelope, const ChatE2EE::LocalDevice& recipient,
                const ChatE2EE::VerifiedDevice& verifiedSender) {
    // The routing frame below is built from the envelope's fields but the keys come from these two
    // device objects, so both must name the same devices.
    if (envelope.recipientUserID() != recipient.userID() ||
        envelope.recipientDeviceID() != recipient.deviceID() ||
        envelope.senderUserID() != verifiedSender.bundle().userID() ||
        envelope.senderDeviceID() != verifiedSender.deviceID()) {
        fail(Kind::WrongRoute);
    }
    const QByteArray routing =
        routingFrame(envelope.callID(), envelope.senderUserID(), envelope.senderDeviceID(),
                     envelope.recipientUserID(), envelope.recipientDeviceID());
    const QByteArray associatedData =
        frame({labelBytes(CallLabels::kAssociatedData), routing, envelope.ephemeralPublicKey()});
    // Before any decryption: nothing of an unauthenticated envelope reaches the key agreement.
    if (!ChatCrypto::ed25519Verify(verifiedSender.identityPublicKey(),
                                   signedStatement(associatedData, envelope.combinedCiphertext()),
                                   envelope.signature())) {
        fail(Kind::InvalidSignature);
    }
    // The same secret as in seal(), reached from the other halves: this device's prekey private
    // key and the sender's ephemeral public key.
    const SecretBytes sharedSecret = ChatCrypto::x25519SharedSecret(recipient.signedPrekeyPrivateKey(),
                                                                    recipient.publicBundle().signedPrekey(),
                                                                    envelope.ephemeralPublicKey());
    const SecretBytes key = deriveKey(sharedSecret, routing);
    const std::optional<QByteArray> opened =
        ChatCrypto::open(key, envelope.combinedCiphertext(), associatedData);
    if (!opened) {
        fail(Kind::DecryptionFailed);
    }
    const SecretBytes plaintext(*opened);
    const QList<QByteArrayView> parts = decodeFrame(plaintext.view(), kPlaintextParts);
    // decodeFrame() has ensured two parts, so both indexes exist. The label refuses a plaintext of
    // the same shape that is not a media key.
    if (parts[0] != labelBytes(CallLabels::kMediaKey) || parts[1].size() != kKeySize) {
        fail(Kind::DecryptionFailed);
    }
    // A copy, because the view points into the plaintext that is destroyed on return.
    return parts[1].toByteArray();
}

} // namespace

CallSecurityContext CallSecurityContext::make(QUuid callID, QByteArray mediaKey, QString localRTCIdentity,
                                              QSet<QString> allowedRemoteRTCIdentities) {
    // Both directions pass through this check, so a context always has a full-length key and at
    // least one allowed remote identity. The call id is taken as it is.
    if (mediaKey.size() != kKeySize || localRTCIdentity.isEmpty() || allowedRemoteRTCIdentities.isEmpty()) {
        fail(Kind::InvalidEnvelope);
    }
    CallSecurityContext context;
    context.m_callID = callID;
    context.m_mediaKey = std::move(mediaKey);
    context.m_localRTCIdentity = std::move(localRTCIdentity);
    context.m_allowed = std::move(allowedRemoteRTCIdentities);
    return context;
}

namespace CallSecurity {

CallOutgoingSecurity prepareOutgoing(const QUuid& callID, const QUuid& peerID,
                                     const CallSecurityMaterial& material,
                                     std::optional<QByteArray> mediaKey) {
    // The local device must belong to the signed-in account and the registry to the peer being
    // called; otherwise the key would be sealed under the wrong identities.
    if (material.accountID != material.localDevice.userID() ||
        material.peerRegistry.pin().userID() != peerID) {
        fail(Kind::WrongRoute);
    }
    const QList<ChatE2EE::VerifiedDevice> recipients = material.peerRegistry.devices();
    // Without this an empty registry would fail only later, in CallSecurityContext::make, as the
    // less telling InvalidEnvelope.
    if (recipients.isEmpty()) {
        fail(Kind::NoVerifiedRecipientDevices);
    }
    const SecretBytes key = mediaKey ? SecretBytes(*std::move(mediaKey)) : randomSecret(kKeySize);
    // Matters for a key handed in by the caller, which may have any length.
    if (key.size() != kKeySize) {
        fail(Kind::InvalidEnvelope);
    }
    const Signer signer(material.localDevice.identityPrivateKey());
    QList<CallKeyEnvelope> envelopes;
    envelopes.reserve(recipients.size());
    QSet<QString> allowed;
    allowed.reserve(recipients.size());
    // The media key is shared while each envelope gets its own ephemeral key: two callee devices
    // give two envelopes and two allowed identities. An exception for one recipient abandons the
    // whole result, so no partial list is returned.
    for (const ChatE2EE::VerifiedDevice& recipient : recipients) {
        const SecretBytes ephemeralPrivateKey = randomSecret(kKeySize);
        envelopes.append(seal(key, callID, material.localDevice, signer, recipient, ephemeralPrivateKey));
        allowed.insert(rtcIdentity(recipient.bundle().userID(), recipient.deviceID()));
    }
    CallSecurityContext context = CallSecurityContext::make(
        callID, key.exposeCopy(), rtcIdentity(material.localDevice.userID(), material.localDevice.deviceID()),
        std::move(allowed));
    return CallOutgoingSecurity{std::move(context), std::move(envelopes)};
}

CallSecurityContext openIncoming(const QUuid& callID, const QUuid& peerID, const CallKeyEnvelope& envelope,
                                 const CallSecurityMaterial& material) {
    // Compares the id the caller expects with the one in the envelope, which the signature checked
    // later also covers.
    if (envelope.callID() != callID) {
        fail(Kind::WrongCall);
    }
    // Ties the envelope to the expected peer and to this account and device, so one meant for
    // another of the user's devices stops here, before the registry lookup.
    if (material.accountID != material.localDevice.userID() ||
        material.peerRegistry.pin().userID() != peerID || envelope.senderUserID() != peerID ||
        envelope.recipientUserID() != material.accountID ||
        envelope.recipientDeviceID() != material.localDevice.deviceID()) {
        fail(Kind::WrongRoute);
    }
    // A pointer because the lookup sits inside the try block; it refers into the peer registry,
    // which must stay alive until the end of this function.
    const ChatE2EE::VerifiedDevice* sender = nullptr;
    try {
        sender = &material.peerRegistry.device(envelope.senderDeviceID());
    } catch (const ChatE2EE::Failure& failure) {
        // Only this case is reported as an unverified device; other registry failures pass on
        // unchanged.
        if (failure.failureCase() != ChatE2EE::Failure::Case::InvalidDeviceChain) {
            throw;
        }
        fail(Kind::UnverifiedDevice);
    }
    QByteArray mediaKey = open(envelope, material.localDevice, *sender);
    // Only the device that sealed the key is allowed as remote: a caller with three devices still
    // gives a set of one.
    return CallSecurityContext::make(
        callID, std::move(mediaKey),
        rtcIdentity(material.localDevice.userID(), material.localDevice.deviceID()),
        {rtcIdentity(sender->bundle().userID(), sender->deviceID())});
}

// Both sides name devices through this function, so the entry the caller allows for a callee
// device equals the local identity that device computes for itself.
QString rtcIdentity(const QUuid& /*userID*/, const QUuid& deviceID) {
    return canonicalUuid(deviceID);
}

} // namespace CallSecurity
