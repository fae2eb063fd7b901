#include "calls/e2ee/FrameCryptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Frames sealed by the room's public JavaScript SDK with our salt (dev/sdk-fixtures): our cryptor
// opens each, and seals the same plaintext into the same layout.
namespace {

using namespace CallE2EE;
using Bytes = std::vector<std::uint8_t>;

struct SdkFrame {
    const char* name;
    const char* kind; // "audio", "key" or "delta"
    int keyIndex;
    std::uint32_t ssrc;
    std::uint32_t timestamp;
    const char* plain;
    const char* sent;
    // Non-empty for a blank frame of the media server: the trailer its join answer named.
    const char* trailer;
};

void PrintTo(const SdkFrame& frame, std::ostream* os) {
    *os << frame.name;
}

const SdkFrame kSdkFrames[] = {
#include "calls/e2ee/SdkFrames.inc"
};

Bytes sdkHex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The key material the fixtures were made with: 00..1f for slot 0, a0..bf for slot 3.
Bytes sdkMaterial(int slot) {
    Bytes bytes(32);
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(slot == 0 ? 0x00 : 0xa0));
    return bytes;
}

FrameKind kindOf(std::string_view kind) {
    return kind == "key" ? FrameKind::VideoKey : kind == "delta" ? FrameKind::VideoDelta : FrameKind::Audio;
}

// Both slots keyed; `current` is the slot a sender seals with.
std::shared_ptr<FrameKeyRing> sdkRing(int current, const Bytes& trailer) {
    auto ring = std::make_shared<FrameKeyRing>();
    const int other = current == 0 ? 3 : 0;
    EXPECT_TRUE(ring->setKey(sdkMaterial(other), other));
    EXPECT_TRUE(ring->setKey(sdkMaterial(current), current));
    ring->setServerFrameTrailer(trailer);
    return ring;
}

// The frames a client seals (the server's blank frames left out).
std::vector<SdkFrame> sealedByAClient() {
    std::vector<SdkFrame> frames;
    for (const SdkFrame& f : kSdkFrames) {
        if (*f.trailer == '\0') {
            frames.push_back(f);
        }
    }
    return frames;
}

class SdkFrameInterop : public testing::TestWithParam<SdkFrame> {};
class SdkFrameLayout : public testing::TestWithParam<SdkFrame> {};

TEST_P(SdkFrameInterop, OurCryptorOpensTheSdksFrame) {
    const SdkFrame& f = GetParam();
    const Bytes trailer = sdkHex(f.trailer);
    const Bytes plain = sdkHex(f.plain);
    std::vector<FrameCryptorState> reports;
    FrameCryptor receiver(sdkRing(0, trailer), [&](FrameCryptorState state) { reports.push_back(state); });
    Bytes out;
    const FrameResult result = receiver.decrypt(kindOf(f.kind), sdkHex(f.sent), out);

    if (!trailer.empty()) {
        // The server's blank frame: the SDK plays its blank payload, we drop it; neither fails.
        EXPECT_EQ(result, FrameResult::DroppedUnencrypted);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(reports.empty());
    } else if (plain.empty()) {
        EXPECT_EQ(result, FrameResult::Passed);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(reports.empty());
    } else {
        ASSERT_EQ(result, FrameResult::Passed);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(reports, std::vector{FrameCryptorState::Ok});
    }
}

TEST_P(SdkFrameLayout, OurSealedFrameHasTheSdksLayout) {
    const SdkFrame& f = GetParam();
    const Bytes sdk = sdkHex(f.sent);
    FrameCryptor sender(sdkRing(f.keyIndex, {}));
    Bytes ours;
    ASSERT_EQ(sender.encrypt(kindOf(f.kind), f.ssrc, f.timestamp, sdkHex(f.plain), ours),
              FrameResult::Passed);

    ASSERT_EQ(ours.size(), sdk.size());
    if (sdk.empty()) {
        return;
    }
    // The clear header, the IV length and key index bytes at the end, and the IV's SSRC and
    // timestamp before them; only the IV's counter, the ciphertext and the tag differ.
    const std::size_t header = clearHeaderSize(kindOf(f.kind));
    EXPECT_TRUE(std::equal(sdk.begin(), sdk.begin() + std::ptrdiff_t(header), ours.begin()));
    EXPECT_EQ(sdk[sdk.size() - 2], kFrameIVSize);
    EXPECT_EQ(ours[ours.size() - 2], sdk[sdk.size() - 2]);
    EXPECT_EQ(ours.back(), sdk.back());
    EXPECT_EQ(ours.back(), f.keyIndex);
    const std::ptrdiff_t ivAt = std::ptrdiff_t(sdk.size() - 2 - kFrameIVSize);
    EXPECT_EQ(Bytes(ours.begin() + ivAt, ours.begin() + ivAt + 8),
              Bytes(sdk.begin() + ivAt, sdk.begin() + ivAt + 8));
}

INSTANTIATE_TEST_SUITE_P(Frames, SdkFrameInterop, testing::ValuesIn(kSdkFrames),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Frames, SdkFrameLayout, testing::ValuesIn(sealedByAClient()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdkFrameInteropTest, TheSdksFramesNeedTheirOwnKeySlot) {
    // A slot 3 frame does not open with slot 0's key in slot 3: the key index byte is really read.
    for (const SdkFrame& f : kSdkFrames) {
        if (f.keyIndex != 3) {
            continue;
        }
        auto ring = std::make_shared<FrameKeyRing>();
        ASSERT_TRUE(ring->setKey(sdkMaterial(0), 3));
        FrameCryptor receiver(ring);
        Bytes out;
        EXPECT_EQ(receiver.decrypt(kindOf(f.kind), sdkHex(f.sent), out), FrameResult::Failed) << f.name;
        EXPECT_EQ(receiver.state(), FrameCryptorState::DecryptionFailed) << f.name;
    }
}

} // namespace
