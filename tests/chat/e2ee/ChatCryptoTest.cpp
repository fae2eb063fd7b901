/*
 * Holds the ChatCrypto primitives to published vectors and to their edges: sizes one off, empty
 * input, changed bytes, moved-from objects. Vector rows carry hex text or raw bytes, which a test
 * turns into byte arrays or SecretBytes, passes to the function and compares with the published
 * result. Refusals come in two kinds that must stay apart: verifying and opening answer false or
 * an empty optional for data that does not check out, while wrong key sizes, an over-long output
 * or a finished hasher throw ChatE2EE::Failure. Tests that need fixed randomness pin the random
 * source for one scope, and its end restores the default source.
 */
#include "chat/e2ee/ChatCrypto.h"

#include "chat/e2ee/ChatE2EE.h"
#include "ChatIdentityTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>

#include <algorithm>
#include <string>
#include <vector>

using namespace ChatCrypto;
using ChatIdentityTest::ScopedRandomSource;

namespace {

// QByteArray::fromHex skips characters that are not hex digits without reporting them, so a typing
// slip in a vector shows up as a wrong size or a failed comparison, not as an error here. An empty
// string gives an empty array, which the rows use for an empty message.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

SecretBytes secretHex(const char* text) {
    return SecretBytes(hex(text));
}

// Counts upwards from first, one byte per step: range(0xf0, 10) gives f0 to f9. The cast keeps the
// low eight bits, so a run must end at ff to stay free of wrap-around; range(0xb0, 80) ends
// exactly there.
QByteArray range(int first, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>(first + i));
    }
    return out;
}

// ---- RFC 8032, section 7.1, tests 1 to 3 ----

struct Ed25519Vector {
    const char* name;
    // The 32-byte seed, not the longer expanded private key; signing and public key derivation
    // both start from it.
    const char* secretKey;
    const char* publicKey;
    // Hex as well, not text: "72" is a message of one byte.
    const char* message;
    const char* signature;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const Ed25519Vector& row, std::ostream* out) {
    *out << row.name;
}

class Ed25519VectorTest : public testing::TestWithParam<Ed25519Vector> {};

// Signing is deterministic in Ed25519, which is why the signature can be compared byte for byte.
// Verification takes the published key and signature instead of the computed ones, so a signer and
// a verifier that are wrong in the same way cannot agree with each other unnoticed.
TEST_P(Ed25519VectorTest, DerivesPublicKeySignsAndVerifiesAsPublished) {
    const Ed25519Vector& v = GetParam();
    const SecretBytes seed = secretHex(v.secretKey);
    // toHex writes lowercase digits, so the expected strings in the rows must be lowercase too.
    EXPECT_EQ(ed25519PublicKey(seed).toHex(), QByteArray(v.publicKey));
    const QByteArray signature = ed25519Sign(seed, hex(v.message));
    EXPECT_EQ(signature.toHex(), QByteArray(v.signature));
    EXPECT_TRUE(ed25519Verify(hex(v.publicKey), hex(v.message), hex(v.signature)));
}

TEST_P(Ed25519VectorTest, RefusesSignatureWithOneBitFlippedOrOverAnotherMessage) {
    const Ed25519Vector& v = GetParam();
    QByteArray signature = hex(v.signature);
    // The operands of the xor are promoted to int, hence the cast back. In Test1 byte 10 goes from
    // e2 to e3, and the size stays 64, so the refusal cannot come from a size check.
    signature[10] = static_cast<char>(signature[10] ^ 0x01);
    EXPECT_FALSE(ed25519Verify(hex(v.publicKey), hex(v.message), signature));
    // One byte more is signed over than the signature covers; for Test1 this turns the empty
    // message into "x".
    EXPECT_FALSE(ed25519Verify(hex(v.publicKey), hex(v.message) + "x", hex(v.signature)));
}

