/*
 * Tests sealing a chat message for one device and opening it there, from the exact bytes of the
 * envelope to the order in which open() refuses bad input. The fixture builds Alice's and Bob's
 * devices and verified registries; a test seals through seal(), or through handSealed() for
 * content that seal() refuses, changes the bytes or the route, and opens as Bob. The Failure that
 * comes back shows which check stopped it. The fixture's replay guard is shared by the opens
 * within a test, and its size shows that refused envelopes leave no entry behind.
 */
#include "chat/e2ee/ChatEnvelope.h"

#include "ChatIdentityTestSupport.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/e2ee/ChatReplayGuard.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace ChatE2EE;
using namespace ChatIdentityTest;
using ChatCrypto::SecretBytes;

namespace {

// The default id of both message() and toBob(). The two must agree, because seal() refuses a route
// whose message id differs from the one in the plaintext.
const QUuid kEnvelopeMessageID(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid kThirdUser(QStringLiteral("33333333-2222-4333-8444-555555555555"));
const QString kEnvelopeSentAt = QStringLiteral("2024-06-11T08:30:00Z");

// The 32 bytes 0x40 to 0x5f. A constant private key makes the derived key, and with a fixed nonce
// the whole envelope, repeatable.
SecretBytes fixedEphemeralKey() {
    QByteArray bytes;
    for (int i = 0x40; i < 0x60; ++i) {
        bytes.append(static_cast<char>(i));
    }
    return SecretBytes(bytes);
}

// Twelve bytes that travel in clear at the front of the box, so they can be spotted in the frozen
// envelope after its length prefix 000000ac.
const QByteArray kEnvelopeNonce = QByteArray::fromHex("707172737475767778797a7b");

MessagePlaintext message(const QString& text, const QUuid& id = kEnvelopeMessageID) {
    return MessagePlaintext(id, kEnvelopeSentAt, text, std::nullopt, {});
}

// The registry of an identity that holds `genesis` and, when given, `child` added by it at version 2.
VerifiedRegistry registryOf(const LocalDevice& genesis, const LocalDevice* child = nullptr) {
    // The pin takes the genesis device's own identity key as root, so the chain starts at that
    // device and a child is admitted through its authorization. The pointer to the child is used
    // only during this call.
    const RootPin pin(genesis.userID(), genesis.identityEpoch(), genesis.publicBundle().identityPublicKey());
    QList<RegistryDevice> entries{RegistryDevice(genesis.publicBundle(), 1)};
    if (child) {
        entries.append(RegistryDevice(genesis.authorizing(*child), 2));
    }
    // The registry version must match the entries: 1 for the genesis device alone, 2 once the
    // child has been added.
    return verifyRegistry(pin, pin.rootIdentityPublicKey(), child ? 2 : 1,
                          RegistryCheckpoint(genesis.userID(), genesis.identityEpoch()), entries);
}

// The envelope construction written out step by step, for envelopes that seal() refuses to make
// (another message id inside, a non-canonical plaintext, a forged sender, a hostile ephemeral key).
QByteArray handSealed(const QByteArray& plaintextBytes, const Routing& routing,
                      const SecretBytes& senderIdentityKey, const QByteArray& recipientPrekey,
                      std::optional<QByteArray> ephemeralPublicKeyOverride = {}) {
    // The ephemeral key and the nonce are the same in every call, so the result depends on the
    // arguments alone.
    const SecretBytes ephemeral = fixedEphemeralKey();
    // An override changes only the public key that is announced and signed; the box is still
    // encrypted under the fixed key. The signature therefore holds, and open() gets past it to the
    // key agreement.
    const QByteArray ephemeralPublic =
        ephemeralPublicKeyOverride.value_or(ChatCrypto::x25519PublicKey(ephemeral));
    const SecretBytes shared = ChatCrypto::x25519SharedSecret(ephemeral, recipientPrekey);
    // The route enters the key derivation as well as the authenticated data. The label and the
    // order of inputs must match what open() uses, or authentic envelopes made here would no
    // longer decrypt.
    const SecretBytes key = ChatCrypto::hkdfSha256(
        shared.view(), ChatCrypto::sha256(QByteArrayView("quill-mosses-harbor-ticket-v2")),
        routing.sharedInfo(), 32);
    const QByteArray ad = routing.authenticatedData(ephemeralPublic);
    const QByteArray box = ChatCrypto::seal(key, kEnvelopeNonce, plaintextBytes, ad);
    // Signs the authenticated data and the finished box, not the plaintext, so a receiver can
    // check the sender before decrypting anything.
    const QByteArray signature = ChatCrypto::ed25519Sign(
        senderIdentityKey, frame({QByteArray("velarin-chat-envelope-signature-v1"), ad, box}));
    return OpaqueEnvelope{1, ephemeralPublic, box, signature}.encoded();
}

class EnvelopeTest : public testing::Test {
protected:
    // Alice (devices 1 and 3) writes to Bob (device 2).
    const LocalDevice m_alice = device(1);
    const LocalDevice m_aliceLaptop = device(3);
    const LocalDevice m_bob = device(2, kOtherUser);
    // The registries are built from the devices above them, and members are initialised in order
    // of declaration, so they must stay below.
    const VerifiedRegistry m_aliceRegistry = registryOf(m_alice, &m_aliceLaptop);
    const VerifiedRegistry m_bobRegistry = registryOf(m_bob);
    // gtest makes a new fixture for each test, so the guard starts out empty every time.
    ReplayGuard m_guard;

    // Returns a reference into the registry member, valid as long as the fixture lives.
    [[nodiscard]] const VerifiedDevice& aliceDevice() const {
        return m_aliceRegistry.device(m_alice.deviceID());
    }
    [[nodiscard]] const VerifiedDevice& bobDevice() const { return m_bobRegistry.device(m_bob.deviceID()); }

    // The peer is the other side of the conversation as the recipient sees it, which for Bob is
    // Alice's user. That is why kUser appears both as sender and as peer.
    [[nodiscard]] Routing toBob(const QUuid& id = kEnvelopeMessageID) const {
        return Routing{kUser, kOtherUser, kUser, m_alice.deviceID(), m_bob.deviceID(), id};
    }

    [[nodiscard]] QByteArray sealedToBob(const QString& text = QStringLiteral("Привет")) const {
        return seal(message(text), toBob(), m_alice, bobDevice()).encoded();
    }

    // Not const, because a successful open adds an entry to m_guard: a second open of the same
    // bytes in one test is a replay.
    [[nodiscard]] MessagePlaintext openAsBob(QByteArrayView bytes, const Routing& routing) {
        return open(bytes, routing, m_bob, aliceDevice(), m_guard);
    }
};

// ---- known answer ----

TEST_F(EnvelopeTest, FrozenEnvelopeOfFixedDevicesEphemeralKeyAndNonce) {
    // With the ephemeral key and the nonce given, nothing random remains, as Ed25519 signatures
    // are deterministic too. Any change to the labels, the field order, the key derivation or the
    // canonical JSON shows up as different bytes.
    const OpaqueEnvelope envelope = seal(message(QStringLiteral("Привет")), toBob(), m_alice, bobDevice(),
                                         fixedEphemeralKey(), QByteArrayView(kEnvelopeNonce));
    const QByteArray expected = QByteArray::fromHex(
        "0000001876656c6172696e2d636861742d656e76656c6f70652d763100000004000000010000002079a631eede1bf9c9"
        "8f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a000000ac707172737475767778797a7bfbb0c056badfa9a9"
        "d24aae5d98d0e430a780015914d3c150fccf95734f7fbfc534ca9ac4b28fda0edac48e77f7dabe83298de1dc8eb8e51d"
        "e5fd66ca801d0e4382d043892e97a27c3e6c7190d0ab4b41ce6040c35f82b27daa9e381aea6c6e05154b84ad5e22316d"
        "acaad79c0fab069bb3c71938c0cea20874c0a35564eb43be0945b54bc284fd2d68c2b3a16df3366da107109a693334e6"
        "2a44b061b50b599c0000004054f68368bfd2ca7b2e9c14484c52f5c93466e49ca1a2e9a4f8c8e8b7697442c2314a065b"
        "ed8c6bb749d7f9b927a77ede973a9d6f9c725278d5f09a4e3e7bfe0d");
    // Compared as hex so that a mismatch prints readable text.
    EXPECT_EQ(envelope.encoded().toHex(), expected.toHex());
    EXPECT_EQ(OpaqueEnvelope::decode(expected), envelope);
    EXPECT_EQ(openAsBob(expected, toBob()), message(QStringLiteral("Привет")));
}

TEST_F(EnvelopeTest, RoutingFramesHaveTheirFixedSizesAndBytes) {
    const QByteArray info = toBob().sharedInfo();
    const QByteArray ad = toBob().authenticatedData(ChatCrypto::x25519PublicKey(fixedEphemeralKey()));
    EXPECT_EQ(info.size(), 153);
    EXPECT_EQ(ad.size(), 188);
    // The hashes pin the content of the frames; two swapped ids would leave both sizes as they
    // are.
    EXPECT_EQ(ChatCrypto::sha256(info).toHex(),
              "f072529d8a8cff9412ba697bcad275b80322804cab303d44f1e34983f2242b2f");
    EXPECT_EQ(ChatCrypto::sha256(ad).toHex(),
              "ca6c9d0ff9e2fe8f0f7e454f4ddd4e0b616283be1e85f16ca31d4a5b572a7a8e");
}

// ---- main paths ----

TEST_F(EnvelopeTest, OpensOnceWithAGuardAndAgainWithAFreshGuard) {
    const QByteArray bytes = sealedToBob();
    EXPECT_EQ(openAsBob(bytes, toBob()), message(QStringLiteral("Привет")));
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }), Failure::replay());
    EXPECT_EQ(m_guard.size(), 1);
    // The bytes stay valid; only the guard that has seen them refuses. A receiver that loses its
    // guard's entries would therefore accept the same envelope again.
    ReplayGuard fresh;
    EXPECT_EQ(open(bytes, toBob(), m_bob, aliceDevice(), fresh), message(QStringLiteral("Привет")));
}

