#include "FuzzFixtures.h"
#include "calls/core/CallLabels.h"
#include "calls/core/CallSecurity.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

// Outside bytes as a call's media-key envelope from Alice's device to Bob's. The first byte picks
// the door:
//   even   the rest is the envelope's JSON text: decode, write back, and open it at Bob's device, so
//          texts that keep the form reach the route checks and the signature
//   odd    the rest is the plaintext inside a box that Alice's device really seals and signs, so the
//          opening's frame reader sees any bytes behind a valid signature
namespace {

const QUuid kCall(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));

QByteArray part(QByteArrayView bytes) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(static_cast<std::uint32_t>(bytes.size()), out.data());
    return out + bytes.toByteArray();
}

QByteArray label(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The sealing steps over any plaintext, with a fixed ephemeral key and nonce.
CallKeyEnvelope sealedPlaintext(const FuzzFixtures::Conversation& c, QByteArrayView plaintext) {
    const QByteArray routing =
        part(label(CallLabels::kRouting)) + part(QByteArray("\0\0\0\1", 4)) +
        part(ChatE2EE::uuidBytes(kCall)) + part(ChatE2EE::uuidBytes(c.alice.userID())) +
        part(ChatE2EE::uuidBytes(c.alice.deviceID())) + part(ChatE2EE::uuidBytes(c.bob.userID())) +
        part(ChatE2EE::uuidBytes(c.bob.deviceID()));
    const ChatCrypto::SecretBytes ephemeral = FuzzFixtures::seed(40, 'x');
    const QByteArray e = ChatCrypto::x25519PublicKey(ephemeral);
    const QByteArray a = part(label(CallLabels::kAssociatedData)) + part(routing) + part(e);
    const ChatCrypto::SecretBytes key = ChatCrypto::hkdfSha256(
        ChatCrypto::x25519SharedSecret(ephemeral, c.bob.publicBundle().signedPrekey()).view(),
        ChatCrypto::sha256(label(CallLabels::kDerivationSalt)),
        part(label(CallLabels::kDerivationInfo)) + part(routing), 32);
    const QByteArray box = ChatCrypto::seal(key, QByteArray(12, '\7'), plaintext, a);
    const QByteArray signature = ChatCrypto::ed25519Sign(
        c.alice.identityPrivateKey(), part(label(CallLabels::kSignature)) + part(a) + part(box));
    return CallKeyEnvelope::make(1, kCall, c.alice.userID(), c.alice.deviceID(), c.bob.userID(),
                                 c.bob.deviceID(), e, box, signature);
}

void open(const FuzzFixtures::Conversation& c, const CallKeyEnvelope& envelope) {
    const CallSecurityContext context = CallSecurity::openIncoming(
        envelope.callID(), c.alice.userID(), envelope, {c.bob.userID(), c.bob, c.aliceRegistry});
    if (context.mediaKey().size() != 32) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFixtures::Conversation conversation;
    if (size == 0) {
        return 0;
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    if (data[0] % 2 == 0) {
        try {
            const CallKeyEnvelope envelope = CallKeyEnvelope::decode(bytes);
            // Whatever decodes writes out and reads back as the same value.
            if (CallKeyEnvelope::decode(envelope.encode()) != envelope) {
                __builtin_trap();
            }
            open(conversation, envelope);
        } catch (const std::exception&) {
        }
        return 0;
    }
    // A box holds at most 256 - 28 plaintext bytes.
    if (bytes.size() > 228) {
        return 0;
    }
    try {
        open(conversation, sealedPlaintext(conversation, bytes));
    } catch (const CallSecurityFailure& failure) {
        // Behind a valid signature the only way out is a plaintext that is no sealed key.
        if (failure.kind() != CallSecurityFailure::Kind::DecryptionFailed) {
            __builtin_trap();
        }
    }
    return 0;
}