// The last argument names each test after its row. GoogleTest takes letters, digits and
// underscores there and wants each name once per suite, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    Rfc8032, Ed25519VectorTest,
    testing::Values(
        Ed25519Vector{
            "Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
            "b46bd25bf5f0595bbe24655141438e7a100b"},
        Ed25519Vector{
            "Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
            "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
        Ed25519Vector{
            "Test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
            "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
            "c6594a7c15e9716ed28dc027beceea1ec40a"}),
    [](const testing::TestParamInfo<Ed25519Vector>& info) { return std::string(info.param.name); });

// Key and signature are those of Test1, whose message is empty. Sizes are varied by one byte in
// both directions, because verification has to answer false for malformed input and not throw.
TEST(Ed25519Test, VerifyRefusesWrongSizedKeyOrSignatureWithoutThrowing) {
    const QByteArray key = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray signature =
        hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
            "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // Must hold before the rest means anything: with a pair that verifies, each refusal below can
    // be put down to the size alone.
    ASSERT_TRUE(ed25519Verify(key, {}, signature));
    EXPECT_FALSE(ed25519Verify(key.first(31), {}, signature));
    // The first 32 bytes are still the right key, so code that read just those and ignored the
    // extra byte would accept it.
    EXPECT_FALSE(ed25519Verify(key + '\0', {}, signature));
    EXPECT_FALSE(ed25519Verify(key, {}, signature.first(63)));
    EXPECT_FALSE(ed25519Verify(key, {}, signature + '\0'));
    EXPECT_FALSE(ed25519Verify({}, {}, {}));
}

// Unlike verification, signing has no false to return, so a seed of 31 bytes must throw. The catch
// block compares the failure's value, which EXPECT_THROW would not do, and FAIL covers the case
// that nothing is thrown.
TEST(Ed25519Test, SigningWithASeedOfWrongSizeIsACryptoFailure) {
    try {
        (void)ed25519Sign(SecretBytes(QByteArray(31, 'a')), "m");
        FAIL() << "signing with a short seed succeeded";
    } catch (const ChatE2EE::Failure& failure) {
        EXPECT_EQ(failure, ChatE2EE::Failure::cryptoFailure());
    }
}

// ---- RFC 7748, sections 5.2 and 6.1 ----

struct X25519Vector {
    const char* name;
    // Raw scalar as published, with bits that X25519 itself clears or sets before multiplying. In
    // Section52First the first byte a5 becomes a0 and the last byte c4 becomes 44, so an
    // implementation that skipped this step would miss the output.
    const char* scalar;
    const char* uCoordinate;
    const char* output;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const X25519Vector& row, std::ostream* out) {
    *out << row.name;
}

class X25519VectorTest : public testing::TestWithParam<X25519Vector> {};

TEST_P(X25519VectorTest, AgreesOnThePublishedOutput) {
    const X25519Vector& v = GetParam();
    EXPECT_EQ(x25519SharedSecret(secretHex(v.scalar), hex(v.uCoordinate)).view().toByteArray().toHex(),
              QByteArray(v.output));
}

// The overload with three keys takes own private key, own public key and peer key in that order.
// It is compared with the overload that takes no public key and also with the published output,
// since the two could otherwise agree on a wrong value.
TEST_P(X25519VectorTest, LoadingThePrivateKeyWithItsPublicKeyAgreesOnTheSameSecret) {
    const X25519Vector& v = GetParam();
    const SecretBytes own = secretHex(v.scalar);
    const SecretBytes withPublicKey = x25519SharedSecret(own, x25519PublicKey(own), hex(v.uCoordinate));
    EXPECT_EQ(withPublicKey, x25519SharedSecret(own, hex(v.uCoordinate)));
    EXPECT_EQ(withPublicKey.view().toByteArray().toHex(), QByteArray(v.output));
}