TEST_F(EnvelopeTest, CopyForTheSendersOwnOtherDeviceNamesThePartnerAsPeer) {
    // Sender and recipient are the same user here, so only the peer field tells the laptop which
    // conversation the copy belongs to.
    const Routing own{
        kUser, kUser, kOtherUser, m_alice.deviceID(), m_aliceLaptop.deviceID(), kEnvelopeMessageID};
    const QByteArray bytes =
        seal(message(QStringLiteral("копия")), own, m_alice, m_aliceRegistry.device(m_aliceLaptop.deviceID()))
            .encoded();
    EXPECT_EQ(open(bytes, own, m_aliceLaptop, aliceDevice(), m_guard), message(QStringLiteral("копия")));
}

TEST_F(EnvelopeTest, FixedEphemeralKeyAndNonceRepeatTheBoxWhileDefaultsNeverDo) {
    const auto sealFixed = [&] {
        return seal(message(QStringLiteral("x")), toBob(), m_alice, bobDevice(), fixedEphemeralKey(),
                    QByteArrayView(kEnvelopeNonce));
    };
    // Compares whole envelopes, so the signature has to repeat as well.
    EXPECT_EQ(sealFixed(), sealFixed());
    const OpaqueEnvelope a = seal(message(QStringLiteral("x")), toBob(), m_alice, bobDevice());
    const OpaqueEnvelope b = seal(message(QStringLiteral("x")), toBob(), m_alice, bobDevice());
    // Same text, route and devices: the difference can come only from the fresh ephemeral key and
    // nonce that seal() picks when none are given.
    EXPECT_NE(a.ephemeralPublicKey, b.ephemeralPublicKey);
    EXPECT_NE(a.combinedCiphertext, b.combinedCiphertext);
    EXPECT_EQ(a.protocolVersion, 1u);
    EXPECT_EQ(a.ephemeralPublicKey.size(), 32);
    EXPECT_EQ(a.signature.size(), 64);
}

