// The chat's end-to-end encryption on its hot paths: one message envelope, a 50-device registry,
// a 16 MiB attachment against raw ChaCha20-Poly1305 over the same chunks, and a page of 100 opens.
//
// After the table it prints the attachment throughputs as ratios to the raw cipher (the fastest of
// any repetitions, so --benchmark_repetitions=5 steadies them on a busy machine):
//   chunk sealing alone     the cipher work of an attachment, what the cipher can be held to
//   encryptAttachment       sealing plus the plaintext and blob digests the manifest carries;
//                           bounded by raw / (raw + 2 x SHA-256 of 16 MiB), printed beside it

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/e2ee/ChatReplayGuard.h"

#include "BenchCrypto.h"
#include "BenchIdentities.h"
#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ChatCrypto::SecretBytes;
using namespace ChatE2EE;
using namespace BenchIdentities;

// Shared by the raw, chunk, digest and whole-attachment runs, because the summary divides their
// times directly and that means something only over equal input. The benchmark names spell out 16
// MiB and do not follow this value.
constexpr qsizetype kAttachmentSize = 16 * 1024 * 1024;
constexpr int kRegistrySize = 50;
constexpr int kPageSize = 100;

// The genesis device is its own root here: its user and public identity key go into the pin, so a
// registry checked against this pin has to start from that device.
RootPin pinOf(const LocalDevice& genesis) {
    return RootPin(genesis.userID(), kEpoch, genesis.publicBundle().identityPublicKey());
}

// The smallest registry: the genesis device is the sole entry, numbered 1, and 1 is also the
// number passed for the whole registry. The 50-device benchmark keeps the same pairing, with 50
// for its last entry and for the registry.
VerifiedRegistry singleDeviceRegistry(const LocalDevice& genesis) {
    const RootPin pin = pinOf(genesis);
    return verifyRegistry(pin, pin.rootIdentityPublicKey(), 1, RegistryCheckpoint(genesis.userID(), kEpoch),
                          {RegistryDevice(genesis.publicBundle(), 1)});
}

// Repeatable bytes, so each benchmark that asks for a size gets the same input. The array may
// start uninitialized because the loop writes every position.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The cast keeps the low byte: positions 0, 1 and 2 give 0, 131 and 6 (262 - 256). 512 x
        // 131 is a multiple of 256, so without the shifted term every 512-byte block would be
        // alike; with it, position 512 gives 1 instead of 0.
        bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    return bytes;
}

// Alice's device writes to Bob's.
struct Conversation {
    // Declaration order matters: the registries below are built from these two devices, and
    // members are initialized in the order they are declared.
    LocalDevice alice = device(1, kAliceUser);
    LocalDevice bob = device(2, kBobUser);
    VerifiedRegistry aliceRegistry = singleDeviceRegistry(alice);
    VerifiedRegistry bobRegistry = singleDeviceRegistry(bob);

    // Sealing and opening both take their routing from here, so the two ends agree on every field.
    // The values are positional, and Alice's user fills both the first and the third.
    [[nodiscard]] Routing route(const QUuid& messageID) const {
        return Routing{kAliceUser, kBobUser, kAliceUser, alice.deviceID(), bob.deviceID(), messageID};
    }
    [[nodiscard]] MessagePlaintext message(const QUuid& messageID) const {
        return MessagePlaintext(messageID, QStringLiteral("2024-06-11T08:30:00Z"),
                                QStringLiteral("Привет, как дела? Встречаемся в семь у входа."), std::nullopt,
                                {});
    }
    // One ID goes into both the plaintext and the routing. The recipient is Bob's device as looked
    // up in his verified registry, not the local device itself, and the result is the encoded form
    // that open() takes.
    [[nodiscard]] QByteArray sealed(const QUuid& messageID) const {
        return seal(message(messageID), route(messageID), alice, bobRegistry.device(bob.deviceID()))
            .encoded();
    }
};

// Built on the first call and kept until exit, so references into its registries stay valid
// throughout a benchmark. Callers fetch it before their timed loop, which keeps making the devices
// and verifying the registries out of the figures.
const Conversation& conversation() {
    static const Conversation instance;
    return instance;
}

