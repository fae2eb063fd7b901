// A call's media key: sealing it for 1, 3 and 10 devices of the callee, and opening one envelope,
// each against the same primitives called straight on OpenSSL (the floor that no framing, checking
// or wrapping can beat).
//
//   prepare floor, per device   X25519 key generation and agreement, HKDF-SHA256, ChaCha20-Poly1305
//                               seal, Ed25519 signature (the signing key loaded once per call)
//   open floor                  Ed25519 verification, X25519 agreement (the device's prekey already
//                               loaded), HKDF-SHA256, ChaCha20-Poly1305 open
//
// After the table it prints each operation's CPU time as a ratio to its floor's (the fastest of any
// repetitions, so --benchmark_repetitions=5 steadies them on a busy machine).

#include "calls/core/CallSecurity.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatRegistry.h"

#include "BenchCrypto.h"
#include "BenchIdentities.h"
#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ChatCrypto::SecretBytes;
using namespace BenchCrypto;
using namespace BenchIdentities;
using namespace ChatE2EE;

// Each operation is timed twice, once through CallSecurity and once as a hand-written sequence of
// OpenSSL calls doing the same cryptographic steps on inputs of the same size. Both sides use the
// same identities: one device of Alice calls, and one or more devices of Bob receive. Keys,
// registries and fixed inputs are made ahead of the timed loops, so a loop holds only the work of
// one call. The reporter then finds each pair by its registered benchmark name and divides the two
// times, so names, device counts and summary must change together.
const QUuid kCall(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));

// Device 1 of the user is the genesis and authorizes all the others.
VerifiedRegistry registryOf(const std::vector<LocalDevice>& devices) {
    // The list must not be empty, since its first device becomes the root of the registry.
    const LocalDevice& genesis = devices.front();
    const RootPin pin(genesis.userID(), kEpoch, genesis.publicBundle().identityPublicKey());
    QList<RegistryDevice> entries{RegistryDevice(genesis.publicBundle(), 1)};
    for (std::size_t i = 1; i < devices.size(); ++i) {
        // Entries are numbered from 1 without gaps: the genesis has 1, so the device at index 1
        // gets 2.
        entries.append(RegistryDevice(genesis.authorizing(devices[i]), i + 1));
    }
    // The size passed here equals the number of the last entry; three devices give entries 1, 2
    // and 3, and 3 is passed.
    return verifyRegistry(pin, pin.rootIdentityPublicKey(), devices.size(),
                          RegistryCheckpoint(genesis.userID(), kEpoch), entries);
}

// Keeps the devices, whose private keys the open benchmarks need, beside the registry built from
// their public bundles.
struct Peer {
    std::vector<LocalDevice> devices;
    VerifiedRegistry registry;
};

Peer bobWith(int count) {
    std::vector<LocalDevice> devices;
    for (int n = 0; n < count; ++n) {
        // Ten devices take numbers 100 to 109, which stay apart from Alice's device number 1.
        devices.push_back(device(100 + n, kBobUser));
    }
    // The registry has to be built before the devices are moved into the result, because it reads
    // them.
    VerifiedRegistry registry = registryOf(devices);
    return Peer{std::move(devices), std::move(registry)};
}

const LocalDevice& alice() {
    // Built on the first call and then shared, so every benchmark signs with the same identity.
    static const LocalDevice instance = device(1, kAliceUser);
    return instance;
}

const VerifiedRegistry& aliceRegistry() {
    // With a single device the loop in registryOf adds nothing, and the genesis is the only entry.
    static const VerifiedRegistry instance = registryOf({alice()});
    return instance;
}

// ---- the product ----