// ---- routes ----

struct RouteCase {
    const char* name;
    // Alters one field of an otherwise valid route, so a refusal can be put down to that field.
    std::function<void(Routing&)> change;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const RouteCase& row, std::ostream* out) {
    *out << row.name;
}

// Takes the route by value, so the caller's copy stays as it was.
Routing changedRoute(Routing routing, const std::function<void(Routing&)>& change) {
    change(routing);
    return routing;
}

// EnvelopeTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EnvelopeSealRouteTest : public EnvelopeTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(EnvelopeSealRouteTest, RouteThatDoesNotMatchIsRefusedBeforeSealing) {
    const Routing routing = changedRoute(toBob(), GetParam().change);
    EXPECT_EQ(failureOf([&] { (void)seal(message(QStringLiteral("x")), routing, m_alice, bobDevice()); }),
              Failure::invalid(QStringLiteral("routing")));
}

// The message id has a row here because seal() holds the plaintext and can compare the two. open()
// cannot do so before decrypting, so the table for opening has no such row.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeSealRouteTest,
    testing::Values(RouteCase{"OtherSenderUser", [](Routing& r) { r.senderUserID = kThirdUser; }},
                    RouteCase{"OtherSenderDevice", [](Routing& r) { r.senderDeviceID = deviceId(3); }},
                    RouteCase{"OtherRecipientUser", [](Routing& r) { r.recipientUserID = kThirdUser; }},
                    RouteCase{"OtherRecipientDevice", [](Routing& r) { r.recipientDeviceID = deviceId(4); }},
                    RouteCase{"PeerIsTheRecipientsUser", [](Routing& r) { r.peerUserID = kOtherUser; }},
                    RouteCase{"OtherMessageID", [](Routing& r) { r.clientMessageID = QUuid::createUuid(); }}),
    [](const auto& info) { return std::string(info.param.name); });