// The last two rows are one exchange seen from both ends: each pairs one side's private key with
// the other side's public key, and both must reach the same output.
INSTANTIATE_TEST_SUITE_P(
    Rfc7748, X25519VectorTest,
    testing::Values(X25519Vector{"Section52First",
                                 "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                                 "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
                                 "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
                    // The top bit of this u-coordinate is set and must be ignored.
                    X25519Vector{"Section52Second",
                                 "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                                 "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
                                 "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
                    X25519Vector{"Section61AliceWithBob",
                                 "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb",
                                 "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
                                 "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
                    X25519Vector{"Section61BobWithAlice",
                                 "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6",
                                 "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
                                 "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"}),
    [](const testing::TestParamInfo<X25519Vector>& info) { return std::string(info.param.name); });

// The two results are the peer keys used in the Section61 rows above: the key derived from Alice's
// scalar is the u-coordinate in Bob's row, and the other way round.
TEST(X25519Test, DerivesThePublishedPublicKeysOfSection61) {
    EXPECT_EQ(x25519PublicKey(secretHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"))
                  .toHex(),
              QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(x25519PublicKey(secretHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"))
                  .toHex(),
              QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
}

// Feeds outputs back in as inputs, so a slip in the arithmetic that occurs for few values has a
// thousand chances to spoil the final result.
TEST(X25519Test, IteratedFunctionMatchesSection52AfterOneAndOneThousandRounds) {
    // k, u := X25519(k, u), k starting as u = 9.
    QByteArray k = hex("0900000000000000000000000000000000000000000000000000000000000000");
    QByteArray u = k;
    for (int round = 1; round <= 1000; ++round) {
        // The new value is computed while k and u still hold this round's inputs. Then u takes the
        // old k before k is overwritten; swapping those two assignments would make both equal to
        // the new value. A plain copy is needed because each output serves as scalar in the next
        // round and as peer key in the one after.
        QByteArray next = x25519SharedSecret(SecretBytes(k), u).exposeCopy();
        u = k;
        k = next;
        // Tells a function that is wrong from the start from one that goes wrong in a later round.
        if (round == 1) {
            EXPECT_EQ(k.toHex(),
                      QByteArray("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    EXPECT_EQ(k.toHex(), QByteArray("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

// A peer point of low order leads to the same shared secret whatever the own private key is, so
// agreeing on it must fail instead of returning that value.
TEST(X25519Test, RefusesLowOrderPeerKeyAndWrongSizedKeys) {
    const SecretBytes own = secretHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    // Runs one call and wants exactly a crypto failure from it. ADD_FAILURE records a missing
    // exception without leaving the test, so the remaining cases still run; an exception of
    // another type is not caught here and fails the test.
    const auto expectCryptoFailure = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const ChatE2EE::Failure& failure) {
            EXPECT_EQ(failure, ChatE2EE::Failure::cryptoFailure());
        }
    };
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, QByteArray(32, '\0')); });
    // u = 1 is of order one too.
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, hex("01") + QByteArray(31, '\0')); });
    // One byte short, with a fill that passes the public key check below at 32 bytes, so the size
    // is what gets refused.
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, QByteArray(31, '\x09')); });
    expectCryptoFailure([&] { (void)x25519PublicKey(SecretBytes(QByteArray(33, 'k'))); });
    // The same refusals when the private key comes with its public key, and a public key of the
    // wrong size is refused rather than read short.
    const QByteArray ownPublic = x25519PublicKey(own);
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, ownPublic, QByteArray(32, '\0')); });
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, ownPublic, QByteArray(31, '\x09')); });
    // The peer key has the right size here and in the next call, which leaves the short own public
    // key, and then the short private key, as the thing refused.
    expectCryptoFailure([&] { (void)x25519SharedSecret(own, ownPublic.first(31), QByteArray(32, '\x09')); });
    expectCryptoFailure([&] {
        (void)x25519SharedSecret(SecretBytes(QByteArray(31, 'k')), ownPublic, QByteArray(32, '\x09'));
    });
    // The predicate reports by its return value and does not throw, even for an empty key.
    EXPECT_TRUE(isX25519PublicKey(QByteArray(32, '\x09')));
    EXPECT_FALSE(isX25519PublicKey(QByteArray(31, '\x09')));
    EXPECT_FALSE(isX25519PublicKey({}));
}

// ---- RFC 5869, appendix A, test cases 1 to 3 ----