void BM_PrepareOutgoing(benchmark::State& state) {
    // Creating the devices and verifying their registry happens once, before the loop, and is not
    // timed.
    const Peer bob = bobWith(static_cast<int>(state.range(0)));
    const CallSecurityMaterial material{kAliceUser, alice(), bob.registry};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallSecurity::prepareOutgoing(kCall, kBobUser, material));
    }
}
// ArgName and Arg produce names such as BM_PrepareOutgoing/devices:3, the exact strings that
// printSummary looks up.
BENCHMARK(BM_PrepareOutgoing)->ArgName("devices")->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_OpenIncoming(benchmark::State& state) {
    const Peer bob = bobWith(1);
    // Sealed once by Alice for Bob's only device; the loop opens this same envelope again and
    // again, so sealing never enters the measurement.
    const CallKeyEnvelope envelope =
        CallSecurity::prepareOutgoing(kCall, kBobUser, {kAliceUser, alice(), bob.registry}).envelopes.first();
    // The roles are reversed from sealing: Bob's device is now the local one, and Alice's registry
    // describes the other side.
    const CallSecurityMaterial material{kBobUser, bob.devices.front(), aliceRegistry()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallSecurity::openIncoming(kCall, kAliceUser, envelope, material));
    }
}
BENCHMARK(BM_OpenIncoming)->Unit(benchmark::kMicrosecond);

// ---- the floor: the same primitives on OpenSSL ----

// Inputs of the sizes the envelope uses: associated data 206, HKDF info 176, plaintext 65 bytes;
// the signed statement is 12 bytes of prefixes, a 29-byte label, the associated data and the box.
struct FloorInputs {
    QByteArray associatedData = QByteArray(206, '\1');
    QByteArray info = QByteArray(176, '\2');
    // The length is fixed at 32 because derive passes that number rather than asking the array.
    QByteArray salt = QByteArray(32, '\3');
    QByteArray plaintext = QByteArray(65, '\4');
    // A 65-byte plaintext becomes a 93-byte box, so the whole signed message is 41 + 206 + 93 =
    // 340 bytes.
    QByteArray statementHead = QByteArray(12 + 29, '\5');
};

EVP_KDF* hkdf() {
    // Fetched once and kept for the life of the process; fetching on each derivation would add an
    // algorithm lookup to the floor.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    return kdf;
}

const EVP_CIPHER* chacha() {
    // Held for the same reason as the KDF: an explicitly fetched cipher spares each initialization
    // a lookup.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, SN_chacha20_poly1305, nullptr);
    return cipher;
}

QByteArray derive(const QByteArray& secret, const FloorInputs& in) {
    const KdfCtx ctx(EVP_KDF_CTX_new(hkdf()));
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed below makes OpenSSL measure the string itself.
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    // No mode is set, so HKDF runs both extract and expand. The secret must be 32 bytes long, and
    // the const casts are sound because these parameters are only read.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.constData()), 32),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(in.salt.constData()), 32),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(in.info.constData()),
                                          static_cast<size_t>(in.info.size())),
        OSSL_PARAM_construct_end()};
    QByteArray key(32, '\0');
    check(ctx && EVP_KDF_derive(ctx.get(), u(key), 32, params) == 1);
    return key;
}

// X25519 gives both sides the same secret, so this serves the sender (ephemeral private key,
// prekey) and the receiver (prekey, ephemeral public key). Importing the peer's raw key is part of
// the cost.
QByteArray agree(EVP_PKEY* own, const QByteArray& peerPublic) {
    const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(peerPublic), 32));
    const PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
    QByteArray secret(32, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t length = 32;
    check(peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
          EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
          EVP_PKEY_derive(ctx.get(), u(secret), &length) == 1);
    return secret;
}

