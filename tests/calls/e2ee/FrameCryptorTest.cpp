/*
 * Tests the sealing and opening of single media frames in an encrypted call. A FrameCryptor takes
 * its key from a shared FrameKeyRing, which may gain keys or a server trailer while cryptors are
 * running. A sealed frame is a clear header, the ciphertext, a 16-byte tag, a 12-byte IV, the IV
 * length and the key index, so 30 bytes are added. The tests check two things separately: the
 * result returned for each frame, and the state reported through the callback, which fires on a
 * change of state and stays quiet for frames that are dropped on purpose.
 */
#include "calls/e2ee/FrameCryptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace CallE2EE;
using Bytes = std::vector<std::uint8_t>;

// Four different bytes, so a wrong byte order would show when the IV is compared.
constexpr std::uint32_t kSsrc = 0x11223344;
constexpr std::uint32_t kTimestamp = 0x3c00;

// Values wrap after 255, so any size works: size 3 from 0xfe gives fe, ff, 00. The same helper
// makes frames and key material, where 32 bytes from 0 are 00 to 1f.
Bytes countingBytes(std::size_t size, std::uint8_t start = 0) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// Reads two digits at a time. An odd last digit is dropped, and a pair that doesn't start with a
// hex digit makes std::stoi throw.
Bytes hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Each call makes a new ring, and two rings from the same material hold equal keys, as on two
// devices. The check is an EXPECT because ASSERT can't be used in a function that returns a value.
std::shared_ptr<FrameKeyRing> keyedRing(const Bytes& material = countingBytes(32)) {
    auto ring = std::make_shared<FrameKeyRing>();
    EXPECT_TRUE(ring->setKey(material));
    return ring;
}

// A cryptor that records every state it reports.
struct Recorded {
    // The callback holds this, so a Recorded has to stay where it was built: a copied or moved one
    // would still report into the first object.
    explicit Recorded(std::shared_ptr<const FrameKeyRing> ring)
        : cryptor(std::move(ring), [this](FrameCryptorState state) { reports.push_back(state); }) {}
    // Declared before the cryptor, so it is constructed earlier and destroyed later than the
    // callback that writes to it.
    std::vector<FrameCryptorState> reports;
    FrameCryptor cryptor;
};

// Opens a sealed frame by reading the layout by hand, with raw OpenSSL: a fault shared by both
// sides of the cryptor would not pass here.
std::optional<Bytes> openByHand(const Bytes& sealed, std::size_t header, const Bytes& key) {
    // 30 is the tag's 16 bytes, the IV's 12 and the two closing bytes. The last but one gives the
    // IV length.
    if (sealed.size() < 30 || sealed[sealed.size() - 2] != 12) {
        return std::nullopt;
    }
    // A sealed 100-byte frame has 130 bytes: the body ends at 100, the tag starts there, the IV
    // starts at 116, and bytes 128 and 129 are the IV length and the key index.
    const std::size_t bodyEnd = sealed.size() - 30;
    const std::uint8_t* tag = sealed.data() + bodyEnd;
    const std::uint8_t* iv = tag + 16;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Starts as a copy of header and ciphertext. The header is already in its final form, and the
    // rest is overwritten by the decryption.
    Bytes plain(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
    int len = 0;
    // With a null output the update feeds the header in as additional authenticated data: it is
    // covered by the tag but not decrypted. No IV length is set, since 12 bytes is the default for
    // GCM.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, sealed.data(), static_cast<int>(header)) == 1;
    // A frame no longer than its clear header has nothing to decrypt. Its tag is still checked
    // below.
    if (ok && bodyEnd > header) {
        ok = EVP_DecryptUpdate(ctx, plain.data() + header, &len, sealed.data() + header,
                               static_cast<int>(bodyEnd - header)) == 1;
    }
    // The expected tag must be set before the final call, which succeeds only if it matches. For
    // GCM that call writes no bytes, so a pointer to the end of the buffer is enough. The cast is
    // there because the control function takes a non-const pointer.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
         EVP_DecryptFinal_ex(ctx, plain.data() + bodyEnd, &len) == 1;
    // There is no return between creating the context and this line, so it is freed on failure
    // too.
    EVP_CIPHER_CTX_free(ctx);
    return ok ? std::optional(plain) : std::nullopt;
}

TEST(FrameCryptorTest, OpensAFrameSealedByAnIndependentImplementation) {
    // An Opus frame sealed outside this code base: key from the ring's derivation of 00..1f,
    // IV = SSRC 11223344 | timestamp 00003c00 | counter 00000001, TOC byte fc in the clear.
    const Bytes sealed =
        hex("fc6183649d8eab1ed6b750b3f767edacacc381bfcd077465bdbcd1c1111122334400003c00000000010c00");
    // The 43 bytes split into 13 of body (the clear byte and 12 of ciphertext), 16 of tag, 12 of
    // IV, then 0c for the IV length and 00 for the key slot.
    Recorded receiver(keyedRing());
    Bytes out;
    ASSERT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::Passed);
    const std::string expected = "\xfc"
                                 "opus payload";
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::Ok});
}

