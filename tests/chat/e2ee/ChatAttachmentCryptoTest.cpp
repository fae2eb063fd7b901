/*
 * Checks how attachments are sealed and opened, first chunk by chunk and then as a whole. A sealed
 * chunk is a 12-byte nonce, the ciphertext and a 16-byte tag, and it opens only with the same key,
 * blob ID, index and chunk count. Whole attachments are cut into such chunks and described by a
 * manifest that holds the key, the sizes and the plaintext hash, while the hash of the joined
 * ciphertext is kept beside it. Bad calls are run through failureOf and compared with the exact
 * failure, because a malformed argument and a box that does not authenticate must be told apart.
 * Fixed keys, nonces and a counting random source make the results repeatable.
 */
#include "chat/e2ee/ChatAttachmentCrypto.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"

#include "chat/e2ee/ChatIdentityTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>

#include <random>
#include <string>

using namespace ChatE2EE;
using ChatCrypto::SecretBytes;

namespace {

const QUuid kBlobID(QStringLiteral("99999999-8888-4777-8666-555555555555"));
// Differs from the first ID in its last digit only, so even the smallest change of blob has to be
// noticed.
const QUuid kOtherBlobID(QStringLiteral("99999999-8888-4777-8666-555555555556"));
const SecretBytes
    kKey(QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
// Twelve bytes, the nonce length that every sealed chunk begins with.
const QByteArray kNonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");
// The most plaintext one chunk may hold: 786432 bytes, or 768 KiB.
constexpr qsizetype kChunk = attachmentChunkSize;

// Pins the random source for one test, counting what it hands out, and puts the previous one back.
class CountingRandomSource final {
public:
    // The source calls back into this object, so the object has to stay where it is while the
    // source is installed.
    CountingRandomSource()
        : m_scope([this](char* out, qsizetype size) {
            ++m_calls;
            for (qsizetype i = 0; i < size; ++i) {
                // Counts on through successive draws: a first draw of 12 bytes gives 0 to 11 and
                // the next starts at 12. After 255 it wraps to 0, so two draws can repeat only
                // after many bytes.
                out[i] = static_cast<char>(m_next++);
            }
        }) {}
    // Counts requests and not bytes, so one nonce is one call whatever its length.
    [[nodiscard]] int calls() const { return m_calls; }

private:
    int m_calls = 0;
    unsigned char m_next = 0;
    ChatIdentityTest::ScopedRandomSource m_scope; // last: the counters exist before it is used
};

using ChatIdentityTest::failureOf;

// Makes test content that differs from chunk to chunk. The first term alone repeats every 256
// bytes, and a chunk is a multiple of 256, so all chunks would look alike. The second term shifts
// them: byte 0 is 0, but byte 786432, the first of the second chunk, is 3133 & 0xFF = 61. Swapped
// chunks are therefore noticed.
QByteArray pattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    }
    return out;
}

// The failure for a chunk whose arguments or length break the rules, as opposed to
// decryptionFailed for one that is well formed but does not authenticate.
const Failure kInvalidChunk = Failure::invalid(QStringLiteral("attachment chunk"));

// ---- one chunk ----

TEST(AttachmentChunkTest, FrozenSealOfFixedKeyNonceBlobAndPosition) {
    // With the nonce given, sealing is fully determined, so the result can be compared byte for
    // byte. A change to the layout or to the data bound into the tag shows up here, and would
    // leave chunks sealed earlier unreadable.
    const QByteArray sealed = sealAttachmentChunk(QByteArrayView("attachment chunk one"), kKey, kBlobID, 1, 3,
                                                  QByteArrayView(kNonce));
    // 48 bytes: the 12 of the nonce, readable at the front, 20 of ciphertext and 16 of tag.
    EXPECT_EQ(sealed.toHex(),
              QByteArray("a0a1a2a3a4a5a6a7a8a9aaab6ddf0c3e2e8eafc8ce7bd377948f9390bd31bdda96bca1d15322"
                         "9d3d3c8d79fef0272eed"));
    EXPECT_EQ(openAttachmentChunk(sealed, kKey, kBlobID, 1, 3), QByteArray("attachment chunk one"));
}