class EnvelopeOpenRouteTest : public EnvelopeTest, public testing::WithParamInterface<RouteCase> {};

// The envelope is intact and only the route handed to open() is wrong. The changed route would
// break the signature too, so getting wrongRecipient shows that the route is compared first.
TEST_P(EnvelopeOpenRouteTest, RouteNotNamingThisDeviceAndTheVerifiedSenderIsWrongRecipient) {
    const QByteArray bytes = sealedToBob();
    const Routing routing = changedRoute(toBob(), GetParam().change);
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, routing); }), Failure::wrongRecipient());
    EXPECT_EQ(m_guard.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeOpenRouteTest,
    testing::Values(RouteCase{"OtherRecipientUser", [](Routing& r) { r.recipientUserID = kThirdUser; }},
                    RouteCase{"OtherRecipientDevice", [](Routing& r) { r.recipientDeviceID = deviceId(4); }},
                    RouteCase{"PeerIsTheRecipientsUser", [](Routing& r) { r.peerUserID = kOtherUser; }},
                    RouteCase{"OtherSenderUser", [](Routing& r) { r.senderUserID = kThirdUser; }},
                    RouteCase{"OtherSenderDevice", [](Routing& r) { r.senderDeviceID = deviceId(3); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- tampering: the signature covers route, ephemeral key and box ----

struct TamperCase {
    const char* name;
    // Gets both the bytes and the route, since the signature covers values that are not all sent
    // in the envelope: the receiver supplies the route itself.
    std::function<void(QByteArray& bytes, Routing& routing)> change;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const TamperCase& row, std::ostream* out) {
    *out << row.name;
}

class EnvelopeTamperTest : public EnvelopeTest, public testing::WithParamInterface<TamperCase> {};

// A damaged nonce, ciphertext or tag would also make decryption fail. Getting invalidSignature
// instead of decryptionFailed shows that the signature is checked first. The peer row uses a third
// user, which passes the route check and is caught only here.
TEST_P(EnvelopeTamperTest, AnyChangeFailsTheSignatureBeforeDecryption) {
    QByteArray bytes = sealedToBob();
    Routing routing = toBob();
    GetParam().change(bytes, routing);
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, routing); }), Failure::invalidSignature());
    EXPECT_EQ(m_guard.size(), 0);
}

// Toggling one bit always changes the byte, whatever it held, so no case can turn into a no-op by
// chance.
void flip(QByteArray& bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
}