// clearBytes is how many leading bytes must stay readable: 1 for audio, 10 for a key frame, 3 for
// a delta frame, but no more than the frame has. A 6-byte key frame thus stays wholly in the clear
// and is still authenticated.
struct RoundTripCase {
    const char* name;
    FrameKind kind;
    std::size_t size;
    std::size_t clearBytes;
};

class FrameCryptorRoundTrip : public testing::TestWithParam<RoundTripCase> {};

const RoundTripCase kRoundTripCases[] = {
    {"OpusFrame", FrameKind::Audio, 100, 1},
    {"Vp8KeyFrame", FrameKind::VideoKey, 30 * 1024, 10},
    {"Vp8DeltaFrame", FrameKind::VideoDelta, 1200, 3},
    {"Vp8KeyFrameShorterThanItsHeader", FrameKind::VideoKey, 6, 6},
    {"OneByteAudioFrame", FrameKind::Audio, 1, 1},
};

// Checks the sealed bytes piece by piece, then opens them twice: by hand with OpenSSL and with the
// receiving cryptor.
TEST_P(FrameCryptorRoundTrip, SealsWithTheHeaderInTheClearAndOpensToTheSameBytes) {
    const RoundTripCase& c = GetParam();
    const auto ring = keyedRing();
    Recorded sender(ring);
    Recorded receiver(ring);
    const Bytes frame = countingBytes(c.size, 0x90);
    Bytes sealed;
    ASSERT_EQ(sender.cryptor.encrypt(c.kind, kSsrc, kTimestamp, frame, sealed), FrameResult::Passed);

    ASSERT_EQ(sealed.size(), frame.size() + kFrameOverhead);
    EXPECT_TRUE(
        std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.clearBytes), sealed.begin()));
    // Skipped when few or no bytes are encrypted. Two empty ranges compare as equal, so the
    // expectation would fail for the 1-byte and 6-byte frames.
    if (c.size > c.clearBytes + 8) {
        EXPECT_FALSE(std::equal(frame.begin() + static_cast<std::ptrdiff_t>(c.clearBytes), frame.end(),
                                sealed.begin() + static_cast<std::ptrdiff_t>(c.clearBytes)));
    }
    EXPECT_EQ(sealed[sealed.size() - 2], 12);
    EXPECT_EQ(sealed[sealed.size() - 1], 0);
    // The IV follows the tag. Its first eight bytes are the SSRC and the timestamp, high byte
    // first. The last four are a counter with a random start, so they are not compared.
    const std::uint8_t* iv = sealed.data() + frame.size() + kFrameTagSize;
    EXPECT_EQ(Bytes(iv, iv + 8), hex("1122334400003c00"));

    // The ring derives the frame key from the material, so the hand-written opener needs the
    // derived key and not the bytes passed to setKey.
    const Bytes key(ring->key(0)->bytes.begin(), ring->key(0)->bytes.end());
    EXPECT_EQ(openByHand(sealed, c.clearBytes, key), frame);

    Bytes opened;
    ASSERT_EQ(receiver.cryptor.decrypt(c.kind, sealed, opened), FrameResult::Passed);
    EXPECT_EQ(opened, frame);
    EXPECT_EQ(sender.reports, std::vector{FrameCryptorState::Ok});
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::Ok});
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameCryptorRoundTrip, testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TamperCase {
    // A plain function pointer, which works as long as the lambdas in the table capture nothing.
    const char* name;
    // Changes a sealed 200-byte VP8 key frame.
    void (*tamper)(Bytes&);
    // MissingKey is expected just for an index that names an empty slot, such as 3. An index
    // beyond the ring, such as 200, counts as a frame that can't be decrypted.
    FrameCryptorState reported;
};