TEST(AttachmentChunkTest, EmptyChunkSealsToExactly28BytesAndOpensToEmpty) {
    const QByteArray sealed = sealAttachmentChunk({}, kKey, kBlobID, 0, 1, QByteArrayView(kNonce));
    EXPECT_EQ(sealed.toHex(), QByteArray("a0a1a2a3a4a5a6a7a8a9aaabc095f2ec8b093b0fa2630c265cb234a9"));
    // 12 bytes of nonce, none of ciphertext and 16 of tag. This is also the shortest box that can
    // be opened.
    EXPECT_EQ(sealed.size(), 28);
    // An empty result is a valid plaintext here and not a sign of failure.
    const QByteArray opened = openAttachmentChunk(sealed, kKey, kBlobID, 0, 1);
    EXPECT_TRUE(opened.isEmpty());
}

// One way in which opening differs from sealing. The chunk is sealed as index 2 of 5, and each row
// changes exactly one thing, so a failure points to that one.
struct ChunkContextCase {
    const char* name;
    QUuid blobID;
    std::uint32_t index;
    std::uint32_t count;
    // Offset into the sealed bytes, counted from the start of the nonce.
    qsizetype flippedByte; // -1: none
    // Only the first character is used, repeated to 32 bytes. The key thus has a valid length and
    // is merely the wrong one.
    const char* otherKey;  // nullptr: the sealing key
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ChunkContextCase& row, std::ostream* out) {
    *out << row.name;
}

class AttachmentChunkContextTest : public testing::TestWithParam<ChunkContextCase> {};

TEST_P(AttachmentChunkContextTest, OpensOnlyUnderTheSealingKeyBlobPositionAndCount) {
    const ChunkContextCase& c = GetParam();
    // Sealed without a given nonce, so each row gets a random one. The outcome must not depend on
    // it.
    QByteArray sealed = sealAttachmentChunk(pattern(1000), kKey, kBlobID, 2, 5);
    if (c.flippedByte >= 0) {
        sealed[c.flippedByte] = static_cast<char>(sealed[c.flippedByte] ^ 0x01);
    }
    const SecretBytes key = c.otherKey ? SecretBytes(QByteArray(32, *c.otherKey)) : kKey;
    // Every mismatch gives the same failure, so the caller does not learn which part was wrong.
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(sealed, key, c.blobID, c.index, c.count); }),
              Failure::decryptionFailed());
}

// The sealed chunk has 1000 + 28 = 1028 bytes: the nonce at 0 to 11, the ciphertext at 12 to 1011
// and the tag at 1012 to 1027. The offsets 0, 500 and 1027 hit one part each, the last being the
// final byte.
INSTANTIATE_TEST_SUITE_P(Cases, AttachmentChunkContextTest,
                         testing::Values(ChunkContextCase{"OtherBlob", kOtherBlobID, 2, 5, -1, nullptr},
                                         ChunkContextCase{"OtherIndex", kBlobID, 3, 5, -1, nullptr},
                                         ChunkContextCase{"OtherCount", kBlobID, 2, 4, -1, nullptr},
                                         ChunkContextCase{"OtherKey", kBlobID, 2, 5, -1, "k"},
                                         ChunkContextCase{"FlippedNonceByte", kBlobID, 2, 5, 0, nullptr},
                                         ChunkContextCase{"FlippedCiphertextByte", kBlobID, 2, 5, 500,
                                                          nullptr},
                                         ChunkContextCase{"FlippedTagByte", kBlobID, 2, 5, 1027, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments that break the rules before any cryptography matters: an index that is not below the
// count, or a key that is not 32 bytes long.
struct ChunkArgumentCase {
    const char* name;
    std::uint32_t index;
    std::uint32_t count;
    qsizetype keySize;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ChunkArgumentCase& row, std::ostream* out) {
    *out << row.name;
}

class AttachmentChunkArgumentTest : public testing::TestWithParam<ChunkArgumentCase> {};

TEST_P(AttachmentChunkArgumentTest, SealAndOpenRefuseBadArgumentsAsInvalidChunk) {
    const ChunkArgumentCase& c = GetParam();
    const SecretBytes key(QByteArray(c.keySize, 'k'));
    EXPECT_EQ(
        failureOf([&] { (void)sealAttachmentChunk(QByteArrayView("x"), key, kBlobID, c.index, c.count); }),
        kInvalidChunk);
    // This box is sound, so opening it can be refused only for the arguments. The failure must be
    // the invalid chunk and not a failed decryption, which means that the arguments are judged
    // first.
    const QByteArray sealed = sealAttachmentChunk(QByteArrayView("x"), kKey, kBlobID, 0, 1);
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(sealed, key, kBlobID, c.index, c.count); }),
              kInvalidChunk);
}