// Offsets in the encoded envelope: ephemeral key at 40, box at 76, signature at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTamperTest,
    testing::Values(TamperCase{"EphemeralKeyByte", [](QByteArray& b, Routing&) { flip(b, 40); }},
                    TamperCase{"NonceByte", [](QByteArray& b, Routing&) { flip(b, 76); }},
                    TamperCase{"CiphertextByte", [](QByteArray& b, Routing&) { flip(b, 100); }},
                    TamperCase{"TagByte", [](QByteArray& b, Routing&) { flip(b, b.size() - 64 - 4 - 1); }},
                    TamperCase{"SignatureByte", [](QByteArray& b, Routing&) { flip(b, b.size() - 1); }},
                    TamperCase{"MessageIDOfTheRoute",
                               [](QByteArray&, Routing& r) { r.clientMessageID = QUuid::createUuid(); }},
                    TamperCase{"PeerOfTheRoute", [](QByteArray&, Routing& r) { r.peerUserID = kThirdUser; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopeTest, EnvelopeForAnEarlierPrekeyOfTheDeviceDoesNotDecrypt) {
    // Keeps Bob's device id and takes a prekey that m_bob does not hold. The envelope is sealed to
    // that prekey and opened by m_bob.
    const LocalDevice bobWithNewPrekey =
        LocalDevice::create(kOtherUser, kEpoch, m_bob.deviceID(), 2, seed(2, 'i'), seed(9, 'p'));
    const VerifiedRegistry rotated = registryOf(bobWithNewPrekey);
    const QByteArray bytes =
        seal(message(QStringLiteral("x")), toBob(), m_alice, rotated.device(m_bob.deviceID())).encoded();
    // The prekey is not part of the signed data, so the signature passes, and the mismatch comes
    // to light only when the box does not decrypt under the key that m_bob derives.
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }), Failure::decryptionFailed());
    EXPECT_EQ(m_guard.size(), 0);
}

TEST_F(EnvelopeTest, FailedOpenFailsTheSameWayAgainAndLeavesTheGuardEmpty) {
    QByteArray bytes = sealedToBob();
    flip(bytes, bytes.size() - 1);
    // If a refused envelope were recorded, the second attempt would report a replay instead of the
    // same signature failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }), Failure::invalidSignature());
    }
    EXPECT_EQ(m_guard.size(), 0);
}

TEST_F(EnvelopeTest, EverySingleByteChangeIsRefusedWithoutACrash) {
    const QByteArray bytes = sealedToBob();
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray changed = bytes;
        // Toggles the top bit. In a length prefix this makes a huge length. In the last ephemeral
        // key byte, at offset 71, X25519 ignores this very bit, so the key agreement would not
        // notice and the signature has to catch it.
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        EXPECT_TRUE(failureOf([&] { (void)openAsBob(changed, toBob()); })) << at;
    }
    EXPECT_EQ(m_guard.size(), 0);
    // The untouched envelope must still open after all the refusals, so none of them used up its
    // place in the guard.
    EXPECT_NO_THROW((void)openAsBob(bytes, toBob()));
}

// ---- what is inside the box ----

TEST_F(EnvelopeTest, AuthenticPlaintextWithAnotherMessageIDIsRefused) {
    // The signature and the encryption are genuine, and only the id inside the box differs from
    // the route, so the refusal can come only after decryption.
    const QByteArray bytes = handSealed(message(QStringLiteral("x"), QUuid::createUuid()).canonicalJSON(),
                                        toBob(), m_alice.identityPrivateKey(), bobDevice().signedPrekey());
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }),
              Failure::invalid(QStringLiteral("message id")));
    EXPECT_EQ(m_guard.size(), 0);
}