class FrameCryptorTampering : public testing::TestWithParam<TamperCase> {};

const TamperCase kTamperCases[] = {
    {"HeaderByte", [](Bytes& f) { f[0] ^= 0x01; }, FrameCryptorState::DecryptionFailed},
    {"LastHeaderByte", [](Bytes& f) { f[9] ^= 0x80; }, FrameCryptorState::DecryptionFailed},
    {"CiphertextByte", [](Bytes& f) { f[100] ^= 0x01; }, FrameCryptorState::DecryptionFailed},
    {"TagByte", [](Bytes& f) { f[f.size() - 30] ^= 0x01; }, FrameCryptorState::DecryptionFailed},
    {"IVByte", [](Bytes& f) { f[f.size() - 5] ^= 0x01; }, FrameCryptorState::DecryptionFailed},
    {"IVLengthByte", [](Bytes& f) { f[f.size() - 2] = 16; }, FrameCryptorState::DecryptionFailed},
    {"ZeroIVLength", [](Bytes& f) { f[f.size() - 2] = 0; }, FrameCryptorState::DecryptionFailed},
    {"EmptyKeySlot", [](Bytes& f) { f.back() = 3; }, FrameCryptorState::MissingKey},
    {"KeyIndexOutsideTheRing", [](Bytes& f) { f.back() = 200; }, FrameCryptorState::DecryptionFailed},
    // The cut leaves the IV's last byte where the IV length goes: the random counter's low byte,
    // which reads as a valid length once in 256 frames.
    {"LastByteCut",
     [](Bytes& f) {
         // With the last byte gone, the old IV length, 12, is read as the key index and the
         // counter's low byte as the IV length.
         f.pop_back();
         // A counter byte that happens to be 12 becomes 13, so the length check rejects the frame
         // in every run and not just in most.
         f[f.size() - 2] = f[f.size() - 2] == 12 ? 13 : f[f.size() - 2];
     },
     FrameCryptorState::DecryptionFailed},
    {"CutToTheTrailer", [](Bytes& f) { f.erase(f.begin(), f.end() - 30); },
     FrameCryptorState::DecryptionFailed},
    {"CutBelowTheTrailer", [](Bytes& f) { f.erase(f.begin(), f.end() - 29); },
     FrameCryptorState::DecryptionFailed},
    {"ExtraByteBeforeTheTrailer", [](Bytes& f) { f.insert(f.end() - 30, 0x00); },
     FrameCryptorState::DecryptionFailed},
};

// The tampered frame is the first one the receiver sees, so the very first failure must already be
// reported, with no allowance for a few bad frames.
TEST_P(FrameCryptorTampering, DropsTheFrameAndReportsTheFailureAtOnce) {
    const auto ring = keyedRing();
    FrameCryptor sender(ring);
    Recorded receiver(ring);
    Bytes sealed;
    ASSERT_EQ(sender.encrypt(FrameKind::VideoKey, kSsrc, kTimestamp, countingBytes(200), sealed),
              FrameResult::Passed);
    GetParam().tamper(sealed);

    // Filled beforehand, so the emptiness check proves that decrypt clears the output on failure
    // and leaves no stale bytes for a decoder.
    Bytes out = countingBytes(50);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoKey, sealed, out), FrameResult::Failed);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(receiver.reports, std::vector{GetParam().reported});
    // A second bad frame is no new transition.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoKey, sealed, out), FrameResult::Failed);
    EXPECT_EQ(receiver.reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameCryptorTampering, testing::ValuesIn(kTamperCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCryptorTest, AKeyFrameOpenedAsADeltaFrameDoesNotAuthenticate) {
    // The receiver takes the frame type from the packetiser: a lie about it moves the clear header.
    const auto ring = keyedRing();
    FrameCryptor sender(ring);
    Recorded receiver(ring);
    Bytes sealed;
    Bytes out;
    ASSERT_EQ(sender.encrypt(FrameKind::VideoKey, kSsrc, kTimestamp, countingBytes(300), sealed),
              FrameResult::Passed);
    // The sender left 10 bytes clear and the receiver assumes 3. It would authenticate a shorter
    // header and treat seven clear bytes as ciphertext, so the tag can't match.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoDelta, sealed, out), FrameResult::Failed);
    EXPECT_TRUE(out.empty());
}

TEST(FrameCryptorTest, AWrongKeyGivesNoFrameAndOneFailureReport) {
    FrameCryptor sender(keyedRing(countingBytes(32)));
    // Key material 01 to 20 against the sender's 00 to 1f. Both rings are filled, so this is a
    // wrong key and not a missing one.
    Recorded receiver(keyedRing(countingBytes(32, 1)));
    Bytes sealed;
    Bytes out;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, kTimestamp + 960u * static_cast<unsigned>(i),
                                 countingBytes(80), sealed),
                  FrameResult::Passed);
        EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::Failed);
        EXPECT_TRUE(out.empty());
    }
    // Five failed frames, one report: the state changes with the first and stays there for the
    // other four.
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::DecryptionFailed});
    EXPECT_EQ(receiver.cryptor.state(), FrameCryptorState::DecryptionFailed);
}