struct HkdfVector {
    const char* name;
    // Raw bytes, not hex text as in the other rows, because the inputs are runs and fills that
    // range and QByteArray build directly.
    QByteArray inputKey;
    QByteArray salt;
    QByteArray info;
    // Wanted output in bytes, half the number of digits in the expected text: 42 bytes are 84
    // digits.
    qsizetype length;
    const char* output;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const HkdfVector& row, std::ostream* out) {
    *out << row.name;
}

class HkdfVectorTest : public testing::TestWithParam<HkdfVector> {};

// The lengths make expansion join blocks of 32 bytes and cut the last one: 42 is 32 + 10, and 82
// is 32 + 32 + 18. An error in chaining the blocks would leave the first 32 bytes right and the
// rest wrong.
TEST_P(HkdfVectorTest, ExtractsThenExpandsToThePublishedOutput) {
    const HkdfVector& v = GetParam();
    const SecretBytes key = hkdfSha256(v.inputKey, v.salt, v.info, v.length);
    EXPECT_EQ(key.exposeCopy().toHex(), QByteArray(v.output));
}

// The salt of the second case has 80 bytes, more than the 64-byte block of SHA-256, so HMAC has to
// hash it before using it as its key. The third case passes null arrays for salt and info, which
// must count as empty.
INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfVectorTest,
    testing::Values(
        HkdfVector{"Case1Basic", QByteArray(22, '\x0b'), range(0x00, 13), range(0xf0, 10), 42,
                   "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        HkdfVector{"Case2LongInputs", range(0x00, 80), range(0x60, 80), range(0xb0, 80), 82,
                   "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac78272"
                   "71cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f"
                   "1d87"},
        HkdfVector{"Case3EmptySaltAndInfo", QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42,
                   "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}),
    [](const testing::TestParamInfo<HkdfVector>& info) { return std::string(info.param.name); });

// No input key is still something to derive from, not an error, so the call must give a fixed
// value.
TEST(HkdfTest, AcceptsAnEmptyInputKey) {
    // PRK = HMAC(zeros, ""), OKM = HMAC(PRK, 0x01).
    EXPECT_EQ(hkdfSha256({}, {}, {}, 32).exposeCopy().toHex(),
              QByteArray("eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18"));
}

// Expansion numbers its blocks with a single byte starting at 1, so 255 blocks of 32 bytes, 8160
// in all, are the limit. Byte 8161 would need block 256, which that counter cannot express.
TEST(HkdfTest, RefusesAnOutputLongerThan255Blocks) {
    EXPECT_EQ(hkdfSha256(QByteArray(32, 'k'), {}, {}, 255 * 32).size(), 255 * 32);
    EXPECT_THROW((void)hkdfSha256(QByteArray(32, 'k'), {}, {}, 255 * 32 + 1), ChatE2EE::Failure);
}

// ---- RFC 8439, section 2.8.2 ----

class ChaChaPolyTest : public testing::Test {
protected:
    // Bytes 80 to 9f. The fields form one published example; the tests below join nonce,
    // ciphertext and tag into a box, 12 + 114 + 16 = 142 bytes.
    const SecretBytes m_key = SecretBytes(range(0x80, 32));
    const QByteArray m_nonce = hex("070000004041424344454647");
    const QByteArray m_associatedData = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray m_plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
        "the future, sunscreen would be it.";
    const QByteArray m_ciphertext =
        hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca967"
            "1282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b"
            "58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
    const QByteArray m_tag = hex("1ae10b594f09e26a7e902ecbd0600691");
};

// Pins the order inside a box: nonce first, then ciphertext, then tag. Opening relies on that
// order, and boxes already sealed could not be read if it changed.
TEST_F(ChaChaPolyTest, SealsThePublishedCiphertextAndTagBehindTheNonce) {
    EXPECT_EQ(seal(m_key, m_nonce, m_plaintext, m_associatedData).toHex(),
              (m_nonce + m_ciphertext + m_tag).toHex());
}

TEST_F(ChaChaPolyTest, OpensThePublishedBox) {
    EXPECT_EQ(open(m_key, m_nonce + m_ciphertext + m_tag, m_associatedData), m_plaintext);
}

// Each change keeps the sizes right, so opening has to get as far as the tag and fail there, with
// an empty optional and not an exception.
TEST_F(ChaChaPolyTest, RefusesBoxWithAnyByteChangedOrOtherAssociatedDataOrKey) {
    const QByteArray box = m_nonce + m_ciphertext + m_tag;
    // For the box of 142 bytes these are 0 in the nonce, 12 as the first ciphertext byte, 71 in
    // the middle of the ciphertext and 141 as the last tag byte. The cast on 0 gives the braced
    // list a single element type, which the loop needs to deduce it.
    for (const qsizetype position : {qsizetype(0), kNonceSize, box.size() / 2, box.size() - 1}) {
        QByteArray changed = box;
        changed[position] = static_cast<char>(changed[position] ^ 0x80);
        EXPECT_FALSE(open(m_key, changed, m_associatedData).has_value()) << "byte " << position;
    }
    EXPECT_FALSE(open(m_key, box, m_associatedData.first(11)).has_value());
    EXPECT_FALSE(open(m_key, box, {}).has_value());
    EXPECT_FALSE(open(SecretBytes(range(0x81, 32)), box, m_associatedData).has_value());
}

// Nonce and tag alone take 28 bytes, so 27 is the longest box that cannot hold both. It counts as
// a bad box, not as misuse.
TEST_F(ChaChaPolyTest, RefusesBoxShorterThanNonceAndTagWithoutThrowing) {
    EXPECT_FALSE(open(m_key, {}, {}).has_value());
    EXPECT_FALSE(open(m_key, QByteArray(27, '\0'), {}).has_value());
}

TEST_F(ChaChaPolyTest, EmptyPlaintextSealsToExactly28BytesAndOpensToEmpty) {
    const QByteArray box = seal(m_key, m_nonce, {}, m_associatedData);
    // Fatal on purpose: taking the first 12 bytes below requires a box at least that long.
    ASSERT_EQ(box.size(), 28);
    EXPECT_EQ(box.first(kNonceSize), m_nonce);
    const auto opened = open(m_key, box, m_associatedData);
    // An empty optional must stop the test before it is dereferenced. An empty plaintext and a
    // refusal are different answers, and callers tell them apart by has_value, not by the size of
    // the result.
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->isEmpty());
    // The tag still binds the associated data.
    EXPECT_FALSE(open(m_key, box, "other").has_value());
}

