/*
 * Follows a call's media key from the caller, who seals it once for each active device in the
 * callee's verified registry, to the callee's device, which checks and opens its envelope. World
 * supplies both sides' devices and registries. HandSealed builds an envelope from the frames
 * without CallSecurity, which confirms the format and makes it possible to sign contents the
 * product would not seal. The refusal tests start from inputs that open and change some of them;
 * their expected kinds also fix the order of the checks: call, route, sender device, signature,
 * decryption.
 */
#include "calls/core/CallSecurity.h"

#include "ChatIdentityTestSupport.h"
#include "calls/core/CallLabels.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatRegistry.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QtEndian>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

using namespace ChatIdentityTest;
using ChatCrypto::SecretBytes;
using ChatE2EE::LocalDevice;
using ChatE2EE::RegistryCheckpoint;
using ChatE2EE::RegistryDevice;
using ChatE2EE::RootPin;
using ChatE2EE::VerifiedRegistry;
using Kind = CallSecurityFailure::Kind;

namespace {

const QUuid kCall(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
// Differs from kCall in the last digit alone, so a comparison of part of the id would not tell
// them apart.
const QUuid kOtherCall(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e"));
const QUuid kThirdUser(QStringLiteral("33333333-2222-4333-8444-555555555555"));
const QUuid& kAlice = kUser;
const QUuid& kBob = kOtherUser;

// A device with device n's keys under another id or user: it shares every secret, so only the
// signed routing tells the two apart.
LocalDevice twin(int n, const QUuid& user, const QUuid& id) {
    return LocalDevice::create(user, kEpoch, id, 1, seed(n, 'i'), seed(n, 'p'));
}

// The parent signs the child's bundle, and version is the registry version at which the child
// joins.
RegistryDevice added(const LocalDevice& parent, const LocalDevice& child, std::uint64_t version) {
    return RegistryDevice(parent.authorizing(child), version);
}

// The genesis device is its own root: its identity key is both the pinned key and the one handed
// to the verification. Version counts changes to the registry, so it must match the entries passed
// in more; with the genesis device alone it is 1.
VerifiedRegistry registryOf(const LocalDevice& genesis, const QList<RegistryDevice>& more = {},
                            std::uint64_t version = 1) {
    const RootPin pin(genesis.userID(), kEpoch, genesis.publicBundle().identityPublicKey());
    QList<RegistryDevice> entries{RegistryDevice(genesis.publicBundle(), 1)};
    entries.append(more);
    return ChatE2EE::verifyRegistry(pin, pin.rootIdentityPublicKey(), version,
                                    RegistryCheckpoint(genesis.userID(), kEpoch), entries);
}

// Alice: devices 1 (genesis) and 6 active, 8 revoked. Bob: device 2 alone, or 2, 3, 4 active
// and 5 revoked. A third user whose only device has Alice's device 1's id and keys.
struct World {
    // Members are initialised in the order they are declared. The devices must stay above the
    // registries, whose initialisers use their keys to sign.
    LocalDevice alice1 = device(1, kAlice);
    LocalDevice alice6 = device(6, kAlice);
    LocalDevice alice8 = device(8, kAlice);
    LocalDevice bob2 = device(2, kBob);
    LocalDevice bob3 = device(3, kBob);
    LocalDevice bob4 = device(4, kBob);
    LocalDevice bob5 = device(5, kBob);
    LocalDevice third1 = twin(1, kThirdUser, deviceId(1));
    // Three devices join at versions 1, 2 and 3 and the removal of device 8 is the fourth change,
    // which gives version 4. Bob's full registry follows the same count: four joins and one
    // removal make 5.
    VerifiedRegistry aliceRegistry =
        registryOf(alice1,
                   {added(alice1, alice6, 2),
                    RegistryDevice(alice1.authorizing(alice8), 3, alice1.revoking(deviceId(8), 3))},
                   4);
    VerifiedRegistry bobSingle = registryOf(bob2);
    VerifiedRegistry bobFull =
        registryOf(bob2,
                   {added(bob2, bob3, 2), added(bob2, bob4, 3),
                    RegistryDevice(bob2.authorizing(bob5), 4, bob2.revoking(deviceId(5), 4))},
                   5);
    VerifiedRegistry thirdRegistry = registryOf(third1);
};

// Built on the first call and then shared as const, so the keys and signatures are made once and
// no test can alter another's devices.
const World& world() {
    static const World instance;
    return instance;
}

// Gives the kind of a CallSecurityFailure, or nullopt when the call returns normally. Exceptions
// of other types pass through, so an error that was not translated fails the test.
template <class Call>
std::optional<Kind> failureKind(Call&& call) {
    try {
        std::invoke(std::forward<Call>(call));
    } catch (const CallSecurityFailure& failure) {
        return failure.kind();
    }
    return std::nullopt;
}

// Random bytes that count up from `start`, so every draw differs and a run is repeatable.
ChatCrypto::RandomSource countingSource(int start = 0) {
    // The counter lives inside the lambda and carries on from draw to draw: after a 32-byte draw
    // from 0, the next begins at 32. A copy of the lambda counts on its own.
    return [next = start](char* out, qsizetype size) mutable {
        for (qsizetype i = 0; i < size; ++i) {
            out[i] = static_cast<char>(next++);
        }
    };
}

// The nonce travels in front of the encrypted bytes, in the same field.
QByteArray nonceOf(const CallKeyEnvelope& envelope) {
    return envelope.combinedCiphertext().first(ChatCrypto::kNonceSize);
}

QByteArray label(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Puts a four-byte big-endian length before the bytes, so "ab" becomes 00 00 00 02 61 62. With the
// lengths in place, two different lists of parts cannot join into the same bytes.
QByteArray part(const QByteArray& bytes) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(static_cast<std::uint32_t>(bytes.size()), out.data());
    return out + bytes;
}

// The envelope built step by step from the documented frames, independently of the product code, with
// any plaintext and box; the sizes of the frames are checked on the way.
struct HandSealed {
    // The call id and the plaintext can be bent by a case while the frames, the key agreement and
    // the signature stay correct.
    QUuid callID = kCall;
    QByteArray plaintext;
    std::optional<QByteArray> box; // replaces the sealed box, still signed

    // Each step needs the one before: the routing goes into the associated data and the key
    // derivation, the derived key seals the box, and the signature covers the associated data and
    // the box.
    CallKeyEnvelope build(const LocalDevice& sender, const LocalDevice& recipient) const {
        const QByteArray routing =
            part(label(CallLabels::kRouting)) + part(QByteArray("\0\0\0\1", 4)) +
            part(ChatE2EE::uuidBytes(callID)) + part(ChatE2EE::uuidBytes(sender.userID())) +
            part(ChatE2EE::uuidBytes(sender.deviceID())) + part(ChatE2EE::uuidBytes(recipient.userID())) +
            part(ChatE2EE::uuidBytes(recipient.deviceID()));
        // Five ids take 5 * (4 + 16) = 100 bytes and the version 4 + 4 = 8, which leaves 31 for
        // the framed label. EXPECT is used because ASSERT returns void and cannot stand in a
        // function that returns a value.
        EXPECT_EQ(routing.size(), 139);
        // A fixed ephemeral key, so the same sender, recipient and contents give the same envelope
        // on each run.
        const SecretBytes ephemeral = seed(40, 'x');
        const QByteArray e = ChatCrypto::x25519PublicKey(ephemeral);
        const QByteArray a = part(label(CallLabels::kAssociatedData)) + part(routing) + part(e);
        // The framed routing takes 143 bytes and the framed ephemeral key 36, so the framed label
        // accounts for the other 27.
        EXPECT_EQ(a.size(), 206);
        const QByteArray info = part(label(CallLabels::kDerivationInfo)) + part(routing);
        EXPECT_EQ(info.size(), 176);
        // The agreement uses the recipient's signed prekey; the recipient's identity key plays no
        // part in it.
        const SecretBytes shared =
            ChatCrypto::x25519SharedSecret(ephemeral, recipient.publicBundle().signedPrekey());
        // The salt is the SHA-256 of a label, and the routing sits in the info, so the derived key
        // depends on the call and on both devices.
        const SecretBytes key = ChatCrypto::hkdfSha256(
            shared.view(), ChatCrypto::sha256(label(CallLabels::kDerivationSalt)), info, 32);
        // seal runs even when a box is given, since value_or evaluates its argument first; the
        // result is then dropped. The 12-byte nonce is fixed.
        const QByteArray c = box.value_or(ChatCrypto::seal(key, QByteArray(12, '\7'), plaintext, a));
        // The associated data already holds the routing and the ephemeral key, so signing it with
        // the box covers everything in the envelope except the signature itself.
        const QByteArray statement = part(label(CallLabels::kSignature)) + part(a) + part(c);
        const QByteArray signature = ChatCrypto::ed25519Sign(sender.identityPrivateKey(), statement);
        return CallKeyEnvelope::make(1, callID, sender.userID(), sender.deviceID(), recipient.userID(),
                                     recipient.deviceID(), e, c, signature);
    }
};

// Two parts, the label and then the key. The bad plaintext cases are built by bending this layout.
QByteArray mediaKeyPlaintext(const QByteArray& key) {
    return part(label(CallLabels::kMediaKey)) + part(key);
}

class CallSecurityTest : public testing::Test {
protected:
    const World& w = world();

    // Takes the account id from the device itself, so the two agree. Tests that need them to
    // disagree write the material out by hand.
    static CallSecurityMaterial material(const LocalDevice& local, const VerifiedRegistry& peer) {
        return CallSecurityMaterial{local.userID(), local, peer};
    }
    // Alice's device 1 calls Bob. Without a key one is generated during the preparation.
    [[nodiscard]] CallOutgoingSecurity toBob(const VerifiedRegistry& bobRegistry,
                                             std::optional<QByteArray> key = std::nullopt) const {
        return CallSecurity::prepareOutgoing(kCall, kBob, material(w.alice1, bobRegistry), std::move(key));
    }
    // The opposite direction: one of Bob's devices opens an envelope and checks its sender against
    // Alice's registry.
    [[nodiscard]] CallSecurityContext openAt(const LocalDevice& bobDevice,
                                             const CallKeyEnvelope& envelope) const {
        return CallSecurity::openIncoming(kCall, kAlice, envelope, material(bobDevice, w.aliceRegistry));
    }
};

// ---- main paths ----

TEST_F(CallSecurityTest, TheCalleeOpensTheKeyTheCallerSealed) {
    const CallOutgoingSecurity outgoing = toBob(w.bobSingle);
    ASSERT_EQ(outgoing.envelopes.size(), 1);
    const CallKeyEnvelope& envelope = outgoing.envelopes.first();
    EXPECT_EQ(envelope.callID(), kCall);
    EXPECT_EQ(envelope.senderUserID(), kAlice);
    EXPECT_EQ(envelope.senderDeviceID(), deviceId(1));
    EXPECT_EQ(envelope.recipientUserID(), kBob);
    EXPECT_EQ(envelope.recipientDeviceID(), deviceId(2));
    EXPECT_EQ(outgoing.context.callID(), kCall);
    EXPECT_EQ(outgoing.context.mediaKey().size(), 32);
    // The identity is the device id in lower-case text without braces. Each side allows the
    // other's identity and not its own.
    EXPECT_EQ(outgoing.context.localRTCIdentity(), QStringLiteral("00000001-0000-4000-8000-000000000001"));
    EXPECT_EQ(outgoing.context.allowedRemoteRTCIdentities(),
              QSet<QString>{QStringLiteral("00000002-0000-4000-8000-000000000002")});

    // Through its JSON form, as it travels.
    const CallSecurityContext incoming = openAt(w.bob2, CallKeyEnvelope::decode(envelope.encode()));
    EXPECT_EQ(incoming.callID(), kCall);
    EXPECT_EQ(incoming.mediaKey(), outgoing.context.mediaKey());
    EXPECT_EQ(incoming.localRTCIdentity(), QStringLiteral("00000002-0000-4000-8000-000000000002"));
    EXPECT_EQ(incoming.allowedRemoteRTCIdentities(),
              QSet<QString>{QStringLiteral("00000001-0000-4000-8000-000000000001")});
    // Nothing remembers an opened envelope.
    EXPECT_EQ(openAt(w.bob2, envelope), incoming);
}

TEST_F(CallSecurityTest, EveryActiveDeviceOfThePeerGetsItsOwnEnvelopeOfOneKey) {
    const CallOutgoingSecurity outgoing = toBob(w.bobFull);
    ASSERT_EQ(outgoing.envelopes.size(), 3); // device 5 is revoked
    // In the order the devices joined the registry, which is also the order expected of the
    // envelopes, since they are matched by index below.
    const QList<const LocalDevice*> recipients = {&w.bob2, &w.bob3, &w.bob4};
    QSet<QByteArray> ephemeralKeys;
    QSet<QByteArray> nonces;
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const CallKeyEnvelope& envelope = outgoing.envelopes[i];
        EXPECT_EQ(envelope.recipientDeviceID(), recipients[i]->deviceID());
        EXPECT_EQ(openAt(*recipients[i], envelope).mediaKey(), outgoing.context.mediaKey());
        ephemeralKeys.insert(envelope.ephemeralPublicKey());
        nonces.insert(nonceOf(envelope));
    }
    // The sets drop duplicates, so a size of 3 proves that no ephemeral key or nonce was used
    // twice, although the media key is the same for all three devices.
    EXPECT_EQ(ephemeralKeys.size(), 3);
    EXPECT_EQ(nonces.size(), 3);
    EXPECT_EQ(outgoing.context.allowedRemoteRTCIdentities(),
              (QSet<QString>{QStringLiteral("00000002-0000-4000-8000-000000000002"),
                             QStringLiteral("00000003-0000-4000-8000-000000000003"),
                             QStringLiteral("00000004-0000-4000-8000-000000000004")}));
    // Each envelope opens only at its own device.
    EXPECT_EQ(failureKind([&] { (void)openAt(w.bob3, outgoing.envelopes[0]); }), Kind::WrongRoute);
}

TEST_F(CallSecurityTest, EachPreparationMakesAFreshKeyUnlessOneIsGiven) {
    const QByteArray first = toBob(w.bobSingle).context.mediaKey();
    const QByteArray second = toBob(w.bobSingle).context.mediaKey();
    EXPECT_EQ(first.size(), 32);
    // Both keys are 32 bytes long, so what differs is their content: nothing is kept from one
    // preparation to the next.
    EXPECT_NE(first, second);

    const QByteArray given(32, '\x5a');
    const CallOutgoingSecurity outgoing = toBob(w.bobSingle, given);
    EXPECT_EQ(outgoing.context.mediaKey(), given);
    EXPECT_EQ(openAt(w.bob2, outgoing.envelopes.first()).mediaKey(), given);
    // A key of size 0 is an empty array and not an absent one, so it is refused as a bad length
    // and no key is generated in its place.
    for (const qsizetype size : {0, 31, 33, 64}) {
        EXPECT_EQ(failureKind([&] { (void)toBob(w.bobSingle, QByteArray(size, '\1')); }),
                  Kind::InvalidEnvelope)
            << size;
    }
}

TEST_F(CallSecurityTest, AFailingRandomSourceAtAnyDrawFailsThePreparation) {
    // Draws: the media key, then per device an ephemeral key and a nonce.
    for (int failingDraw = 1; failingDraw <= 7; ++failingDraw) {
        // Bob has three active devices, so a full preparation takes 1 + 3 * 2 = 7 draws. Source
        // and counter are made anew on each pass, and the failure moves one draw further.
        int draws = 0;
        ScopedRandomSource source(
            [&draws, failingDraw, count = countingSource()](char* out, qsizetype size) mutable {
                if (++draws == failingDraw) {
                    throw ChatE2EE::Failure::cryptoFailure();
                }
                count(out, size);
            });
        EXPECT_EQ(failureKind([&] { (void)toBob(w.bobFull); }), Kind::RandomGenerationFailed) << failingDraw;
        // Nothing is drawn after the failure: the preparation stops there and does not try again
        // or go on to the next device.
        EXPECT_EQ(draws, failingDraw);
    }
    // A source that fails with anything else counts the same.
    ScopedRandomSource source([](char*, qsizetype) { throw std::runtime_error("no entropy"); });
    EXPECT_EQ(failureKind([&] { (void)toBob(w.bobSingle); }), Kind::RandomGenerationFailed);
}

// In the first two cases one part of the material contradicts the others. In the third, account,
// device and registry all agree with each other, so the refusal rests on the callee being the
// caller.
TEST_F(CallSecurityTest, PreparationRefusesMaterialThatDoesNotFitTheCall) {
    // The account is not the device's user.
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurity::prepareOutgoing(kCall, kBob, {kThirdUser, w.alice1, w.bobSingle});
              }),
              Kind::WrongRoute);
    // The registry is not the callee's.
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurity::prepareOutgoing(kCall, kThirdUser, material(w.alice1, w.bobSingle));
              }),
              Kind::WrongRoute);
    // Calling one's own user with one's own registry: never sealed to an own device.
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurity::prepareOutgoing(kCall, kAlice, material(w.alice1, w.aliceRegistry));
              }),
              Kind::WrongRoute);
}