// Valid indexes run from 0 to count - 1, so a count of 0 allows none. The key sizes stand one byte
// to either side of 32, plus the empty key.
INSTANTIATE_TEST_SUITE_P(Cases, AttachmentChunkArgumentTest,
                         testing::Values(ChunkArgumentCase{"IndexZeroOfCountZero", 0, 0, 32},
                                         ChunkArgumentCase{"IndexEqualToCount", 3, 3, 32},
                                         ChunkArgumentCase{"IndexAboveCount", 7, 3, 32},
                                         ChunkArgumentCase{"KeyOf31Bytes", 0, 1, 31},
                                         ChunkArgumentCase{"KeyOf33Bytes", 0, 1, 33},
                                         ChunkArgumentCase{"EmptyKey", 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AttachmentChunkTest, PlaintextOfAFullChunkSealsAndOneByteMoreDoesNot) {
    const QByteArray full = pattern(kChunk);
    const QByteArray sealed = sealAttachmentChunk(full, kKey, kBlobID, 0, 1);
    EXPECT_EQ(sealed.size(), kChunk + 28);
    EXPECT_EQ(openAttachmentChunk(sealed, kKey, kBlobID, 0, 1), full);
    // The limit applies to the plaintext: 786432 bytes seal into 786460, and 786433 are refused.
    EXPECT_EQ(failureOf([&] { (void)sealAttachmentChunk(pattern(kChunk + 1), kKey, kBlobID, 0, 1); }),
              kInvalidChunk);
}

TEST(AttachmentChunkTest, OpenedPlaintextAboveAChunkIsRefusedEvenWhenAuthentic) {
    // Only a sender that bypasses the chunk rules can make this; the reader still refuses it.
    const QByteArray associatedData =
        frame({QByteArray("velarin-chat-blob-chunk-v1"), uuidBytes(kBlobID), QByteArray::fromHex("00000000"),
               QByteArray::fromHex("00000001")});
    // Uses the lower-level seal directly, because sealAttachmentChunk refuses a plaintext of this
    // length.
    const QByteArray oversized = ChatCrypto::seal(kKey, kNonce, pattern(kChunk + 1), associatedData);
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(oversized, kKey, kBlobID, 0, 1); }), kInvalidChunk);
}

TEST(AttachmentChunkTest, BoxShorterThanNonceAndTagIsInvalidWithoutAnAttemptToOpen) {
    const QByteArray sealed = sealAttachmentChunk({}, kKey, kBlobID, 0, 1);
    // 27 bytes is one less than nonce and tag together, so there is nothing that could be opened.
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(sealed.first(27), kKey, kBlobID, 0, 1); }),
              kInvalidChunk);
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(QByteArray(), kKey, kBlobID, 0, 1); }),
              kInvalidChunk);
    // 28 bytes is just long enough to be tried, so the failure changes from invalid chunk to
    // failed decryption.
    EXPECT_EQ(failureOf([&] { (void)openAttachmentChunk(QByteArray(28, '\0'), kKey, kBlobID, 0, 1); }),
              Failure::decryptionFailed());
}

