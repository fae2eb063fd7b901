/*
 * Checks how a device identity is created, how its bundle vouches for itself, and how one device
 * authorizes or revokes another. A LocalDevice holds the private keys and gives out a self-signed
 * DeviceBundle; authorizing returns another device's bundle with parent and signature added, and
 * revoking returns a signed proof. The signed statements are rebuilt here byte by byte from the
 * small helpers and also pinned by frozen signatures. Refusal tests change a field and compare the
 * Failure they get, so the order in which the checks run is part of what is tested. Devices from
 * the support helpers are the same on each call, which these comparisons need.
 */
#include "chat/e2ee/ChatDeviceIdentity.h"

#include "ChatIdentityTestSupport.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QtEndian>

#include <string>

using namespace ChatIdentityTest;
using ChatE2EE::DeviceBundle;
using ChatE2EE::Failure;
using ChatE2EE::LocalDevice;
using ChatE2EE::RevocationProof;

namespace {

// Most significant byte first, so 1 becomes 00 00 00 01. The array is given its full size
// beforehand because qToBigEndian writes into existing memory.
QByteArray be32(std::uint32_t v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

QByteArray be64(std::uint64_t v) {
    QByteArray out(8, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// Frames a value by its length in four bytes: part(be32(1)) is 00 00 00 04 00 00 00 01. The length
// fixes where each value ends, so "ab" with "c" and "a" with "bc" cannot run together into the
// same signed bytes.
QByteArray part(const QByteArray& bytes) {
    return be32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// ---- creation ----

TEST(LocalDeviceTest, CreatedDeviceHasAWellFormedSelfSignedBundle) {
    // Without further arguments the ID and both private keys are drawn at random and the prekey ID
    // is 1.
    const LocalDevice device = LocalDevice::create(kUser, kEpoch);
    const DeviceBundle& bundle = device.publicBundle();
    EXPECT_NO_THROW(bundle.verifySelfSignature());
    EXPECT_EQ(bundle.userID(), kUser);
    EXPECT_EQ(bundle.identityEpoch(), kEpoch);
    EXPECT_EQ(bundle.deviceID(), device.deviceID());
    EXPECT_EQ(bundle.protocolVersion(), 1u);
    EXPECT_EQ(bundle.signedPrekeyID(), 1u);
    EXPECT_EQ(device.signedPrekeyID(), 1u);
    // Ties the public half in the bundle to the private half kept by the device; a mismatch would
    // make what the device signs or agrees on useless to its peers.
    EXPECT_EQ(bundle.identityPublicKey(), ChatCrypto::ed25519PublicKey(device.identityPrivateKey()));
    EXPECT_EQ(bundle.signedPrekey(), ChatCrypto::x25519PublicKey(device.signedPrekeyPrivateKey()));
    EXPECT_EQ(bundle.identityPublicKey().size(), 32);
    EXPECT_EQ(bundle.signedPrekey().size(), 32);
    EXPECT_EQ(bundle.signedPrekeySignature().size(), 64);
    EXPECT_EQ(bundle.bundleSignature().size(), 64);
    // A new device stands alone. Parent and authorization are added by another device's
    // authorizing, never by create.
    EXPECT_FALSE(bundle.parentDeviceID().has_value());
    EXPECT_FALSE(bundle.authorizationSignature().has_value());
    EXPECT_EQ(device.deviceID().version(), QUuid::Random);
}

TEST(LocalDeviceTest, FreshDevicesDifferInIdAndKeys) {
    const LocalDevice a = LocalDevice::create(kUser, kEpoch);
    const LocalDevice b = LocalDevice::create(kUser, kEpoch);
    EXPECT_NE(a.deviceID(), b.deviceID());
    EXPECT_NE(a.publicBundle().identityPublicKey(), b.publicBundle().identityPublicKey());
    EXPECT_NE(a.publicBundle().signedPrekey(), b.publicBundle().signedPrekey());
}

// The source serves a counting stream, so each drawn value shows by its bytes where it was taken:
// 0 to 15 for the ID, 16 to 47 for the identity key, 48 to 79 for the prekey. Changing the order
// of the draws in create breaks this test.
TEST(LocalDeviceTest, DefaultsAreDrawnFromTheRandomSourceInOrderIdIdentityKeyPrekey) {
    QByteArray stream;
    for (int i = 0; i < 16 + 32 + 32; ++i) {
        stream.append(static_cast<char>(i));
    }
    // Captured by reference, so each draw goes on where the last one ended. The stream holds
    // exactly 16 + 32 + 32 = 80 bytes; if create comes to draw more, the stream has to grow with
    // it.
    qsizetype offset = 0;
    const ScopedRandomSource pinned([&](char* out, qsizetype size) {
        std::copy(stream.begin() + offset, stream.begin() + offset + size, out);
        offset += size;
    });
    const LocalDevice device = LocalDevice::create(kUser, kEpoch);
    // Version and variant bits are forced on the drawn bytes.
    EXPECT_EQ(ChatE2EE::canonicalUUID(device.deviceID()),
              QStringLiteral("00010203-0405-4607-8809-0a0b0c0d0e0f"));
    EXPECT_EQ(device.identityPrivateKey().exposeCopy(), stream.sliced(16, 32));
    EXPECT_EQ(device.signedPrekeyPrivateKey().exposeCopy(), stream.sliced(48, 32));
}

// A device is restored from its stored ID, prekey ID and two private keys; the bundle itself need
// not be kept. The bundles can be compared whole, signatures included, because Ed25519 gives the
// same signature for the same key and message.
TEST(LocalDeviceTest, RebuildingFromStoredKeysGivesTheSameBundle) {
    const LocalDevice first = LocalDevice::create(kUser, kEpoch, deviceId(3), 9, seed(3, 'i'), seed(3, 'p'));
    const LocalDevice again = LocalDevice::create(kUser, kEpoch, first.deviceID(), first.signedPrekeyID(),
                                                  first.identityPrivateKey(), first.signedPrekeyPrivateKey());
    EXPECT_EQ(again.publicBundle(), first.publicBundle());
    EXPECT_EQ(again.publicBundle().signedPrekeyID(), 9u);
}

struct CreateRefusalRow {
    const char* name;
    // Zero is refused for the epoch and for the prekey ID, so neither can stand for a missing
    // value in a bundle.
    std::uint64_t epoch;
    std::uint32_t prekeyID;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const CreateRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class LocalDeviceCreateRefusalTest : public testing::TestWithParam<CreateRefusalRow> {};

// The device ID is fixed and in order, which leaves the zeros of the row as the cause of the
// refusal.
TEST_P(LocalDeviceCreateRefusalTest, RefusesAsInvalidDevice) {
    EXPECT_EQ(failureOf([] {
                  (void)LocalDevice::create(kUser, GetParam().epoch, deviceId(1), GetParam().prekeyID);
              }),
              Failure::invalid("device"));
}

INSTANTIATE_TEST_SUITE_P(Zeros, LocalDeviceCreateRefusalTest,
                         testing::Values(CreateRefusalRow{"EpochZero", 0, 1},
                                         CreateRefusalRow{"PrekeyIdZero", 1, 0},
                                         CreateRefusalRow{"BothZero", 0, 0}),
                         [](const testing::TestParamInfo<CreateRefusalRow>& info) {
                             return std::string(info.param.name);
                         });

// A key of 31 bytes is reported as a crypto failure, not as an invalid device as the zeros above
// are. Callers that tell the two apart depend on this.
TEST(LocalDeviceTest, AStoredKeyOfWrongSizeIsACryptoFailure) {
    EXPECT_EQ(failureOf([] {
                  (void)LocalDevice::create(kUser, kEpoch, deviceId(1), 1,
                                            ChatCrypto::SecretBytes(QByteArray(31, 'k')));
              }),
              Failure::cryptoFailure());
}

// ---- statements ----

TEST(DeviceStatementTest, StatementsHaveTheirFixedSizes) {
    const LocalDevice parent = device(1);
    const DeviceBundle child = parent.authorizing(device(2));
    // Each part costs four bytes of length besides its content: label 31, user 20, epoch 12,
    // device ID 20, protocol version 8, identity key 36, prekey ID 8 and prekey 36 make 171.
    EXPECT_EQ(child.baseStatement().size(), 171);
    // The label takes 33 bytes and the framed base statement 4 + 171 = 175.
    EXPECT_EQ(child.signedPrekeyStatement().size(), 208);
    // Label 33, framed base statement 175 and framed prekey signature 4 + 64 = 68.
    EXPECT_EQ(child.bundleStatement().size(), 276);
    // Label 40, user 20, epoch 12, parent ID 20, child ID 20 and the framed digest 36.
    EXPECT_EQ(child.authorizationStatement(parent.deviceID()).size(), 148);
    // Label 37, user 20, epoch 12, registry version 12, signer 20 and target 20.
    EXPECT_EQ(ChatE2EE::revocationStatement(kUser, kEpoch, parent.revoking(deviceId(2), 5)).size(), 121);
}

TEST(DeviceStatementTest, StatementsAreLaidOutPartByPart) {
    const LocalDevice parent = device(1);
    const DeviceBundle b = parent.authorizing(device(2));
    // The parts must be in this order with these widths. A device that lays them out differently
    // would produce signatures that others refuse, even with the right keys.
    const QByteArray base = part("velarin-chat-device-base-v1") + part(ChatE2EE::uuidBytes(kUser)) +
                            part(be64(kEpoch)) + part(ChatE2EE::uuidBytes(deviceId(2))) + part(be32(1)) +
                            part(b.identityPublicKey()) + part(be32(1)) + part(b.signedPrekey());
    EXPECT_EQ(b.baseStatement().toHex(), base.toHex());
    // The whole base statement goes in as one framed part, not as its parts one after another. The
    // label of its own keeps this signature from passing for one over another kind of statement.
    EXPECT_EQ(b.signedPrekeyStatement(), part("velarin-chat-signed-prekey-v1") + part(base));
    // Contains the prekey signature, so that one has to be made before the bundle signature can
    // be.
    const QByteArray bundleStatement =
        part("velarin-chat-device-bundle-v1") + part(base) + part(b.signedPrekeySignature());
    EXPECT_EQ(b.bundleStatement(), bundleStatement);
    // Names the parent first, then the child, and takes the child's bundle statement as a SHA-256
    // digest. The parent thereby signs for these exact keys, and an authorization cannot be
    // carried over to another bundle with the same device ID.
    EXPECT_EQ(b.authorizationStatement(deviceId(1)),
              part("velarin-chat-device-authorization-v1") + part(ChatE2EE::uuidBytes(kUser)) +
                  part(be64(kEpoch)) + part(ChatE2EE::uuidBytes(deviceId(1))) +
                  part(ChatE2EE::uuidBytes(deviceId(2))) + part(ChatCrypto::sha256(bundleStatement)));
    // Eight different bytes in the version make a wrong byte order or a lost upper half visible,
    // which a small number such as 5 would show less plainly.
    const RevocationProof proof = parent.revoking(deviceId(2), 0x0102030405060708ull);
    EXPECT_EQ(ChatE2EE::revocationStatement(kUser, kEpoch, proof),
              part("velarin-chat-device-revocation-v1") + part(ChatE2EE::uuidBytes(kUser)) +
                  part(be64(kEpoch)) + part(QByteArray::fromHex("0102030405060708")) +
                  part(ChatE2EE::uuidBytes(deviceId(1))) + part(ChatE2EE::uuidBytes(deviceId(2))));
}

// Fixed seeds, ids and labels: a change of any label, frame or byte order shows here.
TEST(DeviceStatementTest, FrozenSignaturesOfFixedDevices) {
    // Everything that enters the signatures is fixed, and signing uses no randomness, so the
    // values below stay the same from run to run. A new value here means that devices with the old
    // and the new layout no longer accept each other's signatures.
    const LocalDevice parent = device(1);
    const DeviceBundle child = parent.authorizing(device(2));
    EXPECT_EQ(child.identityPublicKey().toHex().toStdString(),
              "238baaeea7c710ded14b6106b6dff8f6fa728e49645a9107f6b41ccc07876bd5");
    EXPECT_EQ(child.signedPrekey().toHex().toStdString(),
              "9312c20d030d3a945e9a5f7e1724e01e3c6b531dc5a452725aee2e5979bbd14d");
    EXPECT_EQ(child.signedPrekeySignature().toHex().toStdString(),
              "e5935a7c182f025b10e5c95154ffa91d9d5418bb8497cc5198926bfb6fce4a52"
              "ed7206bed82f54e05afa4c7274dab8b231535aa3755bae9ebe57ceae5ef55b02");
    EXPECT_EQ(child.bundleSignature().toHex().toStdString(),
              "423d77e2b971a6e808acd5eb1a313413bbd217d0e0fc0028a5c872264a39f28c"
              "b4122a5e8d3d4c6344e49388495275fe77c5fed190755d92d393d792028b7704");
    EXPECT_EQ(child.authorizationSignature()->toHex().toStdString(),
              "d25b4ad723d02a04c2f7c0b33f34d693ea99bdd0e4a65488408bd22bb02bc2ff"
              "4232fb40b7d470d0f36cab6562e999c5695101ed7784e8ca8293b05f075f7c0e");
    EXPECT_EQ(parent.revoking(deviceId(2), 2).signature().toHex().toStdString(),
              "691a8069d50d61653e8ddd20860ad674f7a093f714b8a0a3761bab4eed3c5130"
              "1a55e1c469fae819f5d4513151762bbe033aeb6810e191ed7820adcd4592600f");
}

// ---- self-signature ----

struct TamperRow {
    const char* name;
    // Edits the fields in place; the signatures are not made anew, so they still cover the old
    // values.
    std::function<void(BundleFields&)> change;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const TamperRow& row, std::ostream* out) {
    *out << row.name;
}

class SelfSignatureTamperTest : public testing::TestWithParam<TamperRow> {};

// Whatever is wrong with the bundle, the caller gets the same failure, an invalid device chain.
TEST_P(SelfSignatureTamperTest, ChangedBundleFailsAsInvalidDeviceChain) {
    const DeviceBundle bundle = changed(device(1).publicBundle(), GetParam().change);
    EXPECT_EQ(failureOf([&] { bundle.verifySelfSignature(); }), Failure::invalidDeviceChain());
}

// Works on its own copy, so the caller's bytes stay as they were. The array must be longer than
// the given position; applying the same flip twice gives the first value back.
QByteArray flipped(QByteArray bytes, qsizetype at = 0) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Some rows change signed content, others the signatures, others sizes or values out of range.
// Wrong sizes must also end as a bad chain and not as the crypto failure that a local key of wrong
// size causes, because here the bytes come from someone else's bundle.
INSTANTIATE_TEST_SUITE_P(
    Fields, SelfSignatureTamperTest,
    testing::Values(
        TamperRow{"User", [](BundleFields& f) { f.userID = kOtherUser; }},
        TamperRow{"Epoch", [](BundleFields& f) { f.identityEpoch = kEpoch + 1; }},
        TamperRow{"EpochZero", [](BundleFields& f) { f.identityEpoch = 0; }},
        TamperRow{"DeviceId", [](BundleFields& f) { f.deviceID = deviceId(9); }},
        TamperRow{"ProtocolVersionTwo", [](BundleFields& f) { f.protocolVersion = 2; }},
        TamperRow{
            "IdentityKey",
            [](BundleFields& f) { f.identityPublicKey = device(2).publicBundle().identityPublicKey(); }},
        TamperRow{"PrekeyId", [](BundleFields& f) { f.signedPrekeyID = 2; }},
        TamperRow{"PrekeyIdZero", [](BundleFields& f) { f.signedPrekeyID = 0; }},
        TamperRow{"Prekey", [](BundleFields& f) { f.signedPrekey = flipped(f.signedPrekey); }},
        TamperRow{"PrekeySignature",
                  [](BundleFields& f) { f.signedPrekeySignature = flipped(f.signedPrekeySignature, 5); }},
        TamperRow{"BundleSignatureOfAnotherBundle",
                  [](BundleFields& f) { f.bundleSignature = device(2).publicBundle().bundleSignature(); }},
        TamperRow{"IdentityKeyShort", [](BundleFields& f) { f.identityPublicKey.chop(1); }},
        TamperRow{"PrekeyLong", [](BundleFields& f) { f.signedPrekey.append('\0'); }},
        TamperRow{"BundleSignatureShort", [](BundleFields& f) { f.bundleSignature.chop(1); }},
        TamperRow{"PrekeySignatureEmpty", [](BundleFields& f) { f.signedPrekeySignature.clear(); }},
        // Not a canonical point encoding: a key the library refuses must read as a bad chain.
        TamperRow{"IdentityKeyNotCanonical",
                  [](BundleFields& f) { f.identityPublicKey = QByteArray(32, '\xff'); }}),
    [](const testing::TestParamInfo<TamperRow>& info) { return std::string(info.param.name); });

// The self-signature does not cover these two fields, since a parent adds them later. Even a
// signature of three bytes is passed over here, so a passing self-signature says nothing about the
// authorization.
TEST(SelfSignatureTest, IgnoresWhateverParentAndAuthorizationFieldsHold) {
    const DeviceBundle bundle = changed(device(1).publicBundle(), [](BundleFields& f) {
        f.parentDeviceID = deviceId(5);
        f.authorizationSignature = QByteArray(3, 'x');
    });
    EXPECT_NO_THROW(bundle.verifySelfSignature());
}

// ---- authorization ----

TEST(AuthorizationTest, AuthorizedBundleDiffersOnlyInParentAndItsSignature) {
    const LocalDevice parent = device(1);
    const DeviceBundle pending = device(2).publicBundle();
    const DeviceBundle authorized = parent.authorizing(pending);
    EXPECT_EQ(authorized.parentDeviceID(), deviceId(1));
    ASSERT_TRUE(authorized.authorizationSignature().has_value());
    EXPECT_EQ(authorized.authorizationSignature()->size(), 64);
    // Taking the two added fields away must give back the pending bundle, which shows that
    // authorizing leaves the child's own keys and signatures alone.
    EXPECT_EQ(changed(authorized,
                      [](BundleFields& f) {
                          f.parentDeviceID.reset();
                          f.authorizationSignature.reset();
                      }),
              pending);
    EXPECT_NO_THROW(authorized.verifySelfSignature());
    // Verified with the parent's public key, not the child's, over a statement that names the
    // parent.
    EXPECT_TRUE(ChatCrypto::ed25519Verify(parent.publicBundle().identityPublicKey(),
                                          authorized.authorizationStatement(deviceId(1)),
                                          *authorized.authorizationSignature()));
    // Passing the device itself must come to the same as passing its public bundle.
    EXPECT_EQ(parent.authorizing(device(2)), authorized);
}

struct AuthorizationRefusalRow {
    const char* name;
    std::function<void(BundleFields&)> change;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const AuthorizationRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class AuthorizationRefusalTest : public testing::TestWithParam<AuthorizationRefusalRow> {};

// The child's signatures are also broken, to show these checks come before any signature check.
TEST_P(AuthorizationRefusalTest, RefusesAsInvalidDeviceAuthorizationBeforeCheckingSignatures) {
    // The broken signature is put in first and the row's change after it. Were signatures checked
    // first, the result would be an invalid device chain instead of the failure expected here.
    const DeviceBundle child = changed(device(2).publicBundle(), [](BundleFields& f) {
        f.bundleSignature = flipped(f.bundleSignature);
        GetParam().change(f);
    });
    EXPECT_EQ(failureOf([&] { (void)device(1).authorizing(child); }),
              Failure::invalid("device authorization"));
}

// A child must belong to the same user and epoch, be another device than the parent, and carry
// neither a parent nor an authorization. The last two rows set one of these each, so either alone
// is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Children, AuthorizationRefusalTest,
    testing::Values(
        AuthorizationRefusalRow{"OtherAccount", [](BundleFields& f) { f.userID = kOtherUser; }},
        AuthorizationRefusalRow{"OtherEpoch", [](BundleFields& f) { f.identityEpoch = kEpoch + 1; }},
        AuthorizationRefusalRow{"ThisVeryDevice", [](BundleFields& f) { f.deviceID = deviceId(1); }},
        AuthorizationRefusalRow{"AlreadyHasParent", [](BundleFields& f) { f.parentDeviceID = deviceId(3); }},
        AuthorizationRefusalRow{"AlreadyHasAuthorization",
                                [](BundleFields& f) { f.authorizationSignature = QByteArray(64, 's'); }}),
    [](const testing::TestParamInfo<AuthorizationRefusalRow>& info) { return std::string(info.param.name); });

// Here user, epoch, device ID and the missing parent are all in order, so the call gets as far as
// the signature. Changing the prekey ID from 1 to 5 alters the signed bytes, and the failure is
// now that of the chain.
TEST(AuthorizationTest, ChildWithBrokenSelfSignatureFailsAsInvalidDeviceChain) {
    const DeviceBundle child =
        changed(device(2).publicBundle(), [](BundleFields& f) { f.signedPrekeyID = 5; });
    EXPECT_EQ(failureOf([&] { (void)device(1).authorizing(child); }), Failure::invalidDeviceChain());
}

// ---- revocation ----

TEST(RevocationTest, ProofIsSignedByTheRevokingDeviceOverItsStatement) {
    const LocalDevice signer = device(1);
    const RevocationProof proof = signer.revoking(deviceId(2), 4);
    EXPECT_EQ(proof.signerDeviceID(), deviceId(1));
    EXPECT_EQ(proof.targetDeviceID(), deviceId(2));
    EXPECT_EQ(proof.registryVersion(), 4u);
    EXPECT_TRUE(ChatCrypto::ed25519Verify(signer.publicBundle().identityPublicKey(),
                                          ChatE2EE::revocationStatement(kUser, kEpoch, proof),
                                          proof.signature()));
    // The proof carries neither user nor epoch; both are supplied when the statement is rebuilt. A
    // proof made for one epoch therefore does not verify in the next.
    EXPECT_FALSE(ChatCrypto::ed25519Verify(signer.publicBundle().identityPublicKey(),
                                           ChatE2EE::revocationStatement(kUser, kEpoch + 1, proof),
                                           proof.signature()));
}

// The signing side applies the same rules as the proof's constructor below: the registry version
// must not be zero, and a device cannot revoke itself.
TEST(RevocationTest, RevokingRefusesVersionZeroAndItself) {
    EXPECT_EQ(failureOf([] { (void)device(1).revoking(deviceId(2), 0); }), Failure::invalid("revocation"));
    EXPECT_EQ(failureOf([] { (void)device(1).revoking(deviceId(1), 3); }), Failure::invalid("revocation"));
}

struct ProofRefusalRow {
    const char* name;
    QUuid signer;
    QUuid target;
    std::uint64_t version;
    // Size of a filler signature, 64 being the right one. The rows that are wrong in another way
    // use 64, so that the size does not cause their refusal.
    qsizetype signatureSize;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ProofRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class RevocationProofRefusalTest : public testing::TestWithParam<ProofRefusalRow> {};

// The constructor checks form alone: it gets no public key, so whether the signature is genuine
// has to be verified separately against the revocation statement.
TEST_P(RevocationProofRefusalTest, RefusesAsInvalidRevocation) {
    const ProofRefusalRow& row = GetParam();
    EXPECT_EQ(failureOf([&] {
                  (void)RevocationProof(row.signer, row.target, row.version,
                                        QByteArray(row.signatureSize, 's'));
              }),
              Failure::invalid("revocation"));
}

INSTANTIATE_TEST_SUITE_P(Fields, RevocationProofRefusalTest,
                         testing::Values(ProofRefusalRow{"ShortSignature", deviceId(1), deviceId(2), 3, 63},
                                         ProofRefusalRow{"LongSignature", deviceId(1), deviceId(2), 3, 65},
                                         ProofRefusalRow{"SignerIsTarget", deviceId(1), deviceId(1), 3, 64},
                                         ProofRefusalRow{"VersionZero", deviceId(1), deviceId(2), 0, 64}),
                         [](const testing::TestParamInfo<ProofRefusalRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