TEST_F(CallSecurityTest, APrekeyThatIsNoUsableKeyFailsWithTheCryptoLibrarysError) {
    // A correctly self-signed bundle whose prekey is the all-zero (low-order) point.
    const LocalDevice& bob = w.bob2;
    // Replacing the prekey invalidates the bundle's signatures, so both are made again. The prekey
    // signature is set before bundleStatement() is read, which means the second signature covers
    // the bundle in its final state.
    ChatE2EE::DeviceBundle bundle =
        changed(bob.publicBundle(), [](BundleFields& f) { f.signedPrekey = QByteArray(32, '\0'); });
    bundle.setSignedPrekeySignature(
        ChatCrypto::ed25519Sign(bob.identityPrivateKey(), bundle.signedPrekeyStatement()));
    bundle.setBundleSignature(ChatCrypto::ed25519Sign(bob.identityPrivateKey(), bundle.bundleStatement()));
    const RootPin pin(kBob, kEpoch, bundle.identityPublicKey());
    const VerifiedRegistry registry = ChatE2EE::verifyRegistry(
        pin, pin.rootIdentityPublicKey(), 1, RegistryCheckpoint(kBob, kEpoch), {RegistryDevice(bundle, 1)});
    // The error is the one the random source throws in the draw test, but here it must come
    // through untranslated, because it arises in the key agreement and not in drawing random
    // bytes.
    EXPECT_EQ(failureOf([&] { (void)toBob(registry); }), ChatE2EE::Failure::cryptoFailure());
}

