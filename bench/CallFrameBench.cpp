// A call's frame encryption on its hot path: sealing and opening a 100-byte Opus frame and a
// 30 KiB VP8 key frame, each against raw AES-128-GCM on OpenSSL over the same bytes (one context
// keyed once, a fresh IV per frame, the clear header as associated data): what the cryptor adds is
// the frame layout, the IV and the key lookup.
//
// After the table it prints each operation's CPU time as a ratio to its floor (the fastest of any
// repetitions, so --benchmark_repetitions=5 steadies them on a busy machine).

#include "calls/e2ee/FrameCryptor.h"
#include "calls/e2ee/FrameKeyRing.h"

#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace CallE2EE;
using Bytes = std::vector<std::uint8_t>;

// Both the cryptor benchmarks and the raw ones ask this, so the two sides of a ratio leave the
// same number of header bytes clear. The limit only has to separate the two registered sizes: 100
// gives Audio, 30720 gives VideoKey.
FrameKind kindOf(std::int64_t size) {
    return size <= 1000 ? FrameKind::Audio : FrameKind::VideoKey;
}

// Counts up from 0x21 and wraps past 0xff, so the byte at index 223 is 0 and the contents are the
// same on every run.
Bytes frameOf(std::int64_t size) {
    Bytes frame(static_cast<std::size_t>(size));
    std::iota(frame.begin(), frame.end(), std::uint8_t{0x21});
    return frame;
}

// The same 32 bytes that RawGcm derives its key from; change both together.
std::shared_ptr<FrameKeyRing> keyedRing() {
    auto ring = std::make_shared<FrameKeyRing>();
    ring->setKey(Bytes(32, 0x42));
    return ring;
}

// Used inside the timed loops too, so a failing operation ends the run with an exception instead
// of being timed as a quick one.
void check(bool ok) {
    if (!ok) {
        throw std::runtime_error("frame benchmark step failed");
    }
}

void BM_FrameSeal(benchmark::State& state) {
    const FrameKind kind = kindOf(state.range(0));
    const Bytes frame = frameOf(state.range(0));
    FrameCryptor cryptor(keyedRing());
    Bytes out;
    // Advances before each call, so the first frame carries 960, the second 1920; being unsigned,
    // it wraps to small values on a very long run.
    std::uint32_t timestamp = 0;
    for (auto _ : state) {
        check(cryptor.encrypt(kind, 0x1234, timestamp += 960, frame, out) == FrameResult::Passed);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameSeal)->ArgName("bytes")->Arg(100)->Arg(30 * 1024);

void BM_FrameOpen(benchmark::State& state) {
    const FrameKind kind = kindOf(state.range(0));
    // Sender and receiver share one ring, so the receiver looks up the very key the frame was
    // sealed with.
    const auto ring = keyedRing();
    FrameCryptor sender(ring);
    FrameCryptor receiver(ring);
    Bytes sealed;
    // Sealed once, before the loop: only opening is timed, and every iteration opens this same
    // frame, which the receiver has to accept again each time.
    check(sender.encrypt(kind, 0x1234, 960, frameOf(state.range(0)), sealed) == FrameResult::Passed);
    Bytes out;
    for (auto _ : state) {
        check(receiver.decrypt(kind, sealed, out) == FrameResult::Passed);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameOpen)->ArgName("bytes")->Arg(100)->Arg(30 * 1024);

// The floor: the same cipher work with nothing around it.
struct RawGcm {
    explicit RawGcm(bool sealing)
        : ctx(EVP_CIPHER_CTX_new())
        , sealing(sealing) {
        // The context gets its cipher and key here, with no IV yet. seal() and open() later pass
        // null for both and supply only the IV, which keeps the key schedule and leaves its cost
        // out of the timed loops.
        const auto key = *FrameKeyRing::deriveKey(Bytes(32, 0x42), kFrameRatchetSalt);
        check((sealing ? EVP_EncryptInit_ex2(ctx, EVP_aes_128_gcm(), key.data(), nullptr, nullptr)
                       : EVP_DecryptInit_ex2(ctx, EVP_aes_128_gcm(), key.data(), nullptr, nullptr)) == 1);
    }
    ~RawGcm() { EVP_CIPHER_CTX_free(ctx); }

    // Takes the whole frame in `in`: the first `header` bytes are only authenticated (null
    // output), the rest is encrypted to `out`, which needs room for in.size() - header bytes. The
    // tag, 16 bytes, can be read only after the final step. Each && stops at the first call that
    // fails.
    bool seal(const std::uint8_t* iv, const Bytes& in, std::size_t header, std::uint8_t* out,
              std::uint8_t* tag) {
        int len = 0;
        return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) == 1 &&
               EVP_EncryptUpdate(ctx, nullptr, &len, in.data(), static_cast<int>(header)) == 1 &&
               EVP_EncryptUpdate(ctx, out, &len, in.data() + header, static_cast<int>(in.size() - header)) ==
                   1 &&
               EVP_EncryptFinal_ex(ctx, out + len, &len) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    }

    // Mirrors seal(), except that the expected tag is set before the final step, since that step
    // compares it and fails on a mismatch. By then `out` has already been written, so its bytes
    // count only when this returns true.
    bool open(const std::uint8_t* iv, const Bytes& in, std::size_t header, std::uint8_t* out,
              std::uint8_t* tag) {
        int len = 0;
        return EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) == 1 &&
               EVP_DecryptUpdate(ctx, nullptr, &len, in.data(), static_cast<int>(header)) == 1 &&
               EVP_DecryptUpdate(ctx, out, &len, in.data() + header, static_cast<int>(in.size() - header)) ==
                   1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
               EVP_DecryptFinal_ex(ctx, out + len, &len) == 1;
    }

    EVP_CIPHER_CTX* ctx;
    // Picks the direction at construction; a context serves one direction, which is why
    // BM_RawGcmOpen builds two.
    bool sealing;
};