TEST(AttachmentChunkTest, ArbitraryBytesNeverOpenAndFailOnlyWithTheChunkFailures) {
    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 79 and so fall on both sides of the 28-byte minimum, which brings
        // up both of the allowed failures.
        QByteArray junk(static_cast<qsizetype>(random() % 80), Qt::Uninitialized);
        for (char& c : junk) {
            c = static_cast<char>(random());
        }
        const auto failure = failureOf([&] { (void)openAttachmentChunk(junk, kKey, kBlobID, 0, 1); });
        // Has to stop the test, since the next line reads the failure and there would be none if
        // the junk had opened.
        ASSERT_TRUE(failure);
        EXPECT_TRUE(*failure == kInvalidChunk || *failure == Failure::decryptionFailed());
    }
}

TEST(AttachmentChunkTest, SealWithoutNonceDrawsAFreshOneEachTime) {
    const QByteArray first = sealAttachmentChunk(QByteArrayView("same"), kKey, kBlobID, 0, 1);
    const QByteArray second = sealAttachmentChunk(QByteArrayView("same"), kKey, kBlobID, 0, 1);
    // The first 12 bytes are the nonce. Using one nonce twice under the same key would undo the
    // protection of such a cipher, so equal content must still be sealed with different ones.
    EXPECT_NE(first.first(12), second.first(12));
    EXPECT_EQ(openAttachmentChunk(first, kKey, kBlobID, 0, 1),
              openAttachmentChunk(second, kKey, kBlobID, 0, 1));
}

// A buffer reused from a long chunk to a short one and back: each open gives exactly that chunk, a
// shorter one leaves nothing of the longer before it, and an inauthentic one leaves the buffer empty.
TEST(AttachmentChunkTest, OpeningIntoAReusedBufferGivesEachChunkAndNothingOfAFailedOne) {
    const QByteArray longer(4096, 'L');
    const QByteArray sealedLonger = sealAttachmentChunk(longer, kKey, kBlobID, 0, 3);
    const QByteArray sealedShorter = sealAttachmentChunk(QByteArrayView("short"), kKey, kBlobID, 1, 3);
    QByteArray tampered = sealAttachmentChunk(longer, kKey, kBlobID, 2, 3);
    // Byte 40 lies behind the 12-byte nonce, inside the ciphertext. Key, blob and position are all
    // correct, so this flipped bit is the only reason to fail.
    tampered[40] = char(tampered[40] ^ 0x01);

    QByteArray buffer;
    openAttachmentChunkInto(sealedLonger, kKey, kBlobID, 0, 3, buffer);
    EXPECT_EQ(buffer, longer);
    openAttachmentChunkInto(sealedShorter, kKey, kBlobID, 1, 3, buffer);
    EXPECT_EQ(buffer, QByteArray("short"));
    EXPECT_EQ(failureOf([&] { openAttachmentChunkInto(tampered, kKey, kBlobID, 2, 3, buffer); }),
              Failure::decryptionFailed());
    // Before the failed call the buffer held "short". Neither that nor any unauthenticated bytes
    // may remain, or a caller could take them for this chunk.
    EXPECT_TRUE(buffer.isEmpty());
    // A failure must not spoil the buffer for the next chunk.
    openAttachmentChunkInto(sealedLonger, kKey, kBlobID, 0, 3, buffer);
    EXPECT_EQ(buffer, longer);
}

// ---- whole attachments ----

struct ChunkingCase {
    const char* name;
    qsizetype size;
    // Expected length of each sealed chunk in order, which is its share of the plaintext plus 28.
    QList<qsizetype> sealedSizes;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ChunkingCase& row, std::ostream* out) {
    *out << row.name;
}

class EncryptAttachmentChunkingTest : public testing::TestWithParam<ChunkingCase> {};