TEST_F(CallSecurityTest, AnEnvelopeBuiltFromTheDocumentedFramesOpens) {
    // Agreement with HandSealed shows that openIncoming follows the written frames, and not merely
    // that sealing and opening share the same mistake.
    const QByteArray key(32, '\x42');
    const CallKeyEnvelope envelope = HandSealed{kCall, mediaKeyPlaintext(key), {}}.build(w.alice1, w.bob2);
    EXPECT_EQ(envelope.combinedCiphertext().size(), 93);
    EXPECT_EQ(openAt(w.bob2, envelope).mediaKey(), key);
}

// ---- the frozen format ----

TEST_F(CallSecurityTest, KnownAnswerEnvelope) {
    // Fixed keys, media key, ephemeral key and nonce: the bytes of the format must never change.
    const ScopedRandomSource source(countingSource(7));
    // The media key is given, so the first draw is not spent on it. The source supplies the
    // ephemeral key and the nonce, counting up from 7.
    const CallOutgoingSecurity outgoing = toBob(w.bobSingle, QByteArray(32, '\x11'));
    const QByteArray json = outgoing.envelopes.first().encode();
    // The ids take 5 * 36 = 180 characters, the base64url texts 124 + 43 + 86 = 253, and the key
    // names, punctuation and version digit 173, which makes 606.
    EXPECT_EQ(json.size(), 606);
    EXPECT_EQ(CallKeyEnvelope::decode(json), outgoing.envelopes.first());
    // Ed25519 signatures are deterministic, so the signature is as fixed as the rest and one hash
    // can pin the whole document. A changed label, frame, key order or encoding would show here.
    EXPECT_EQ(ChatCrypto::sha256(json).toHex().toStdString(),
              "1032df48e91fd0dc2cfcd4fe4b3c44905d113fba18344344c27e6f8191ab207d");
    EXPECT_EQ(openAt(w.bob2, CallKeyEnvelope::decode(json)).mediaKey(), QByteArray(32, '\x11'));
}