TEST_F(ChaChaPolyTest, FrozenBoxOfEmptyPlaintextWithoutAssociatedData) {
    // Poly1305 over nothing but the length block; a change of framing inside the AEAD shows here.
    EXPECT_EQ(seal(m_key, m_nonce, {}, {}).toHex(), QByteArray("070000004041424344454647"
                                                               "a0784d7a4716f3feb4f64e7f4b39bf04"));
}

// The source hands out the published nonce, so the overload without a nonce must give the
// published box.
TEST_F(ChaChaPolyTest, SealWithoutNonceDrawsItFromTheRandomSource) {
    const ScopedRandomSource pinned([nonce = m_nonce](char* out, qsizetype size) {
        // Guards the copy below: it writes 12 bytes, so the caller's buffer must have been asked
        // for at exactly that size. The assertion may stand in the lambda because the lambda
        // returns nothing.
        ASSERT_EQ(size, nonce.size());
        std::copy(nonce.begin(), nonce.end(), out);
    });
    EXPECT_EQ(seal(m_key, m_plaintext, m_associatedData), m_nonce + m_ciphertext + m_tag);
}

// The caller provides room for the plaintext, which is the box less 28 bytes, here 142 - 28 = 114.
// When the tag does not match, that room must hold zeros afterwards, so no unauthenticated
// plaintext is left for a caller who overlooks the result.
TEST_F(ChaChaPolyTest, OpensIntoTheCallersBufferAndWipesItWhenTheBoxIsNotAuthentic) {
    const QByteArray box = m_nonce + m_ciphertext + m_tag;
    QByteArray buffer(m_plaintext.size(), 'x');
    ASSERT_TRUE(openInto(m_key, box, m_associatedData, buffer.data()));
    EXPECT_EQ(buffer, m_plaintext);

    QByteArray changedTag = box;
    changedTag[box.size() - 1] = static_cast<char>(changedTag[box.size() - 1] ^ 0x01);
    // Puts a visible pattern back, since the buffer still holds the plaintext of the successful
    // call; the zeros expected below can then come from nothing but the failed one.
    buffer.fill('x');
    EXPECT_FALSE(openInto(m_key, changedTag, m_associatedData, buffer.data()));
    EXPECT_EQ(buffer, QByteArray(m_plaintext.size(), '\0'));
    EXPECT_FALSE(openInto(m_key, QByteArray(27, '\0'), {}, buffer.data()));
}