TEST(FrameCryptorTest, FramesBeforeTheKeyAreDroppedSilentlyAndFailuresAfterItAreReported) {
    const auto senderRing = keyedRing();
    FrameCryptor sender(senderRing);
    auto receiverRing = std::make_shared<FrameKeyRing>();
    Recorded receiver(receiverRing);
    Bytes sealed;
    Bytes out;
    ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, kTimestamp, countingBytes(60), sealed),
              FrameResult::Passed);

    // No key yet: neither a good frame nor garbage ends the call.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::DroppedBeforeKey);
    // Seven bytes are too short for the trailer alone, yet the answer is the same as for a good
    // frame: without a key the format is not held against the sender.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, countingBytes(7), out),
              FrameResult::DroppedBeforeKey);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(receiver.reports.empty());
    EXPECT_EQ(receiver.cryptor.state(), FrameCryptorState::New);

    // The receiver was built with this ring while it was empty. The key set now takes effect on
    // the next frame, without a new cryptor.
    ASSERT_TRUE(receiverRing->setKey(countingBytes(32)));
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::Passed);
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::Ok});

    // Audio has one clear byte, so byte 3 lies in the ciphertext.
    sealed[3] ^= 0x40;
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::Failed);
    // The failure is added after the earlier Ok: a working state doesn't hide a later failure. The
    // extra parentheses keep the macro from splitting its arguments at the comma in the braces.
    EXPECT_EQ(receiver.reports, (std::vector{FrameCryptorState::Ok, FrameCryptorState::DecryptionFailed}));
}

TEST(FrameCryptorTest, EmptyFramesPassUnsealedBothWaysWithoutAReport) {
    // Discontinuous transmission sends empty frames in silence; the room's other clients pass them
    // as they are and fail to open a sealed one.
    auto ring = std::make_shared<FrameKeyRing>();
    Recorded sender(ring);
    Recorded receiver(ring);
    // The pass without a key has to come first, since the ring is shared and keeps its key once
    // set.
    for (const bool keyed : {false, true}) {
        if (keyed) {
            ASSERT_TRUE(ring->setKey(countingBytes(32)));
        }
        for (const FrameKind kind : {FrameKind::Audio, FrameKind::VideoKey, FrameKind::VideoDelta}) {
            // Filled beforehand, as an output left untouched would otherwise look like an empty
            // frame passed through.
            Bytes out = countingBytes(3);
            EXPECT_EQ(sender.cryptor.encrypt(kind, kSsrc, kTimestamp, Bytes{}, out), FrameResult::Passed);
            EXPECT_TRUE(out.empty());
            out = countingBytes(3);
            EXPECT_EQ(receiver.cryptor.decrypt(kind, Bytes{}, out), FrameResult::Passed);
            EXPECT_TRUE(out.empty());
        }
    }
    // An empty frame proves nothing about the key: it reports no working encryption.
    EXPECT_TRUE(sender.reports.empty());
    EXPECT_TRUE(receiver.reports.empty());
    EXPECT_EQ(receiver.cryptor.state(), FrameCryptorState::New);

    // Nor does it clear a failure.
    Bytes out;
    // The last but one of the bytes 00 to 27 is 26, which is 38 and not an IV length of 12, so
    // this frame fails. The empty one after it passes, but the reports still end with the failure.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, countingBytes(40), out), FrameResult::Failed);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, Bytes{}, out), FrameResult::Passed);
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::DecryptionFailed});
}