// Plaintext, routing and recipient are prepared once, so the loop times seal() alone; encoded() is
// not called in it.
void BM_SealMessageForOneDevice(benchmark::State& state) {
    const Conversation& c = conversation();
    const QUuid id = QUuid::createUuid();
    const MessagePlaintext plaintext = c.message(id);
    const Routing routing = c.route(id);
    const VerifiedDevice& recipient = c.bobRegistry.device(c.bob.deviceID());
    for (auto _ : state) {
        benchmark::DoNotOptimize(seal(plaintext, routing, c.alice, recipient));
    }
}
BENCHMARK(BM_SealMessageForOneDevice)->Unit(benchmark::kMicrosecond);

void BM_OpenMessageForOneDevice(benchmark::State& state) {
    const Conversation& c = conversation();
    const QUuid id = QUuid::createUuid();
    const QByteArray envelope = c.sealed(id);
    const Routing routing = c.route(id);
    const VerifiedDevice& sender = c.aliceRegistry.device(c.alice.deviceID());
    for (auto _ : state) {
        ReplayGuard guard; // a fresh guard each time, or the second open would be a replay
        benchmark::DoNotOptimize(open(envelope, routing, c.bob, sender, guard));
    }
}
BENCHMARK(BM_OpenMessageForOneDevice)->Unit(benchmark::kMicrosecond);

// IDs and envelopes are parallel by index, since each envelope has to be opened with the routing
// it was sealed for. Sealing happens before the loop and is not timed.
void BM_OpenPageOf100Messages(benchmark::State& state) {
    const Conversation& c = conversation();
    std::vector<QUuid> ids;
    std::vector<QByteArray> envelopes;
    for (int i = 0; i < kPageSize; ++i) {
        ids.push_back(QUuid::createUuid());
        envelopes.push_back(c.sealed(ids.back()));
    }
    const VerifiedDevice& sender = c.aliceRegistry.device(c.alice.deviceID());
    for (auto _ : state) {
        // One guard serves the whole page, which works because the 100 IDs differ. It is renewed
        // for each iteration, as the next one opens the same envelopes again.
        ReplayGuard guard;
        for (int i = 0; i < kPageSize; ++i) {
            benchmark::DoNotOptimize(open(envelopes[i], c.route(ids[i]), c.bob, sender, guard));
        }
    }
}
BENCHMARK(BM_OpenPageOf100Messages)->Unit(benchmark::kMillisecond);

// A chain of 50 devices, each authorized by the one before it.
void BM_VerifyRegistryOf50Devices(benchmark::State& state) {
    std::vector<LocalDevice> devices;
    for (int n = 1; n <= kRegistrySize; ++n) {
        devices.push_back(device(n, kAliceUser));
    }
    QList<RegistryDevice> entries{RegistryDevice(devices.front().publicBundle(), 1)};
    // Device n - 1 authorizes device n, and the entry is numbered n + 1: at n = 1 the first device
    // authorizes the second as entry 2, and at n = 49 the last entry gets 50, equal to
    // kRegistrySize.
    for (int n = 1; n < kRegistrySize; ++n) {
        entries.append(
            RegistryDevice(devices[n - 1].authorizing(devices[n]), static_cast<std::uint64_t>(n + 1)));
    }
    const RootPin pin = pinOf(devices.front());
    const RegistryCheckpoint checkpoint(kAliceUser, kEpoch);
    // A trial run outside the timing: unless all 50 devices come out, the benchmark reports an
    // error instead of a time for a registry that was not fully accepted.
    if (verifyRegistry(pin, pin.rootIdentityPublicKey(), kRegistrySize, checkpoint, entries)
            .devices()
            .size() != kRegistrySize) {
        state.SkipWithError("registry did not verify");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            verifyRegistry(pin, pin.rootIdentityPublicKey(), kRegistrySize, checkpoint, entries));
    }
}
BENCHMARK(BM_VerifyRegistryOf50Devices)->Unit(benchmark::kMillisecond);