// ---- opening refusals ----

// Everything openIncoming is given, so a case can change one input.
struct OpenInputs {
    // Device and registry are pointers so that a case can point them elsewhere. What they point to
    // must outlive the case, which holds for World and for the static twins below.
    QUuid callID;
    QUuid peerID;
    CallKeyEnvelope envelope;
    QUuid accountID;
    const LocalDevice* local;
    const VerifiedRegistry* registry;
};

// An empty optional keeps the envelope's own value. The signature is carried over unchanged, so
// after a change of route it no longer matches what it was made for.
CallKeyEnvelope withRoute(const CallKeyEnvelope& e, std::optional<QUuid> call,
                          std::optional<QUuid> senderUser, std::optional<QUuid> senderDevice,
                          std::optional<QUuid> recipientUser, std::optional<QUuid> recipientDevice) {
    return CallKeyEnvelope::make(1, call.value_or(e.callID()), senderUser.value_or(e.senderUserID()),
                                 senderDevice.value_or(e.senderDeviceID()),
                                 recipientUser.value_or(e.recipientUserID()),
                                 recipientDevice.value_or(e.recipientDeviceID()), e.ephemeralPublicKey(),
                                 e.combinedCiphertext(), e.signature());
}

// Swaps the byte fields and leaves the route alone. As above, nothing is signed again.
CallKeyEnvelope withBytes(const CallKeyEnvelope& e, std::optional<QByteArray> ephemeral,
                          std::optional<QByteArray> box, std::optional<QByteArray> signature = std::nullopt) {
    return CallKeyEnvelope::make(1, e.callID(), e.senderUserID(), e.senderDeviceID(), e.recipientUserID(),
                                 e.recipientDeviceID(), ephemeral.value_or(e.ephemeralPublicKey()),
                                 box.value_or(e.combinedCiphertext()), signature.value_or(e.signature()));
}