void BM_RawGcmSeal(benchmark::State& state) {
    const std::size_t header = clearHeaderSize(kindOf(state.range(0)));
    const Bytes frame = frameOf(state.range(0));
    RawGcm gcm(true);
    Bytes out(frame.size());
    std::uint8_t tag[16];
    std::uint8_t iv[12] = {};
    for (auto _ : state) {
        ++iv[11];
        check(gcm.seal(iv, frame, header, out.data(), tag));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawGcmSeal)->ArgName("bytes")->Arg(100)->Arg(30 * 1024);

void BM_RawGcmOpen(benchmark::State& state) {
    const std::size_t header = clearHeaderSize(kindOf(state.range(0)));
    const Bytes frame = frameOf(state.range(0));
    RawGcm sealer(true);
    RawGcm opener(false);
    Bytes sealed(frame.size());
    // The header must stand in front of the ciphertext unchanged, because open() authenticates it
    // from there. With the tag kept apart, `sealed` is exactly as long as the frame.
    std::copy_n(frame.begin(), header, sealed.begin());
    std::uint8_t tag[16];
    const std::uint8_t iv[12] = {1};
    check(sealer.seal(iv, frame, header, sealed.data() + header, tag));
    Bytes out(frame.size());
    for (auto _ : state) {
        check(opener.open(iv, sealed, header, out.data(), tag));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawGcmOpen)->ArgName("bytes")->Arg(100)->Arg(30 * 1024);

class RatioReporter final : public BenchReport::FastestReporter {
public:
    explicit RatioReporter(OutputOptions options)
        : FastestReporter(options, Measure::CpuTime, Aggregates::MedianStandsIn) {}

    void printSummary(std::ostream& out) const override {
        out << "\nAgainst raw AES-128-GCM on OpenSSL over the same bytes (1.00 = as fast; target <= 1.20):\n";
        // These must spell the registered Arg values, 30 * 1024 being 30720: the suffix makes
        // "BM_FrameSeal/bytes:30720", the name under which FastestReporter files the time.
        for (const char* bytes : {"100", "30720"}) {
            for (const auto& [what, product, floor] : {std::tuple{"seal", "BM_FrameSeal", "BM_RawGcmSeal"},
                                                       std::tuple{"open", "BM_FrameOpen", "BM_RawGcmOpen"}}) {
                const std::string suffix = std::string("/bytes:") + bytes;
                const double p = fastest(product + suffix);
                const double f = fastest(floor + suffix);
                // fastest() gives 0 for a benchmark that a filter left out, so its row is dropped
                // and nothing is divided by zero.
                if (p > 0 && f > 0) {
                    char text[128];
                    // Times arrive in seconds: 1.2e-6 against 1.0e-6 prints 1.200 us, 1.000 us and
                    // 1.20x.
                    std::snprintf(text, sizeof text, "  %-5s %6s bytes %9.3f us  floor %9.3f us  %.2fx\n",
                                  what, bytes, p * 1e6, f * 1e6, p / f);
                    out << text;
                }
            }
        }
    }
};

} // namespace

// The target is only printed, not enforced: a ratio above it still exits with 0, while an unknown
// argument gives 1 before anything runs.
int main(int argc, char** argv) {
    return BenchReport::runWithSummary<RatioReporter>(argc, argv);
}