// The sealing that encryptAttachment does, through the public chunk call, without the digests.
void BM_SealAttachmentChunks16MiB(benchmark::State& state) {
    const QByteArray plaintext = pattern(kAttachmentSize);
    const SecretBytes key = seed(9, 'k');
    const QUuid blob = QUuid::createUuid();
    const qsizetype chunkSize = attachmentChunkSize;
    // Division rounded up, so a short last chunk is counted: 10 bytes in chunks of 4 give (10 + 3)
    // / 4 = 3, while 8 bytes give 11 / 4 = 2.
    const auto chunkCount = static_cast<std::uint32_t>((kAttachmentSize + chunkSize - 1) / chunkSize);
    for (auto _ : state) {
        QList<QByteArray> chunks;
        chunks.reserve(chunkCount);
        for (std::uint32_t i = 0; i < chunkCount; ++i) {
            const qsizetype offset = i * chunkSize;
            // The minimum cuts the last chunk to what is left, as sliced() must not reach past the
            // end: with 10 bytes in chunks of 4, the third starts at 8 and takes 2. Each call also
            // gets the chunk's index and the total.
            chunks.append(sealAttachmentChunk(
                QByteArrayView(plaintext).sliced(offset, std::min(chunkSize, kAttachmentSize - offset)), key,
                blob, i, chunkCount));
        }
        benchmark::DoNotOptimize(chunks.constData());
    }
    // Counts plaintext bytes only, so throughputs compare across benchmarks whatever each adds to
    // its output.
    state.SetBytesProcessed(state.iterations() * kAttachmentSize);
}
BENCHMARK(BM_SealAttachmentChunks16MiB)->Unit(benchmark::kMillisecond);

// One of the two digests an attachment needs; the sealed blob is 16 MiB plus 28 bytes a chunk.
void BM_Sha256Of16MiB(benchmark::State& state) {
    const QByteArray bytes = pattern(kAttachmentSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChatCrypto::sha256(bytes));
    }
    state.SetBytesProcessed(state.iterations() * kAttachmentSize);
}
BENCHMARK(BM_Sha256Of16MiB)->Unit(benchmark::kMillisecond);

// Uses the same plaintext and key seed as the chunk benchmark, so the difference between the two
// times is what encryptAttachment does beyond sealing.
void BM_EncryptAttachment16MiB(benchmark::State& state) {
    const QByteArray plaintext = pattern(kAttachmentSize);
    const SecretBytes key = seed(9, 'k');
    const QUuid blob = QUuid::createUuid();
    for (auto _ : state) {
        benchmark::DoNotOptimize(encryptAttachment(plaintext, blob, AttachmentKind::File, std::nullopt,
                                                   std::nullopt, std::nullopt, key));
    }
    state.SetBytesProcessed(state.iterations() * kAttachmentSize);
}
BENCHMARK(BM_EncryptAttachment16MiB)->Unit(benchmark::kMillisecond);