// nonce ‖ ciphertext ‖ tag, or the plaintext when opening.
QByteArray chachaSeal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad) {
    // For 65 bytes of plaintext the box has 93: the nonce at 0 to 11, the ciphertext at 12 to 76
    // and the tag at 77 to 92.
    QByteArray box(12 + plaintext.size() + 16, '\0');
    // The nonce is drawn straight into the head of the box, and the cipher then reads it from
    // there, so this must come before the initialization.
    check(RAND_bytes(u(box), 12) == 1);
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    // The update with a null output feeds the associated data and must precede the plaintext.
    // Ciphertext is as long as plaintext, so the final step adds no bytes, but the tag can be read
    // only after it.
    check(ctx && EVP_EncryptInit_ex2(ctx.get(), chacha(), u(key), u(box), nullptr) == 1 &&
          EVP_EncryptUpdate(ctx.get(), nullptr, &written, u(aad), static_cast<int>(aad.size())) == 1 &&
          EVP_EncryptUpdate(ctx.get(), u(box) + 12, &written, u(plaintext),
                            static_cast<int>(plaintext.size())) == 1 &&
          EVP_EncryptFinal_ex(ctx.get(), u(box) + 12 + plaintext.size(), &written) == 1 &&
          EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, u(box) + 12 + plaintext.size()) == 1);
    return box;
}

QByteArray chachaOpen(const QByteArray& key, const QByteArray& box, const QByteArray& aad) {
    // 28 is the 12-byte nonce plus the 16-byte tag, so a 93-byte box yields 65 bytes; a box must
    // be at least that long.
    QByteArray plaintext(box.size() - 28, '\0');
    QByteArray tag = box.right(16);
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    // The expected tag has to be set before the final step, which compares it; a changed box, key
    // or associated data makes that step fail.
    check(ctx && EVP_DecryptInit_ex2(ctx.get(), chacha(), u(key), u(box), nullptr) == 1 &&
          EVP_DecryptUpdate(ctx.get(), nullptr, &written, u(aad), static_cast<int>(aad.size())) == 1 &&
          EVP_DecryptUpdate(ctx.get(), u(plaintext), &written, u(box) + 12,
                            static_cast<int>(plaintext.size())) == 1 &&
          EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, u(tag)) == 1 &&
          EVP_DecryptFinal_ex(ctx.get(), u(plaintext) + plaintext.size(), &written) == 1);
    return plaintext;
}

QByteArray sign(EVP_PKEY* key, const QByteArray& message) {
    const MdCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    size_t length = 64;
    // The digest is null because Ed25519 does its own hashing, and the message goes in whole, in a
    // single call.
    check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
          EVP_DigestSign(ctx.get(), u(signature), &length, u(message), static_cast<size_t>(message.size())) ==
              1);
    return signature;
}

bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u(publicKey), 32));
    const MdCtx ctx(EVP_MD_CTX_new());
    // Compared with 1 because OpenSSL reports a mismatch as 0 and some errors as negative values;
    // an unusable key also ends as false.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), u(signature), 64, u(message), static_cast<size_t>(message.size())) ==
               1;
}

void BM_PrepareOutgoingFloor(benchmark::State& state) {
    const Peer bob = bobWith(static_cast<int>(state.range(0)));
    // Copied out beforehand so that reading the bundles is not timed.
    std::vector<QByteArray> prekeys;
    for (const LocalDevice& d : bob.devices) {
        prekeys.push_back(d.publicBundle().signedPrekey());
    }
    const FloorInputs in;
    const QByteArray identitySeed = alice().identityPrivateKey().exposeCopy();
    for (auto _ : state) {
        // Drawn for its cost only: what is sealed below is the filler plaintext of the envelope's
        // size, not this key.
        QByteArray mediaKey(32, '\0');
        check(RAND_bytes(u(mediaKey), 32) == 1);
        // Loaded inside the timed loop but outside the device loop, so ten devices share one load.
        const Pkey identity(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(identitySeed), 32));
        check(identity != nullptr);
        std::vector<QByteArray> signatures;
        signatures.reserve(prekeys.size());
        for (const QByteArray& prekey : prekeys) {
            // Every device gets its own ephemeral key, hence its own agreement and derived key;
            // this part of the floor grows with the device count.
            const Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
            QByteArray ephemeralPublic(32, '\0');
            size_t length = 32;
            check(ephemeral &&
                  EVP_PKEY_get_raw_public_key(ephemeral.get(), u(ephemeralPublic), &length) == 1);
            const QByteArray key = derive(agree(ephemeral.get(), prekey), in);
            const QByteArray box = chachaSeal(key, in.plaintext, in.associatedData);
            // The signature covers the box, so sealing has to come first.
            signatures.push_back(sign(identity.get(), in.statementHead + in.associatedData + box));
        }
        benchmark::DoNotOptimize(signatures.data());
    }
}
BENCHMARK(BM_PrepareOutgoingFloor)
    ->ArgName("devices")
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);