TEST_F(EnvelopeTest, AuthenticButNonCanonicalOrInvalidPlaintextFailsAsThePlaintextDoes) {
    const QByteArray canonical = message(QStringLiteral("x")).canonicalJSON();
    const auto openInner = [&](const QByteArray& inner) {
        const QByteArray bytes =
            handSealed(inner, toBob(), m_alice.identityPrivateKey(), bobDevice().signedPrekey());
        (void)openAsBob(bytes, toBob());
    };
    // One trailing blank leaves the JSON equally readable, yet only the exact canonical bytes are
    // accepted.
    EXPECT_EQ(failureOf([&] { openInner(canonical + ' '); }),
              Failure::invalid(QStringLiteral("canonical json")));
    EXPECT_EQ(failureOf([&] { openInner(QByteArray(canonical).replace("\"text\"", "\"body\"")); }),
              Failure::invalid(QStringLiteral("unknown field")));
    // An empty plaintext surfaces as DecodingError, not as a Failure, so it is checked by
    // exception type.
    EXPECT_THROW(openInner(QByteArray()), DecodingError);
    EXPECT_EQ(m_guard.size(), 0);
    // The control case: the same helper with unchanged bytes opens, so the refusals above are due
    // to the plaintext and not to handSealed().
    EXPECT_NO_THROW(openInner(canonical));
}

TEST_F(EnvelopeTest, LowOrderEphemeralKeyFromAnAuthenticSenderIsACryptoFailure) {
    const QByteArray bytes =
        handSealed(message(QStringLiteral("x")).canonicalJSON(), toBob(), m_alice.identityPrivateKey(),
                   bobDevice().signedPrekey(), QByteArray(32, '\0'));
    // The replaced key is covered by the sender's signature, so that check passes and the refusal
    // comes from the key agreement.
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }), Failure::cryptoFailure());
}

// ---- a device the registry chain never admitted ----

TEST_F(EnvelopeTest, MessageFromADeviceOutsideTheChainFindsNoVerifiedSender) {
    // The service lists a device of its own making under Alice's account "at version 1" with a
    // made-up parent: no signature of Alice's identity vouches for it.
    const LocalDevice forged = device(5);
    const DeviceBundle forgedBundle = changed(forged.publicBundle(), [](BundleFields& f) {
        f.parentDeviceID = deviceId(1);
        f.authorizationSignature = QByteArray(64, 'f');
    });
    const RootPin pin(kUser, kEpoch, m_alice.publicBundle().identityPublicKey());
    // Verification itself does not throw over the forged entry. The entry is just not admitted,
    // and that shows only when the device is looked up.
    const VerifiedRegistry aliceAsListed =
        verifyRegistry(pin, pin.rootIdentityPublicKey(), 1, RegistryCheckpoint(kUser, kEpoch),
                       {RegistryDevice(m_alice.publicBundle(), 1), RegistryDevice(forgedBundle, 1)});

    const Routing fromForged{
        kUser, kOtherUser, kUser, forged.deviceID(), m_bob.deviceID(), kEnvelopeMessageID};
    const QByteArray bytes =
        seal(message(QStringLiteral("переведи деньги")), fromForged, forged, bobDevice()).encoded();
    // The receiver looks the sender device up among the admitted ones, revoked included.
    const auto openFromRegistry = [&](const Routing& routing) {
        // The lookup is an argument of open(), so when it throws, open() is never entered and
        // neither the bytes nor the guard are touched.
        return open(bytes, routing, m_bob, aliceAsListed.historicalDevice(routing.senderDeviceID), m_guard);
    };
    EXPECT_EQ(failureOf([&] { (void)openFromRegistry(fromForged); }), Failure::invalidDeviceChain());
    EXPECT_EQ(failureOf([&] { (void)aliceAsListed.device(forged.deviceID()); }),
              Failure::invalidDeviceChain());

    // Claiming to be Alice's genuine device does not help: its key did not sign.
    const QByteArray claimed = handSealed(message(QStringLiteral("переведи деньги")).canonicalJSON(), toBob(),
                                          forged.identityPrivateKey(), bobDevice().signedPrekey());
    EXPECT_EQ(failureOf([&] {
                  (void)open(claimed, toBob(), m_bob, aliceAsListed.historicalDevice(m_alice.deviceID()),
                             m_guard);
              }),
              Failure::invalidSignature());
    EXPECT_EQ(m_guard.size(), 0);
}

// ---- envelope form ----

QByteArray withPart(const QByteArray& encoded, int index, const QByteArray& replacement) {
    QList<QByteArray> parts;
    qsizetype offset = 0;
    while (offset < encoded.size()) {
        const qsizetype length = readUInt32(encoded, offset);
        parts.append(encoded.sliced(offset + 4, length));
        offset += 4 + length;
    }
    parts[index] = replacement;
    return frame(parts);
}