void BM_DecryptAttachment16MiB(benchmark::State& state) {
    // Encrypted once before the loop, so only decryption is timed.
    const EncryptedAttachment attachment =
        encryptAttachment(pattern(kAttachmentSize), QUuid::createUuid(), AttachmentKind::File, std::nullopt,
                          std::nullopt, std::nullopt, seed(9, 'k'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(decryptAttachment(attachment));
    }
    state.SetBytesProcessed(state.iterations() * kAttachmentSize);
}
BENCHMARK(BM_DecryptAttachment16MiB)->Unit(benchmark::kMillisecond);

// The floor: ChaCha20-Poly1305 alone over the same 16 MiB in chunks of the attachment chunk size,
// one context reused. Argument 1 writes into chunks allocated once; 0 allocates them afresh each
// time, as any sealer that hands its chunks out must.
void BM_RawChaCha20Poly1305Seal16MiB(benchmark::State& state) {
    const bool reuseBuffers = state.range(0) != 0;
    const QByteArray plaintext = pattern(kAttachmentSize);
    const QByteArray key = seed(9, 'k').exposeCopy();
    const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const unsigned char ad[66] = {};
    const BenchCrypto::CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Fetched once, ahead of the loop, so looking up the algorithm does not count as cipher time.
    const BenchCrypto::Cipher cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    const qsizetype chunkSize = attachmentChunkSize;
    const qsizetype chunkCount = (kAttachmentSize + chunkSize - 1) / chunkSize;
    std::vector<QByteArray> out(static_cast<std::size_t>(chunkCount));
    for (auto _ : state) {
        if (!reuseBuffers) {
            // Replaces every chunk with an empty array, which makes the size check below fail and
            // allocate again. With reuse on, that check fails only in the first iteration.
            out.assign(static_cast<std::size_t>(chunkCount), QByteArray());
        }
        for (qsizetype i = 0; i < chunkCount; ++i) {
            const qsizetype offset = i * chunkSize;
            const qsizetype length = std::min(chunkSize, kAttachmentSize - offset);
            QByteArray& box = out[static_cast<std::size_t>(i)];
            // Each box holds a 12-byte nonce, the ciphertext at the plaintext's length and a
            // 16-byte tag: 28 bytes over the input.
            if (box.size() != 12 + length + 16) {
                box = QByteArray(12 + length + 16, Qt::Uninitialized);
            }
            auto* o = reinterpret_cast<unsigned char*>(box.data());
            int written = 0;
            int tail = 0;
            // The order is fixed by the AEAD interface: set key and nonce, feed the associated
            // data (null output), then the plaintext, finish, and only then read the tag. The
            // second update overwrites the count left by the first, so `written` is the ciphertext
            // length when the final call uses it as an offset.
            if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(),
                                    reinterpret_cast<const unsigned char*>(key.constData()), nonce,
                                    nullptr) != 1 ||
                EVP_EncryptUpdate(ctx.get(), nullptr, &written, ad, sizeof ad) != 1 ||
                EVP_EncryptUpdate(ctx.get(), o + 12, &written,
                                  reinterpret_cast<const unsigned char*>(plaintext.constData() + offset),
                                  static_cast<int>(length)) != 1 ||
                EVP_EncryptFinal_ex(ctx.get(), o + 12 + written, &tail) != 1 ||
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, o + 12 + length) != 1) {
                state.SkipWithError("EVP failure");
                return;
            }
            std::copy(nonce, nonce + 12, o);
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the chunk contents as read, so the writes into them cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kAttachmentSize);
}
// The argument name becomes part of the benchmark's name, and the summary looks up
// "/reuse_buffers:0" literally; renaming it means changing that lookup too.
BENCHMARK(BM_RawChaCha20Poly1305Seal16MiB)
    ->ArgName("reuse_buffers")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The attachment throughputs against the raw cipher in wall time.
class RatioReporter final : public BenchReport::FastestReporter {
public:
    explicit RatioReporter(OutputOptions options)
        : FastestReporter(options, Measure::RealTime) {}

    void printSummary(std::ostream& out) const override {
        // The variant with fresh allocations is the baseline, because the attachment calls also
        // return newly made chunks. Without a positive time for it there is nothing to divide by,
        // and the whole summary is left out.
        const double raw = fastest("BM_RawChaCha20Poly1305Seal16MiB/reuse_buffers:0");
        if (raw <= 0) {
            return;
        }
        out << "\nThroughput against raw ChaCha20-Poly1305 over the same 16 MiB (" << milliseconds(raw)
            << " ms; 1.00 = as fast):\n";
        // Prints raw time over measured time: 8 ms raw against 10 ms gives 0.80x, so below 1 is
        // slower than the cipher. A benchmark without a positive time loses just its own line.
        const auto line = [&](const char* what, double seconds) {
            if (seconds > 0) {
                out << "  " << std::left << std::setw(36) << what << std::right << std::setw(8)
                    << milliseconds(seconds) << " ms  " << std::fixed << std::setprecision(2) << raw / seconds
                    << "x\n";
                // Fixed notation would otherwise stay set on the caller's stream.
                out.unsetf(std::ios::floatfield);
            }
        };
        line("(a) chunk sealing alone", fastest("BM_SealAttachmentChunks16MiB"));
        line("(b) encryptAttachment with digests", fastest("BM_EncryptAttachment16MiB"));
        line("    decryptAttachment with digests", fastest("BM_DecryptAttachment16MiB"));
        const double digest = fastest("BM_Sha256Of16MiB");
        if (digest > 0) {
            line("    bound of (b): raw + 2 x SHA-256", raw + 2 * digest);
        }
    }

private:
    // Takes seconds, the unit of the fastest() values used here: 0.01234 becomes "12.34".
    [[nodiscard]] static std::string milliseconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", seconds * 1000);
        return text;
    }
};

} // namespace

int main(int argc, char** argv) {
    return BenchReport::runWithSummary<RatioReporter>(argc, argv);
}