void BM_OpenIncomingFloor(benchmark::State& state) {
    const Peer bob = bobWith(1);
    const FloorInputs in;
    const QByteArray prekeySeed = bob.devices.front().signedPrekeyPrivateKey().exposeCopy();
    const Pkey prekey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(prekeySeed), 32));
    const Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    QByteArray ephemeralPublic(32, '\0');
    size_t length = 32;
    check(prekey && ephemeral &&
          EVP_PKEY_get_raw_public_key(ephemeral.get(), u(ephemeralPublic), &length) == 1);
    // One side's keys are enough to seal here, since the loop repeats the same agreement and so
    // derives the same key.
    const QByteArray box =
        chachaSeal(derive(agree(prekey.get(), ephemeralPublic), in), in.plaintext, in.associatedData);
    // Joined once before the loop, so the open floor does not pay for assembling the statement.
    const QByteArray statement = in.statementHead + in.associatedData + box;
    const QByteArray identitySeed = alice().identityPrivateKey().exposeCopy();
    const Pkey identity(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(identitySeed), 32));
    const QByteArray signature = sign(identity.get(), statement);
    const QByteArray identityPublic = alice().publicBundle().identityPublicKey();
    for (auto _ : state) {
        // The signature is checked before any key is derived, and its result goes through check so
        // that a failed verification cannot pass as a fast one.
        check(verify(identityPublic, statement, signature));
        const QByteArray key = derive(agree(prekey.get(), ephemeralPublic), in);
        benchmark::DoNotOptimize(chachaOpen(key, box, in.associatedData));
    }
}
BENCHMARK(BM_OpenIncomingFloor)->Unit(benchmark::kMicrosecond);

// Prepare and open against their floors in CPU time.
class RatioReporter final : public BenchReport::FastestReporter {
public:
    explicit RatioReporter(OutputOptions options)
        : FastestReporter(options, Measure::CpuTime, Aggregates::MedianStandsIn) {}

    void printSummary(std::ostream& out) const override {
        out << "\nAgainst the same primitives on OpenSSL (1.00 = as fast; targets: prepare <= 1.25, "
               "open <= 1.30):\n";
        const auto line = [&](const std::string& what, const std::string& product, const std::string& floor) {
            const double p = fastest(product);
            const double f = fastest(floor);
            // Without a positive time for both sides the line is left out, which also keeps the
            // division defined.
            if (p > 0 && f > 0) {
                char text[128];
                // Times arrive in seconds and are printed in microseconds: 0.00025 against 0.0002
                // shows 250.0 us, floor 200.0 us, 1.25x.
                std::snprintf(text, sizeof text, "  %-28s %9.1f us  floor %9.1f us  %.2fx\n", what.c_str(),
                              p * 1e6, f * 1e6, p / f);
                out << text;
            }
        };
        // These must match the Arg values of both prepare benchmarks; a count added only there
        // would be measured but missing from the summary.
        for (const char* devices : {"1", "3", "10"}) {
            line(std::string("prepareOutgoing, ") + devices + " devices",
                 std::string("BM_PrepareOutgoing/devices:") + devices,
                 std::string("BM_PrepareOutgoingFloor/devices:") + devices);
        }
        line("openIncoming", "BM_OpenIncoming", "BM_OpenIncomingFloor");
    }
};

} // namespace

int main(int argc, char** argv) {
    return BenchReport::runWithSummary<RatioReporter>(argc, argv);
}