TEST(FrameCryptorTest, SendingBeforeTheKeyDropsTheFrameWithoutAReport) {
    Recorded sender(std::make_shared<FrameKeyRing>());
    Bytes out = countingBytes(4);
    // The frame is not handed back unsealed: the output is cleared, so nothing can go out in the
    // clear by mistake.
    EXPECT_EQ(sender.cryptor.encrypt(FrameKind::Audio, kSsrc, kTimestamp, countingBytes(60), out),
              FrameResult::DroppedBeforeKey);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(sender.reports.empty());
}

TEST(FrameCryptorTest, FramesMarkedAsSentInTheClearAreDroppedBeforeAndAfterTheKey) {
    // payload | magic bytes | frame type byte: the form in which a media server injects a frame.
    Bytes injected = countingBytes(40);
    injected.insert(injected.end(), kUnencryptedMagicBytes.begin(), kUnencryptedMagicBytes.end());
    injected.push_back(0x01);

    auto ring = std::make_shared<FrameKeyRing>();
    Recorded receiver(ring);
    Bytes out;
    // The marker is looked at before the key: with an empty ring the answer is DroppedUnencrypted
    // and not DroppedBeforeKey. With a key it is the same, and no failure is reported.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, injected, out), FrameResult::DroppedUnencrypted);
    ASSERT_TRUE(ring->setKey(countingBytes(32)));
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, injected, out), FrameResult::DroppedUnencrypted);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoKey, injected, out), FrameResult::DroppedUnencrypted);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(receiver.reports.empty());
}

// Takes the payload by value, so the caller's frame stays as it was and can be used again with
// another trailer.
Bytes withTrailer(Bytes payload, const Bytes& trailer) {
    payload.insert(payload.end(), trailer.begin(), trailer.end());
    return payload;
}

TEST(FrameCryptorTest, FramesEndingWithTheServerTrailerAreDroppedWithoutAFailure) {
    // The media server's blank frames: payload | the trailer it named when the room was joined.
    const Bytes trailer = hex("5b2e07a1c4d3f9608e11");
    const Bytes opusSilence = hex("f8fffe00000000000000");
    const Bytes vp8Blank = hex("1002009d012a080008000047088585");
    const auto ring = std::make_shared<FrameKeyRing>();
    ring->setServerFrameTrailer(trailer);
    Recorded receiver(ring);
    Bytes out;
    // The same frames run before and after the key is set, and the answer must not depend on it.
    for (const bool keyed : {false, true}) {
        if (keyed) {
            ASSERT_TRUE(ring->setKey(countingBytes(32)));
        }
        EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(opusSilence, trailer), out),
                  FrameResult::DroppedUnencrypted);
        EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoKey, withTrailer(vp8Blank, trailer), out),
                  FrameResult::DroppedUnencrypted);
        // A frame made of the trailer alone, with an empty payload, still counts as marked.
        EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::VideoDelta, trailer, out),
                  FrameResult::DroppedUnencrypted);
        EXPECT_TRUE(out.empty());
    }
    // The client default trailer stays recognised beside it, and sealed frames still open.
    Bytes marked = countingBytes(40);
    marked.insert(marked.end(), kUnencryptedMagicBytes.begin(), kUnencryptedMagicBytes.end());
    marked.push_back(0x01);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, marked, out), FrameResult::DroppedUnencrypted);
    FrameCryptor sender(ring);
    Bytes sealed;
    // The content is that of a blank frame, but without the trailer it is ordinary audio and must
    // make the round trip. What marks a frame is its ending, not its payload.
    ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, kTimestamp, opusSilence, sealed), FrameResult::Passed);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, sealed, out), FrameResult::Passed);
    EXPECT_EQ(out, opusSilence);
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::Ok});

    // Only the whole trailer marks a frame: its last bytes alone are an unopenable frame.
    const Bytes tail(trailer.begin() + 1, trailer.end());
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(opusSilence, tail), out),
              FrameResult::Failed);
}