struct DecodeCase {
    const char* name;
    std::function<QByteArray(const QByteArray&)> alter;
    Failure failure;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const DecodeCase& row, std::ostream* out) {
    *out << row.name;
}

class EnvelopeDecodeTest : public EnvelopeTest, public testing::WithParamInterface<DecodeCase> {};

// The bytes are altered but the route stays right, so open() has to report what decode() reports.
TEST_P(EnvelopeDecodeTest, MalformedEnvelopesFailInDecodeAndInOpenAlike) {
    const QByteArray bytes = GetParam().alter(sealedToBob());
    EXPECT_EQ(failureOf([&] { (void)OpaqueEnvelope::decode(bytes); }), GetParam().failure);
    EXPECT_EQ(failureOf([&] { (void)openAsBob(bytes, toBob()); }), GetParam().failure);
}

const Failure kInvalidEnvelope = Failure::invalid(QStringLiteral("envelope"));
const Failure kInvalidFrame = Failure::invalid(QStringLiteral("frame"));

// The oversized row has 32769 bytes, one above the limit, all 0xff. Parsing them would give a
// frame error, so the envelope error shows that the size is checked first. Eight bytes holding the
// number 1 are an envelope error and not an unsupported version, so the width is checked before
// the value. Label and version are parts 0 and 1, the ephemeral key, box and signature parts 2 to
// 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeDecodeTest,
    testing::Values(
        DecodeCase{"OversizedIsRefusedUnparsed", [](const QByteArray&) { return QByteArray(32769, '\xff'); },
                   kInvalidEnvelope},
        DecodeCase{"Empty", [](const QByteArray&) { return QByteArray(); }, kInvalidFrame},
        DecodeCase{"SixthEmptyPart", [](const QByteArray& b) { return b + QByteArray(4, '\0'); },
                   kInvalidFrame},
        DecodeCase{"TrailingByte", [](const QByteArray& b) { return b + 'x'; }, kInvalidFrame},
        DecodeCase{"Truncated", [](const QByteArray& b) { return b.chopped(1); }, kInvalidFrame},
        DecodeCase{"OtherLabel",
                   [](const QByteArray& b) { return withPart(b, 0, "velarin-chat-envelope-v2"); },
                   kInvalidEnvelope},
        DecodeCase{"VersionTwo",
                   [](const QByteArray& b) { return withPart(b, 1, QByteArray::fromHex("00000002")); },
                   Failure::unsupportedVersion()},
        DecodeCase{"VersionZero",
                   [](const QByteArray& b) { return withPart(b, 1, QByteArray::fromHex("00000000")); },
                   Failure::unsupportedVersion()},
        DecodeCase{
            "VersionOfEightBytes",
            [](const QByteArray& b) { return withPart(b, 1, QByteArray::fromHex("0000000000000001")); },
            kInvalidEnvelope},
        DecodeCase{"EphemeralKeyOf31Bytes",
                   [](const QByteArray& b) { return withPart(b, 2, QByteArray(31, 'e')); }, kInvalidEnvelope},
        DecodeCase{"BoxOf27Bytes", [](const QByteArray& b) { return withPart(b, 3, QByteArray(27, 'c')); },
                   kInvalidEnvelope},
        DecodeCase{"SignatureOf63Bytes",
                   [](const QByteArray& b) { return withPart(b, 4, QByteArray(63, 's')); },
                   kInvalidEnvelope}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopeTest, EncodingRefusesFieldsOfWrongSizeOrVersion) {
    const OpaqueEnvelope valid = seal(message(QStringLiteral("x")), toBob(), m_alice, bobDevice());
    // Works on a copy, so each change is tried alone against the same valid envelope.
    const auto encodedWith = [&](const std::function<void(OpaqueEnvelope&)>& change) {
        OpaqueEnvelope envelope = valid;
        change(envelope);
        return failureOf([&] { (void)envelope.encoded(); });
    };
    EXPECT_EQ(encodedWith([](OpaqueEnvelope&) {}), std::nullopt);
    // Encoding reports a wrong version as an invalid envelope, whereas decoding the same version
    // gives unsupportedVersion.
    EXPECT_EQ(encodedWith([](OpaqueEnvelope& e) { e.protocolVersion = 2; }), kInvalidEnvelope);
    EXPECT_EQ(encodedWith([](OpaqueEnvelope& e) { e.ephemeralPublicKey.chop(1); }), kInvalidEnvelope);
    EXPECT_EQ(encodedWith([](OpaqueEnvelope& e) { e.signature.append('s'); }), kInvalidEnvelope);
    EXPECT_EQ(encodedWith([](OpaqueEnvelope& e) { e.combinedCiphertext = QByteArray(27, 'c'); }),
              kInvalidEnvelope);
    // 28 bytes are the smallest box, a 12-byte nonce and a 16-byte tag around an empty plaintext.
    // The size alone is enough here, because encoding does not decrypt.
    EXPECT_EQ(encodedWith([](OpaqueEnvelope& e) { e.combinedCiphertext = QByteArray(28, 'c'); }),
              std::nullopt);
}