// Works on its own copy and flips the lowest bit of one byte. The length stays the same, so the
// changed envelope still passes the size checks in make.
QByteArray flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// A static, because a case stores its address in OpenInputs and uses it after this function has
// returned.
const LocalDevice& recipientTwinOtherId() {
    static const LocalDevice device = twin(2, kBob, deviceId(7));
    return device;
}

const LocalDevice& recipientTwinOtherUser() {
    static const LocalDevice device = twin(2, kThirdUser, deviceId(2));
    return device;
}

// The change receives World as well, so a case can swap in another device or registry from it.
struct OpenCase {
    std::string name;
    std::function<void(OpenInputs&, const World&)> change;
    Kind expected;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
    return out << c.name;
}

class CallSecurityOpenRefusals : public testing::TestWithParam<OpenCase> {};

TEST_P(CallSecurityOpenRefusals, GiveTheirFailure) {
    const World& w = world();
    const CallKeyEnvelope sealed =
        CallSecurity::prepareOutgoing(kCall, kBob, {kAlice, w.alice1, w.bobSingle}).envelopes.first();
    // Left as they are, these inputs open. A case therefore fails because of its own change.
    OpenInputs inputs{kCall, kAlice, sealed, kBob, &w.bob2, &w.aliceRegistry};
    GetParam().change(inputs, w);
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurity::openIncoming(inputs.callID, inputs.peerID, inputs.envelope,
                                                   {inputs.accountID, *inputs.local, *inputs.registry});
              }),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Route, CallSecurityOpenRefusals,
    testing::Values(OpenCase{"AnotherCall", [](OpenInputs& in, const World&) { in.callID = kOtherCall; },
                             Kind::WrongCall},
                    // The call is tested first, before any other fault is looked at.
                    OpenCase{"AnotherCallAndEverythingElseWrong",
                             [](OpenInputs& in, const World& w) {
                                 // Peer, account and device are wrong too, and each would give
                                 // WrongRoute on its own; WrongCall has to win.
                                 in.callID = kOtherCall;
                                 in.peerID = kThirdUser;
                                 in.accountID = kThirdUser;
                                 in.local = &w.bob3;
                             },
                             Kind::WrongCall},
                    OpenCase{"AccountIsNotTheDevicesUser",
                             [](OpenInputs& in, const World&) { in.accountID = kThirdUser; },
                             Kind::WrongRoute},
                    OpenCase{"RegistryIsNotTheCallers",
                             [](OpenInputs& in, const World& w) { in.registry = &w.bobSingle; },
                             Kind::WrongRoute},
                    OpenCase{"SenderIsNotTheCaller",
                             [](OpenInputs& in, const World& w) {
                                 // The peer and the registry agree with each other here, so the
                                 // mismatch lies in the envelope, which names Alice as its sender.
                                 in.peerID = kThirdUser;
                                 in.registry = &w.thirdRegistry;
                             },
                             Kind::WrongRoute},
                    OpenCase{"RecipientUserIsNotThisAccount",
                             [](OpenInputs& in, const World&) {
                                 // The changed route also breaks the signature, yet WrongRoute is
                                 // expected, so the route is compared before the signature is
                                 // verified.
                                 in.envelope = withRoute(in.envelope, {}, {}, {}, kThirdUser, {});
                             },
                             Kind::WrongRoute},
                    OpenCase{"AddressedToAnotherDeviceOfTheSameUser",
                             [](OpenInputs& in, const World& w) { in.local = &w.bob3; }, Kind::WrongRoute},
                    OpenCase{"SenderDeviceRevoked",
                             [](OpenInputs& in, const World&) {
                                 // Device 8 is in Alice's registry but revoked, so being listed is
                                 // not enough. The signature no longer fits either, but the
                                 // sender's device is looked up first.
                                 in.envelope = withRoute(in.envelope, {}, {}, deviceId(8), {}, {});
                             },
                             Kind::UnverifiedDevice},
                    OpenCase{"SenderDeviceUnknown",
                             [](OpenInputs& in, const World&) {
                                 in.envelope = withRoute(in.envelope, {}, {}, deviceId(9), {}, {});
                             },
                             Kind::UnverifiedDevice}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// Any change to what the signature covers is caught by it, before any decryption.
INSTANTIATE_TEST_SUITE_P(
    Tampering, CallSecurityOpenRefusals,
    testing::Values(OpenCase{"CiphertextByte",
                             [](OpenInputs& in, const World&) {
                                 // Byte 40 lies past the 12-byte nonce, in the encrypted part; the
                                 // next case changes the nonce itself.
                                 in.envelope = withBytes(in.envelope, {},
                                                         flipped(in.envelope.combinedCiphertext(), 40));
                             },
                             Kind::InvalidSignature},
                    OpenCase{"NonceByte",
                             [](OpenInputs& in, const World&) {
                                 in.envelope =
                                     withBytes(in.envelope, {}, flipped(in.envelope.combinedCiphertext(), 0));
                             },
                             Kind::InvalidSignature},
                    OpenCase{"EphemeralKeyByte",
                             [](OpenInputs& in, const World&) {
                                 in.envelope =
                                     withBytes(in.envelope, flipped(in.envelope.ephemeralPublicKey(), 5), {});
                             },
                             Kind::InvalidSignature},
                    OpenCase{"SignatureByte",
                             [](OpenInputs& in, const World&) {
                                 // 63 is the last byte of the 64-byte signature.
                                 in.envelope =
                                     withBytes(in.envelope, {}, {}, flipped(in.envelope.signature(), 63));
                             },
                             Kind::InvalidSignature},
                    OpenCase{"SenderDeviceReplacedByAnotherActiveDevice",
                             [](OpenInputs& in, const World&) {
                                 // Device 6 is active and passes the lookup, but device 1 made the
                                 // signature, so it does not verify under device 6's key.
                                 in.envelope = withRoute(in.envelope, {}, {}, deviceId(6), {}, {});
                             },
                             Kind::InvalidSignature},
                    OpenCase{"CallID",
                             [](OpenInputs& in, const World&) {
                                 // The expected call id is changed along with the envelope's,
                                 // since the call check would otherwise refuse it first. The cases
                                 // below do the same for the other ids.
                                 in.callID = kOtherCall;
                                 in.envelope = withRoute(in.envelope, kOtherCall, {}, {}, {}, {});
                             },
                             Kind::InvalidSignature},
                    // The third user's only device has Alice's device id and keys.
                    OpenCase{"SenderUserID",
                             [](OpenInputs& in, const World& w) {
                                 // Peer, registry and envelope all name the third user, and the
                                 // device id and keys equal Alice's. The lookup and the key both
                                 // fit, so the user id inside the signed routing is the only thing
                                 // left to catch the swap.
                                 in.peerID = kThirdUser;
                                 in.registry = &w.thirdRegistry;
                                 in.envelope = withRoute(in.envelope, {}, kThirdUser, {}, {}, {});
                             },
                             Kind::InvalidSignature},
                    OpenCase{"RecipientUserID",
                             [](OpenInputs& in, const World&) {
                                 // Account, device and envelope agree on the new user, and the
                                 // twin holds device 2's keys. If the user id were not signed,
                                 // this device could open the envelope.
                                 in.accountID = kThirdUser;
                                 in.local = &recipientTwinOtherUser();
                                 in.envelope = withRoute(in.envelope, {}, {}, {}, kThirdUser, {});
                             },
                             Kind::InvalidSignature},
                    OpenCase{"RecipientDeviceID",
                             [](OpenInputs& in, const World&) {
                                 // The twin has Bob's keys under id 7, and the envelope is
                                 // addressed to it, so the route check passes and the signature
                                 // must refuse it.
                                 in.local = &recipientTwinOtherId();
                                 in.envelope = withRoute(in.envelope, {}, {}, {}, {}, deviceId(7));
                             },
                             Kind::InvalidSignature}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// ---- signed by the sender, but not a sealed media key ----

struct PlaintextCase {
    std::string name;
    // Sealed and signed properly when box is empty. When box is set, that takes the sealed bytes'
    // place and is signed instead, and the plaintext has no effect.
    QByteArray plaintext;
    std::optional<QByteArray> box;
};

std::ostream& operator<<(std::ostream& out, const PlaintextCase& c) {
    return out << c.name;
}

class CallSecurityBadPlaintext : public testing::TestWithParam<PlaintextCase> {};

// The signature is genuine in each case, so opening gets as far as decryption. A box that does not
// open and a plaintext of the wrong shape must give the same failure.
TEST_P(CallSecurityBadPlaintext, FailsToDecrypt) {
    const World& w = world();
    const CallKeyEnvelope envelope =
        HandSealed{kCall, GetParam().plaintext, GetParam().box}.build(w.alice1, w.bob2);
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurity::openIncoming(kCall, kAlice, envelope, {kBob, w.bob2, w.aliceRegistry});
              }),
              Kind::DecryptionFailed);
}