TEST(FrameCryptorTest, ANewServerTrailerReplacesTheOldOneForCryptorsAlreadyRunning) {
    // A full reconnect joins a new server session, which may name another trailer.
    const Bytes first = hex("0102030405060708");
    const Bytes second = hex("a1a2a3a4a5a6a7a8");
    const Bytes blank = hex("f8fffe0000");
    const auto ring = keyedRing();
    Recorded receiver(ring);
    Bytes out;
    // Without a trailer from the server, a frame ending with one is just a frame that fails.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(blank, first), out),
              FrameResult::Failed);

    ring->setServerFrameTrailer(first);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(blank, first), out),
              FrameResult::DroppedUnencrypted);
    // The ring holds one server trailer at a time, so a frame ending with the first one is no
    // longer recognised and fails.
    ring->setServerFrameTrailer(second);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(blank, second), out),
              FrameResult::DroppedUnencrypted);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(blank, first), out),
              FrameResult::Failed);
    // A join that names none stops the marking.
    ring->setServerFrameTrailer({});
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, withTrailer(blank, second), out),
              FrameResult::Failed);
    // Four frames failed with marked ones in between, and there is still one report: a dropped
    // marked frame doesn't take the cryptor out of its failed state.
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::DecryptionFailed});
}

// AES-GCM loses its protection when an IV is used twice under one key, so each frame must get its
// own.
TEST(FrameCryptorTest, IVsNeverRepeatOverTenThousandFramesOfOneTrack) {
    // Same SSRC and a timestamp that stands still or wraps: only the counter keeps the IVs apart.
    const auto ring = keyedRing();
    FrameCryptor sender(ring);
    FrameCryptor other(ring);
    std::set<Bytes> ivs;
    Bytes sealed;
    const Bytes frame = countingBytes(20);
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        // Timestamps repeat on purpose: frames 4 and 5 both get 2, and frames 0 and 21 both get
        // ffffffff. An IV made of SSRC and timestamp alone would soon repeat.
        const std::uint32_t timestamp = (i % 3 == 0) ? 0xffffffffu - (i % 7) : i / 2;
        ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, timestamp, frame, sealed), FrameResult::Passed);
        // The 12 IV bytes, without the length and the key index behind them. The insertion reports
        // false if the set already holds them.
        ASSERT_TRUE(ivs.emplace(sealed.end() - 14, sealed.end() - 2).second) << "repeated IV at frame " << i;
    }
    // A second cryptor of the same track starts its counter elsewhere.
    ASSERT_EQ(other.encrypt(FrameKind::Audio, kSsrc, 0, frame, sealed), FrameResult::Passed);
    const Bytes otherIV(sealed.end() - 14, sealed.end() - 2);
    ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, 0, frame, sealed), FrameResult::Passed);
    EXPECT_NE(otherIV, Bytes(sealed.end() - 14, sealed.end() - 2));
}

TEST(FrameCryptorTest, FramesNameTheirKeySlotSoOlderSlotsStillOpenAfterAKeyChange) {
    const auto senderRing = keyedRing();
    // A separate ring with the same key, so each side has to take the key change on its own, as
    // two devices do.
    const auto receiverRing = keyedRing();
    FrameCryptor sender(senderRing);
    Recorded receiver(receiverRing);
    Bytes beforeChange;
    Bytes afterChange;
    Bytes out;
    ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, 1, countingBytes(50), beforeChange),
              FrameResult::Passed);
    // A key set at index 1 becomes the one used for sealing, while the key in slot 0 remains in
    // the ring for frames sealed earlier.
    ASSERT_TRUE(senderRing->setKey(countingBytes(32, 9), 1));
    ASSERT_TRUE(receiverRing->setKey(countingBytes(32, 9), 1));
    ASSERT_EQ(sender.encrypt(FrameKind::Audio, kSsrc, 2, countingBytes(50), afterChange),
              FrameResult::Passed);
    EXPECT_EQ(afterChange.back(), 1);

    // The newer frame is opened first and the older one second, so the slot must be taken from
    // each frame's last byte. A receiver that used just the latest key would fail on the second
    // frame.
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, afterChange, out), FrameResult::Passed);
    EXPECT_EQ(receiver.cryptor.decrypt(FrameKind::Audio, beforeChange, out), FrameResult::Passed);
    EXPECT_EQ(out, countingBytes(50));
    EXPECT_EQ(receiver.reports, std::vector{FrameCryptorState::Ok});
}

} // namespace