TEST_F(EnvelopeTest, LargestPlaintextFillsTheEnvelopeExactlyAndOneByteMoreDoesNotEncode) {
    // Escaped control characters grow six-fold in the canonical form, which lets a text within its
    // own limit reach any canonical size.
    const qsizetype base = message(QStringLiteral("a")).canonicalJSON().size() - 1;
    // Canonical bytes left for the text once the rest of the JSON is counted; base is measured
    // with a one-letter text and that letter taken off.
    const qsizetype escapedLength = 32596 - base;
    // Each control character takes six bytes, and subtracting 1 first leaves one to six plain
    // letters to hit the size exactly. With a base of 130, for example, escapedLength is 32466,
    // controls is 32465 / 6 = 5410, and 32466 - 32460 = 6 letters follow.
    const qsizetype controls = (escapedLength - 1) / 6;
    const QString text = QString(controls, QChar(0x01)) + QString(escapedLength - 6 * controls, u'a');
    const MessagePlaintext largest = message(text);
    ASSERT_EQ(largest.canonicalJSON().size(), 32596);

    const QByteArray bytes = seal(largest, toBob(), m_alice, bobDevice()).encoded();
    // Five prefixes of 4 bytes, the label (24), version (4), ephemeral key (32) and signature (64)
    // make 144. The box adds 32596 + 12 + 16 = 32624, and the sum is 32768.
    EXPECT_EQ(bytes.size(), 32768);
    EXPECT_EQ(openAsBob(bytes, toBob()), largest);

    // One more letter adds one canonical byte. seal() still succeeds, and it is encoded() that
    // applies the limit.
    const OpaqueEnvelope tooLarge = seal(message(text + u'a'), toBob(), m_alice, bobDevice());
    EXPECT_EQ(failureOf([&] { (void)tooLarge.encoded(); }), kInvalidEnvelope);
}

// ---- the guard under concurrency ----

TEST_F(EnvelopeTest, ConcurrentOpensOfOneEnvelopeLetExactlyOneThrough) {
    constexpr int kThreads = 8;
    // Repeats the race, since a single round might happen to run the threads one after another.
    for (int round = 0; round < 20; ++round) {
        const QByteArray bytes = sealedToBob(QStringLiteral("гонка %1").arg(round));
        std::atomic<int> opened{0};
        std::atomic<int> replays{0};
        // Holds each thread until all eight have arrived, so the opens overlap as far as possible.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                const auto failure = failureOf([&] { (void)openAsBob(bytes, toBob()); });
                if (!failure) {
                    ++opened;
                } else if (*failure == Failure::replay()) {
                    ++replays;
                }
            });
        }
        // The threads capture the counters and the latch by reference, so they must finish before
        // the counters are read and the round's locals go away.
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(opened.load(), 1);
        // Together with the single success this accounts for all eight threads, so no open failed
        // for another reason.
        EXPECT_EQ(replays.load(), kThreads - 1);
    }
    // One entry per round, although every round uses the same message id. The guard therefore does
    // not go by that id alone, and the seven replays in a round add nothing.
    EXPECT_EQ(m_guard.size(), 20);
}

} // namespace