const QByteArray kKey(32, '\x42');

// OnePart puts label and key under one length. ThreePartsWithAnEmptyOne adds a third frame that is
// just four zero bytes, while TrailingByte adds one byte, too few for a length. LengthPastTheEnd
// leaves 31 bytes where the key's length says 32. Each has to be refused and not read as far as it
// will go.
INSTANTIATE_TEST_SUITE_P(
    Opened, CallSecurityBadPlaintext,
    testing::Values(PlaintextCase{"BoxDoesNotOpen", {}, QByteArray(93, '\x33')},
                    PlaintextCase{"AnotherLabel", part(label(CallLabels::kSignature).first(25)) + part(kKey)},
                    PlaintextCase{"Key31", part(label(CallLabels::kMediaKey)) + part(kKey.first(31))},
                    PlaintextCase{"Key33", part(label(CallLabels::kMediaKey)) + part(kKey + '\0')},
                    PlaintextCase{"OnePart", part(label(CallLabels::kMediaKey) + kKey)},
                    PlaintextCase{"ThreePartsWithAnEmptyOne", mediaKeyPlaintext(kKey) + part({})},
                    PlaintextCase{"TrailingByte", mediaKeyPlaintext(kKey) + '\0'},
                    PlaintextCase{"LengthPastTheEnd", mediaKeyPlaintext(kKey).chopped(1)},
                    PlaintextCase{"EmptyPlaintext", {}}),
    [](const testing::TestParamInfo<PlaintextCase>& info) { return info.param.name; });