TEST_P(EncryptAttachmentChunkingTest, CutsIntoFullChunksAndARestThatDecryptBack) {
    const ChunkingCase& c = GetParam();
    const QByteArray plaintext = pattern(c.size);
    const EncryptedAttachment encrypted = encryptAttachment(plaintext, kBlobID, AttachmentKind::File);
    QList<qsizetype> sizes;
    QByteArray blob;
    for (const QByteArray& chunk : encrypted.chunks) {
        sizes.append(chunk.size());
        // The chunks joined in order, without separators, are what the combined ciphertext hash
        // covers.
        blob += chunk;
    }
    EXPECT_EQ(sizes, c.sealedSizes);
    const AttachmentManifest& manifest = encrypted.manifest;
    EXPECT_EQ(manifest.blobID(), kBlobID);
    EXPECT_EQ(manifest.plaintextSize(), static_cast<std::uint64_t>(c.size));
    // Written as a number and not as kChunk, so that a changed constant is noticed here.
    EXPECT_EQ(manifest.chunkPlaintextSize(), 786432u);
    EXPECT_EQ(manifest.chunkCount(), static_cast<std::uint32_t>(c.sealedSizes.size()));
    EXPECT_EQ(manifest.plaintextSHA256(), ChatCrypto::sha256(plaintext));
    EXPECT_EQ(manifest.key().size(), 32);
    EXPECT_EQ(encrypted.combinedCiphertextSHA256, ChatCrypto::sha256(blob));
    EXPECT_EQ(decryptAttachment(encrypted), plaintext);
    // Every chunk opens on its own at its position, as the chunk-by-chunk download does it.
    for (qsizetype i = 0; i < encrypted.chunks.size(); ++i) {
        // The last piece is shorter. With 2 × 786432 + 5 bytes, the piece at i = 2 starts at
        // 1572864 and has min(786432, 5) = 5 bytes. For empty content the one chunk gives an empty
        // slice.
        EXPECT_EQ(openAttachmentChunk(encrypted.chunks[i], manifest.key(), kBlobID,
                                      static_cast<std::uint32_t>(i), manifest.chunkCount()),
                  plaintext.sliced(i * kChunk, std::min(kChunk, c.size - i * kChunk)));
    }
}