// Keys of 31 and 16 bytes and a nonce of 8 are mistakes of the calling code, so they throw. The
// box passed to open is well formed, which shows that a bad key size is not reported as an empty
// optional.
TEST_F(ChaChaPolyTest, WrongKeyOrNonceSizeIsACryptoFailure) {
    EXPECT_THROW((void)seal(SecretBytes(range(0, 31)), m_nonce, m_plaintext, {}), ChatE2EE::Failure);
    EXPECT_THROW((void)seal(m_key, m_nonce.first(8), m_plaintext, {}), ChatE2EE::Failure);
    EXPECT_THROW((void)open(SecretBytes(range(0, 16)), m_nonce + m_ciphertext + m_tag, {}),
                 ChatE2EE::Failure);
}

// ---- SHA-256 and the random source ----

TEST(Sha256Test, HashesTheFipsExamples) {
    EXPECT_EQ(sha256("").toHex(),
              QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Three bytes are hashed; the literal's terminating zero is not part of the input.
    EXPECT_EQ(sha256("abc").toHex(),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Pieces cut at the given offsets, fed one by one; block edges (64 bytes) and the padding edge
// (55/56) are where a streaming digest goes wrong.
struct Sha256SplitCase {
    const char* name;
    // Offsets from the start of the message, never decreasing: each piece runs from the previous
    // cut to this one, and a smaller cut would give a negative length. Equal cuts give an empty
    // piece.
    std::vector<qsizetype> cuts;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const Sha256SplitCase& row, std::ostream* out) {
    *out << row.name;
}

class Sha256StreamingTest : public testing::TestWithParam<Sha256SplitCase> {
protected:
    // Hashes the message in pieces that end at the cuts. For 56 bytes and the cuts 55 and 56 the
    // pieces have 55, 1 and 0 bytes; for 1000 bytes they have 55, 1 and 944.
    static QByteArray streamed(QByteArrayView message, const std::vector<qsizetype>& cuts) {
        Sha256 hasher;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            // Cuts beyond the end are pulled back to it, so the same list serves the short, the
            // long and the empty message; the pieces left over are empty.
            const qsizetype to = std::min(cut, message.size());
            hasher.update(message.sliced(from, to - from));
            from = to;
        }
        // The rest after the last cut, or the whole message when there are no cuts.
        hasher.update(message.sliced(from));
        return hasher.finish();
    }
};

TEST_P(Sha256StreamingTest, PiecesHashAsTheWholeMessage) {
    const std::vector<qsizetype>& cuts = GetParam().cuts;
    // FIPS 180-2, the two-block example.
    EXPECT_EQ(streamed("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", cuts).toHex(),
              QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    QByteArray longMessage(1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < longMessage.size(); ++i) {
        // Neighbouring blocks of 64 bytes differ under this pattern, so a block that is dropped,
        // or hashed twice in place of the next, changes the digest.
        longMessage[i] = static_cast<char>(i * 7 + 3);
    }
    EXPECT_EQ(streamed(longMessage, cuts), sha256(longMessage));
    EXPECT_EQ(streamed({}, cuts).toHex(),
              QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Sha256StreamingTest,
    testing::Values(Sha256SplitCase{"WholeAtOnce", {}}, Sha256SplitCase{"EmptyFirstPiece", {0}},
                    Sha256SplitCase{"OneByteThenRest", {1}}, Sha256SplitCase{"AtThePaddingEdge", {55, 56}},
                    Sha256SplitCase{"AtBlockEdges", {64, 128, 640}},
                    Sha256SplitCase{"AcrossBlockEdges", {63, 65, 127, 129}},
                    Sha256SplitCase{"EmptyPiecesBetween", {10, 10, 10, 500, 500}},
                    Sha256SplitCase{"AllButTheLastByte", {999}},
                    Sha256SplitCase{"ByteByByte",
                                    [] {
                                        std::vector<qsizetype> cuts;
                                        // Cuts at 1 to 999 split the long message into 1000 pieces
                                        // of one byte, the last one coming from the rest after the
                                        // final cut.
                                        for (qsizetype i = 1; i < 1000; ++i) {
                                            cuts.push_back(i);
                                        }
                                        return cuts;
                                    }()}),
    [](const testing::TestParamInfo<Sha256SplitCase>& info) { return std::string(info.param.name); });

// A finished hasher has given up its state, so it must refuse further use and not return a digest
// of something else.
TEST(Sha256StreamingUseTest, FeedingOrFinishingAfterFinishIsACryptoFailure) {
    Sha256 hasher;
    hasher.update("abc");
    EXPECT_EQ(hasher.finish().toHex(),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_THROW(hasher.update("d"), ChatE2EE::Failure);
    EXPECT_THROW((void)hasher.finish(), ChatE2EE::Failure);
    // A moved hasher carries the message on; the moved-from one refuses.
    Sha256 first;
    first.update("a");
    Sha256 second = std::move(first);
    second.update("bc");
    EXPECT_EQ(second.finish(), sha256("abc"));
    EXPECT_THROW(first.update("x"), ChatE2EE::Failure); // NOLINT(bugprone-use-after-move)
}

// Two draws of 32 bytes are equal by chance so rarely that equality means the source repeats
// itself.
TEST(RandomSourceTest, DefaultSourceGivesFreshBytesOfTheAskedSize) {
    const QByteArray a = randomBytes(32);
    const QByteArray b = randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    EXPECT_EQ(randomSecret(32).size(), 32);
    EXPECT_TRUE(randomBytes(0).isEmpty());
}

// The inner block bounds the pin: its closing brace destroys the guard, and the draw after it must
// no longer give the fixed byte. Plain bytes and secrets are both taken from the pinned source.
TEST(RandomSourceTest, PinnedSourceServesBytesAndKeysUntilRestored) {
    {
        const ScopedRandomSource pinned([](char* out, qsizetype size) { std::fill(out, out + size, 'z'); });
        EXPECT_EQ(randomBytes(3), QByteArray("zzz"));
        EXPECT_EQ(randomSecret(2).exposeCopy(), QByteArray("zz"));
    }
    EXPECT_NE(randomBytes(16), QByteArray(16, 'z'));
}

// ---- SecretBytes ----

TEST(SecretBytesTest, CopiesAreIndependentAndEqualByContent) {
    const SecretBytes a(QByteArray("key material"));
    SecretBytes b = a;
    EXPECT_EQ(a, b);
    // A copy has memory of its own from the start. A plain QByteArray would share its buffer until
    // one side writes, and wiping one holder's bytes would then concern the other as well.
    EXPECT_NE(a.view().data(), b.view().data());
    b = SecretBytes(QByteArray("other"));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.exposeCopy(), QByteArray("key material"));
}

// Covers move construction and move assignment. In both, the source must end up empty, so that key
// material has one holder after the move, not two.
TEST(SecretBytesTest, MovedFromValueIsEmpty) {
    SecretBytes a(QByteArray("key"));
    SecretBytes b(std::move(a));
    EXPECT_TRUE(a.isEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(b.exposeCopy(), QByteArray("key"));
    SecretBytes c;
    c = std::move(b);
    EXPECT_TRUE(b.isEmpty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.size(), 3);
}

} // namespace