// A context needs a 32-byte key, a local identity and at least one allowed peer. Each refusal
// spoils one of these, and the accepted context that follows shows that the other values were not
// the cause.
TEST(CallSecurityContextTest, RefusesAContextThatCannotSecureMedia) {
    const QSet<QString> peers{QStringLiteral("peer")};
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurityContext::make(kCall, QByteArray(31, '\1'), QStringLiteral("me"), peers);
              }),
              Kind::InvalidEnvelope);
    EXPECT_EQ(failureKind([&] { (void)CallSecurityContext::make(kCall, QByteArray(32, '\1'), {}, peers); }),
              Kind::InvalidEnvelope);
    EXPECT_EQ(failureKind([&] {
                  (void)CallSecurityContext::make(kCall, QByteArray(32, '\1'), QStringLiteral("me"), {});
              }),
              Kind::InvalidEnvelope);
    EXPECT_EQ(CallSecurityContext::make(kCall, QByteArray(32, '\1'), QStringLiteral("me"), peers).mediaKey(),
              QByteArray(32, '\1'));
    // The result matches the device id alone; the user id passed in leaves no trace in the text.
    EXPECT_EQ(CallSecurity::rtcIdentity(kThirdUser, deviceId(2)),
              QStringLiteral("00000002-0000-4000-8000-000000000002"));
}

TEST(CallSecurityFailureTest, TextsAreTheFixedOnes) {
    EXPECT_EQ(CallSecurityFailure(Kind::InvalidEnvelope).description(),
              QStringLiteral("Некорректный ключевой конверт звонка."));
    EXPECT_EQ(CallSecurityFailure(Kind::RandomGenerationFailed).description(),
              QStringLiteral("Не удалось безопасно создать ключ шифрования звонка."));
    // Two separately built failures are equal when their kinds are.
    EXPECT_EQ(CallSecurityFailure(Kind::WrongCall), CallSecurityFailure(Kind::WrongCall));
    EXPECT_NE(CallSecurityFailure(Kind::WrongCall), CallSecurityFailure(Kind::WrongRoute));
    // what() gives bytes and not a QString, so the text has to be decoded as UTF-8 before it can
    // be compared.
    EXPECT_EQ(QString::fromUtf8(CallSecurityFailure(Kind::WrongRoute).what()),
              QStringLiteral("Ключевой конверт предназначен другому пользователю или устройству."));
}

} // namespace
