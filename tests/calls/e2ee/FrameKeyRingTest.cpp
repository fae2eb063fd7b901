/*
 * Checks how a key ring turns raw key material into a 16-byte frame key and how it files keys by
 * slot. The tests feed fresh rings the fixed bytes of countingMaterial, so a derived key can be
 * compared with a known one, and read back through key(index), which gives null for an empty slot
 * or an index outside the ring.
 */
#include "calls/e2ee/FrameKeyRing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using namespace CallE2EE;

std::vector<std::uint8_t> countingMaterial() {
    std::vector<std::uint8_t> material(32);
    std::iota(material.begin(), material.end(), std::uint8_t{0});
    return material;
}

TEST(FrameKeyRingTest, DerivesTheKeyOfAnIndependentHkdf) {
    // HKDF-SHA-256(material 00..1f, salt = the ratchet salt, info = 128 zero bytes, 16 bytes).
    const std::array<std::uint8_t, 16> expected = {0x42, 0x5e, 0x60, 0xed, 0x4c, 0x5d, 0x83, 0x36,
                                                   0x0e, 0x99, 0x45, 0xe3, 0xc3, 0x84, 0x13, 0xa4};
    const auto material = countingMaterial();
    EXPECT_EQ(FrameKeyRing::deriveKey(material, kFrameRatchetSalt), expected);

    FrameKeyRing ring;
    ASSERT_TRUE(ring.setKey(material));
    ASSERT_NE(ring.key(0), nullptr);
    EXPECT_EQ(ring.key(0)->bytes, expected);
    EXPECT_NE(FrameKeyRing::deriveKey(material, "another salt"), expected);
}

TEST(FrameKeyRingTest, SetKeyFillsTheNamedSlotAndMakesItCurrent) {
    FrameKeyRing ring;
    EXPECT_FALSE(ring.hasAnyKey());
    EXPECT_EQ(ring.currentIndex(), 0);
    const auto material = countingMaterial();
    const std::uint64_t before = ring.generation();

    ASSERT_TRUE(ring.setKey(material, 5));
    EXPECT_TRUE(ring.hasAnyKey());
    EXPECT_EQ(ring.currentIndex(), 5);
    EXPECT_NE(ring.key(5), nullptr);
    EXPECT_EQ(ring.key(0), nullptr);
    EXPECT_NE(ring.generation(), before);

    // Without an index the current slot is replaced.
    const auto old = ring.key(5);
    // The old key is read after its slot has been refilled, so whatever key() returned must keep
    // its bytes through the replacement.
    ASSERT_TRUE(ring.setKey(std::vector<std::uint8_t>(32, 7)));
    EXPECT_EQ(ring.currentIndex(), 5);
    EXPECT_NE(ring.key(5)->bytes, old->bytes);
}

TEST(FrameKeyRingTest, RefusesEmptyMaterialAndIndicesOutsideTheRing) {
    FrameKeyRing ring;
    const auto material = countingMaterial();
    EXPECT_FALSE(ring.setKey({}));
    // An explicit -1 is refused, not taken as "the current slot"; valid indices run from 0 to
    // kDefaultKeyRingSize - 1.
    EXPECT_FALSE(ring.setKey(material, -1));
    EXPECT_FALSE(ring.setKey(material, kDefaultKeyRingSize));
    EXPECT_FALSE(ring.hasAnyKey());
    EXPECT_EQ(ring.key(kDefaultKeyRingSize), nullptr);
    EXPECT_EQ(ring.key(-1), nullptr);
}

} // namespace