// Empty content still makes one chunk, so there is always something to authenticate. A size that
// fills a chunk exactly adds no empty chunk after it, and one byte more starts a second of 29
// bytes.
INSTANTIATE_TEST_SUITE_P(Cases, EncryptAttachmentChunkingTest,
                         testing::Values(ChunkingCase{"Empty", 0, {28}}, ChunkingCase{"OneByte", 1, {29}},
                                         ChunkingCase{"FullChunk", kChunk, {kChunk + 28}},
                                         ChunkingCase{"FullChunkAndOneByte", kChunk + 1, {kChunk + 28, 29}},
                                         ChunkingCase{
                                             "ThreeChunks", 2 * kChunk + 5, {kChunk + 28, kChunk + 28, 33}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncryptAttachmentTest, RefusesAKeyOfWrongSizeAndPlaintextAboveTheKindLimit) {
    const Failure invalidAttachment = Failure::invalid(QStringLiteral("attachment"));
    // The key is one byte short, and the rest of the call is valid.
    EXPECT_EQ(failureOf([] {
                  (void)encryptAttachment(QByteArrayView("x"), kBlobID, AttachmentKind::File, {}, {}, {},
                                          SecretBytes(QByteArray(31, 'k')));
              }),
              invalidAttachment);
    // A size failure of its own, not the manifest's "plaintext_size".
    const QByteArray tooLong(26214401, 'v');
    CountingRandomSource random;
    // Duration, blob ID and key are all given and valid, so the size is the only thing left to
    // refuse.
    EXPECT_EQ(failureOf([&] {
                  (void)encryptAttachment(tooLong, kBlobID, AttachmentKind::Voice, {}, {}, 1000, kKey);
              }),
              invalidAttachment);
    // Nothing was drawn, so the size is refused before the first chunk is sealed.
    EXPECT_EQ(random.calls(), 0);
}

TEST(EncryptAttachmentTest, VoiceWithoutDurationFailsInTheManifestAfterSealing) {
    CountingRandomSource random;
    // A voice attachment needs a duration, and it is the manifest that demands it. The manifest is
    // made last, so the failure carries the name of its field and comes after the sealing.
    EXPECT_EQ(failureOf([] {
                  (void)encryptAttachment(pattern(kChunk + 1), kBlobID, AttachmentKind::Voice, {}, {}, {},
                                          kKey);
              }),
              Failure::invalid(QStringLiteral("duration_ms")));
    // One byte more than a full chunk makes two chunks. Blob ID and key are passed in, so nothing
    // else is drawn.
    EXPECT_EQ(random.calls(), 2); // one nonce per chunk
}

TEST(EncryptAttachmentTest, LargestVoiceMessageEncrypts) {
    const EncryptedAttachment encrypted =
        encryptAttachment(QByteArray(26214400, 'v'), std::nullopt, AttachmentKind::Voice, {}, {}, 900000);
    // 26214400 / 786432 is about 33.3, so 33 full chunks and a rest of 262144 bytes.
    EXPECT_EQ(encrypted.chunks.size(), 34);
    EXPECT_EQ(encrypted.manifest.durationMS(), 900000u);
}

TEST(EncryptAttachmentTest, StoresTheFileNameReducedToItsLastPiece) {
    // The path mixes both separators. Backslash and slash must each end a piece on every platform,
    // so that none of the sender's folders are sent along.
    const EncryptedAttachment encrypted =
        encryptAttachment(QByteArrayView("pdf"), kBlobID, AttachmentKind::File,
                          QStringLiteral("C:\\Users\\me/Отчёт.pdf"), QStringLiteral("application/pdf"));
    EXPECT_EQ(encrypted.manifest.filename(), QStringLiteral("Отчёт.pdf"));
    EXPECT_EQ(encrypted.manifest.mediaType(), QStringLiteral("application/pdf"));
    // The manifest has to come back from JSON equal in all its parts, here with a name outside
    // ASCII.
    EXPECT_EQ(AttachmentManifest::fromJson(encrypted.manifest.toJson()), encrypted.manifest);
}

TEST(EncryptAttachmentTest, DefaultsDrawBlobIDAndKeyFromTheRandomSource) {
    const EncryptedAttachment first =
        encryptAttachment(QByteArrayView("a"), std::nullopt, AttachmentKind::File);
    const EncryptedAttachment second =
        encryptAttachment(QByteArrayView("a"), std::nullopt, AttachmentKind::File);
    EXPECT_NE(first.manifest.blobID(), second.manifest.blobID());
    EXPECT_NE(first.manifest.key(), second.manifest.key());
    // A drawn ID must still be a well-formed random UUID, so the version and variant bits are set
    // over the random bytes.
    EXPECT_EQ(first.manifest.blobID().version(), QUuid::Random);
    EXPECT_EQ(first.manifest.blobID().variant(), QUuid::DCE);

    // Each call installs a new source that starts from 0 and removes it on return. Equal results
    // therefore show that blob ID, key and nonces all come from that source and are drawn in the
    // same order.
    const auto pinned = [] {
        CountingRandomSource random;
        return encryptAttachment(QByteArrayView("a"), std::nullopt, AttachmentKind::File);
    };
    const EncryptedAttachment a = pinned();
    const EncryptedAttachment b = pinned();
    EXPECT_EQ(a.manifest, b.manifest);
    EXPECT_EQ(a.chunks, b.chunks);
}

// ---- whole-attachment decryption ----

class DecryptAttachmentTest : public testing::Test {
protected:
    // Two full chunks and 100 bytes, so three chunks with a short last one. It must stay above
    // m_encrypted, which is initialised from it.
    const QByteArray m_plaintext = pattern(2 * kChunk + 100);
    const EncryptedAttachment m_encrypted = encryptAttachment(m_plaintext, kBlobID, AttachmentKind::File);

    // The same attachment with the manifest rebuilt from altered parts.
    EncryptedAttachment withManifest(std::uint64_t plaintextSize, QByteArray digest, SecretBytes key) const {
        // Only size, plaintext hash and key can differ. Blob ID, kind and chunk layout are taken
        // over, and so are the sealed chunks and their hash, so the ciphertext check still passes
        // and the altered part is what gets tested.
        const AttachmentManifest& m = m_encrypted.manifest;
        return EncryptedAttachment(AttachmentManifest(m.blobID(), m.kind(), std::move(key), std::move(digest),
                                                      plaintextSize, m.chunkPlaintextSize(), m.chunkCount()),
                                   m_encrypted.chunks, m_encrypted.combinedCiphertextSHA256);
    }
};

TEST_F(DecryptAttachmentTest, LostLastChunkIsACiphertextHashFailure) {
    EncryptedAttachment cut = m_encrypted;
    // The digest still covers three chunks, so the loss is found by hashing the ciphertext.
    cut.chunks.removeLast();
    EXPECT_EQ(failureOf([&] { (void)decryptAttachment(cut); }),
              Failure::invalid(QStringLiteral("attachment ciphertext hash")));
}

TEST_F(DecryptAttachmentTest, AlteredChunkWithTheOldBlobDigestIsACiphertextHashFailure) {
    EncryptedAttachment altered = m_encrypted;
    // The chunk would not authenticate either. That the hash failure is reported shows that the
    // joined ciphertext is checked before any chunk is opened.
    altered.chunks[1][100] = static_cast<char>(altered.chunks[1][100] ^ 0x80);
    EXPECT_EQ(failureOf([&] { (void)decryptAttachment(altered); }),
              Failure::invalid(QStringLiteral("attachment ciphertext hash")));
}

TEST_F(DecryptAttachmentTest, SwappedChunksWithAMatchingBlobDigestDoNotOpen) {
    EncryptedAttachment swapped = m_encrypted;
    swapped.chunks.swapItemsAt(0, 1);
    // The digest is renewed so that the hash check passes and the chunks themselves are put to the
    // test. The chunk now in first place was sealed as index 1 and does not open as index 0.
    swapped.combinedCiphertextSHA256 =
        ChatCrypto::sha256(swapped.chunks[0] + swapped.chunks[1] + swapped.chunks[2]);
    EXPECT_EQ(failureOf([&] { (void)decryptAttachment(swapped); }), Failure::decryptionFailed());
}

TEST_F(DecryptAttachmentTest, ChunkShorterThanABoxWithAMatchingBlobDigestIsAnInvalidChunk) {
    EncryptedAttachment shortened = m_encrypted;
    // One byte under the 28-byte minimum. The digest is renewed again, or the hash check would
    // answer first.
    shortened.chunks[1] = shortened.chunks[1].first(27);
    shortened.combinedCiphertextSHA256 =
        ChatCrypto::sha256(shortened.chunks[0] + shortened.chunks[1] + shortened.chunks[2]);
    EXPECT_EQ(failureOf([&] { (void)decryptAttachment(shortened); }), kInvalidChunk);
    shortened.chunks[1].clear();
    // The cleared chunk adds nothing to the joined bytes, so hashing the other two is enough. The
    // list still has three entries, which keeps the count right and leaves the empty chunk as the
    // fault.
    shortened.combinedCiphertextSHA256 = ChatCrypto::sha256(shortened.chunks[0] + shortened.chunks[2]);
    EXPECT_EQ(failureOf([&] { (void)decryptAttachment(shortened); }), kInvalidChunk);
}

TEST_F(DecryptAttachmentTest, ManifestThatDisagreesWithTheContentIsADecryptionFailure) {
    const AttachmentManifest& m = m_encrypted.manifest;
    // The chunks are intact and open here. The content is then one byte longer than the manifest
    // says.
    EXPECT_EQ(failureOf([&] {
                  (void)decryptAttachment(withManifest(m.plaintextSize() - 1, m.plaintextSHA256(), m.key()));
              }),
              Failure::decryptionFailed());
    // The stated hash has the right length but belongs to other content.
    EXPECT_EQ(failureOf([&] {
                  (void)decryptAttachment(withManifest(m.plaintextSize(), QByteArray(32, 'd'), m.key()));
              }),
              Failure::decryptionFailed());
    // With another key of valid length, already the first chunk does not authenticate.
    EXPECT_EQ(failureOf([&] {
                  (void)decryptAttachment(
                      withManifest(m.plaintextSize(), m.plaintextSHA256(), SecretBytes(QByteArray(32, 'k'))));
              }),
              Failure::decryptionFailed());
    // The control case: rebuilt with nothing altered, the attachment decrypts. The failures above
    // therefore come from the changed part and not from the rebuilding.
    EXPECT_EQ(decryptAttachment(withManifest(m.plaintextSize(), m.plaintextSHA256(), m.key())), m_plaintext);
}

} // namespace
