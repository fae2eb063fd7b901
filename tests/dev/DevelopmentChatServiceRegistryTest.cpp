/*
 * Checks how the chat service keeps the device registry of a user: bootstrap of the first device,
 * registration of further ones, revocation and the refusals. Changes are made either by request,
 * through bootstrap and post, or directly on `chat` when they are only the setup. The result is
 * read back through registryOf, usually as Bob asking for Alice, and in places passed through
 * verified(), which checks the signed content as a client would. Each accepted change raises the
 * registry version by one, and a registration must name the current version, so the numbers in a
 * test follow the order of its calls.
 */
#include "DevelopmentChatServiceFixture.h"

#include <functional>
#include <ostream>
#include <string>

namespace {

using devservice::DevelopmentChatService;
using F = DevelopmentChatServiceFixture;

// No identity is installed up front, so each test builds the registry it needs from nothing.
class DevelopmentChatServiceRegistryTest : public DevelopmentChatServiceFixture {};

TEST_F(DevelopmentChatServiceRegistryTest, RegistryIsAbsentUntilBootstrapThenListsTheGenesisDevice) {
    EXPECT_EQ(registryOf(kBob, kAlice).status, 404);
    EXPECT_EQ(registryOf(kBob, kAlice).code(), QStringLiteral("not_found"));

    const ChatE2EE::LocalDevice genesis = device(1, kAlice);
    ASSERT_EQ(bootstrap(kAlice, genesis).status, 200);

    const Answer answer = registryOf(kBob, kAlice);
    ASSERT_EQ(answer.status, 200);
    const QJsonObject json = answer.json();
    EXPECT_EQ(json.value(QLatin1StringView("user_id")).toString(), kAlice);
    EXPECT_EQ(json.value(QLatin1StringView("identity_epoch")).toInteger(), 1);
    EXPECT_EQ(json.value(QLatin1StringView("registry_version")).toInteger(), 1);
    // The root key of the registry is the identity key of the genesis device, as that device
    // starts the chain of authorizations.
    EXPECT_EQ(json.value(QLatin1StringView("root_public_key")).toString(),
              ChatE2EE::base64URLEncodedString(genesis.publicBundle().identityPublicKey()));
    const QJsonObject entry = json.value(QLatin1StringView("devices")).toArray().at(0).toObject();
    // The default of true makes a missing "revoked" fail, so the field has to be present and
    // false.
    EXPECT_FALSE(entry.value(QLatin1StringView("revoked")).toBool(true));
    // The genesis device is authorized by no other, so the key is left out rather than sent empty.
    EXPECT_FALSE(entry.contains(QLatin1StringView("parent_device_id")));
    // device() throws for a device that is not active in the registry. The cast drops a result the
    // test does not need.
    EXPECT_NO_THROW((void)verified(json).device(genesis.deviceID()));
}

// The second attempt uses another device, so the remaining ID shows which of the two was kept.
TEST_F(DevelopmentChatServiceRegistryTest, SecondBootstrapIsRefusedAndKeepsTheFirstIdentity) {
    ASSERT_EQ(bootstrap(kAlice, device(1, kAlice)).status, 200);
    const Answer again = bootstrap(kAlice, device(2, kAlice));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.code(), QStringLiteral("identity_exists"));
    EXPECT_EQ(chat.registry(kAlice)->devices.size(), 1);
    EXPECT_EQ(chat.registry(kAlice)->devices.at(0).deviceID, idOf(device(1, kAlice)));
}

TEST_F(DevelopmentChatServiceRegistryTest, BootstrapOfABundleThatDoesNotVerifyIsRefused) {
    ChatIdentityTest::BundleFields fields(device(1, kAlice).publicBundle());
    // Flips the lowest bit of the first byte, for example 0x40 to 0x41. The length stays right, so
    // only the verification of the signature can fail. The cast is there because the XOR yields an
    // int.
    fields.bundleSignature[0] = char(fields.bundleSignature[0] ^ 1);
    const Answer answer = post(kAlice, QStringLiteral("/mobile/chat/devices/bootstrap"),
                               {{QStringLiteral("device"), deviceBody(fields.build())}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.code(), QStringLiteral("invalid_device"));
    // A null registry means the user has no identity, so the refused bootstrap left nothing half
    // made.
    EXPECT_EQ(chat.registry(kAlice), nullptr);
}

TEST_F(DevelopmentChatServiceRegistryTest, EveryRegistrationRaisesTheVersionByExactlyOne) {
    const ChatE2EE::LocalDevice first = device(1, kAlice);
    const ChatE2EE::LocalDevice second = device(2, kAlice);
    const ChatE2EE::LocalDevice third = device(3, kAlice);
    ASSERT_EQ(bootstrap(kAlice, first).status, 200);

    // The last two arguments are the identity epoch and the registry version the client expects.
    // Bootstrap gave version 1, so the first registration expects 1 and gets 2, and the next
    // expects 2 and gets 3.
    const Answer added = post(kAlice, QStringLiteral("/mobile/chat/devices"),
                              registrationBody(first.authorizing(second), 1, 1));
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(added.json().value(QLatin1StringView("registry_version")).toInteger(), 2);
    // The child authorizes the next one: a parent needs only to be active.
    const Answer next = post(kAlice, QStringLiteral("/mobile/chat/devices"),
                             registrationBody(second.authorizing(third), 1, 2));
    ASSERT_EQ(next.status, 200);
    EXPECT_EQ(next.json().value(QLatin1StringView("registry_version")).toInteger(), 3);

    const ChatE2EE::VerifiedRegistry registry = verified(registryOf(kBob, kAlice).json());
    EXPECT_EQ(registry.checkpoint().minimumRegistryVersion(), 3u);
    EXPECT_EQ(registry.devices().size(), 3);
    // A device entry keeps the version at which it was added: the third device came with version
    // 3.
    EXPECT_EQ(chat.registry(kAlice)->device(idOf(third))->registryVersion, 3u);
}

TEST_F(DevelopmentChatServiceRegistryTest, RevocationRaisesTheVersionAndListsTheProof) {
    const ChatE2EE::LocalDevice first = device(1, kAlice);
    const ChatE2EE::LocalDevice second = device(2, kAlice);
    chat.installIdentity(kAlice, first.publicBundle());
    // addDevice and revokeDevice return the new registry version. The revocation is made against
    // version 2, the one current at that moment, and results in 3.
    ASSERT_EQ(chat.addDevice(kAlice, first.authorizing(second)), 2u);
    ASSERT_EQ(chat.revokeDevice(kAlice, first.revoking(second.deviceID(), 2)), 3u);

    const ChatE2EE::VerifiedRegistry registry = verified(registryOf(kBob, kAlice).json());
    EXPECT_EQ(registry.checkpoint().minimumRegistryVersion(), 3u);
    EXPECT_TRUE(registry.checkpoint().knownRevokedDeviceIDs().contains(second.deviceID()));
    // A revoked device stays in the registry for looking up the past, through historicalDevice,
    // while device() refuses it.
    EXPECT_NO_THROW((void)registry.historicalDevice(second.deviceID()));
    EXPECT_ANY_THROW((void)registry.device(second.deviceID()));
}

// A registration that the service must refuse, made from a valid one; the registry stays at
// version 2 (genesis and one child) after each.
struct RefusedRegistration {
    const char* name;
    int status;
    const char* code;
    // Edits the valid body in place. The test passes the device being registered as `second`; it
    // is not in the registry yet. `revoked` is a listed device that was already revoked.
    std::function<void(QJsonObject& body, const ChatE2EE::LocalDevice& first,
                       const ChatE2EE::LocalDevice& second, const ChatE2EE::LocalDevice& revoked)>
        alter;
};

// Lets GoogleTest print the name of a failing row; it must share a namespace with the struct to be
// found.
void PrintTo(const RefusedRegistration& row, std::ostream* out) {
    *out << row.name;
}

class DevelopmentChatServiceRefusedRegistrationTest
    : public DevelopmentChatServiceRegistryTest,
      public testing::WithParamInterface<RefusedRegistration> {};

// The setup takes Alice to version 3: genesis gives 1, adding `retired` gives 2 and revoking it
// gives 3. The unaltered body is valid against that state, so each refusal comes from the change
// of its row.
TEST_P(DevelopmentChatServiceRefusedRegistrationTest, LeavesTheRegistryUnchanged) {
    const ChatE2EE::LocalDevice first = device(1, kAlice);
    const ChatE2EE::LocalDevice retired = device(2, kAlice);
    const ChatE2EE::LocalDevice next = device(3, kAlice);
    chat.installIdentity(kAlice, first.publicBundle());
    ASSERT_EQ(chat.addDevice(kAlice, first.authorizing(retired)), 2u);
    ASSERT_EQ(chat.revokeDevice(kAlice, first.revoking(retired.deviceID(), 2)), 3u);

    QJsonObject body = registrationBody(first.authorizing(next), 1, 3);
    GetParam().alter(body, first, next, retired);
    const Answer answer = post(kAlice, QStringLiteral("/mobile/chat/devices"), body);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.code(), QString::fromLatin1(GetParam().code));
    EXPECT_EQ(chat.registryVersion(kAlice), 3u);
    // The revoked device still counts, so two entries are expected: the genesis device and
    // `retired`.
    EXPECT_EQ(chat.registry(kAlice)->devices.size(), 2);
}

// The real state is epoch 1 and version 3. Expected versions 2 and 4 show that the match must be
// exact, so a client ahead of the service is refused like one behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentChatServiceRefusedRegistrationTest,
    testing::Values(
        RefusedRegistration{
            "OtherEpoch", 409, "epoch_mismatch",
            [](QJsonObject& b, auto&, auto&, auto&) { b[QStringLiteral("identity_epoch")] = 2; }},
        RefusedRegistration{
            "ExpectedVersionBehind", 409, "stale_registry",
            [](QJsonObject& b, auto&, auto&, auto&) { b[QStringLiteral("expected_registry_version")] = 2; }},
        RefusedRegistration{
            "ExpectedVersionAhead", 409, "stale_registry",
            [](QJsonObject& b, auto&, auto&, auto&) { b[QStringLiteral("expected_registry_version")] = 4; }},
        RefusedRegistration{"RevokedParent", 409, "parent_inactive",
                            [](QJsonObject& b, auto&, auto& next, auto& retired) {
                                // The whole body is built again, so the signature does match the
                                // named parent and only the revocation of that parent is at fault.
                                b = F::registrationBody(retired.authorizing(next), 1, 3);
                            }},
        RefusedRegistration{"UnknownParent", 409, "parent_inactive",
                            [](QJsonObject& b, auto&, auto& next, auto&) {
                                // Device 9 is never registered. Its signature is its own, so the
                                // refusal is about the parent and not about the authorization.
                                b = F::registrationBody(F::device(9, F::kAlice).authorizing(next), 1, 3);
                            }},
        RefusedRegistration{"SignatureByAnotherDeviceThanTheNamedParent", 400, "invalid_authorization",
                            [](QJsonObject& b, auto&, auto& next, auto&) {
                                // Only the signature is swapped and the body still names `first`
                                // as the parent. That gives a 400 for the authorization, where an
                                // unknown parent gives a 409.
                                b[QStringLiteral("authorization_signature")] =
                                    ChatE2EE::base64URLEncodedString(
                                        *F::device(9, F::kAlice).authorizing(next).authorizationSignature());
                            }},
        RefusedRegistration{"ChildOfAnotherUser", 400, "invalid_authorization",
                            [](QJsonObject& b, auto&, auto&, auto&) {
                                // Bob's bundle is valid in itself, but the authorization in the
                                // body was made for another device, one of Alice's.
                                const ChatE2EE::DeviceBundle other = F::device(4, F::kBob).publicBundle();
                                b[QStringLiteral("device")] = F::deviceBody(other);
                            }},
        RefusedRegistration{"DeviceAlreadyListed", 409, "device_exists",
                            [](QJsonObject& b, auto& first, auto&, auto& retired) {
                                // Revoking does not free a device ID: the entry stays listed, so
                                // even an active parent cannot register the device again.
                                b = F::registrationBody(first.authorizing(retired), 1, 3);
                            }},
        RefusedRegistration{"ShortKey", 400, "invalid_device",
                            [](QJsonObject& b, auto&, auto&, auto&) {
                                // toObject returns a copy, so the changed device has to be written
                                // back into the body afterwards.
                                QJsonObject d = b.value(QLatin1StringView("device")).toObject();
                                d[QStringLiteral("signed_prekey")] = QStringLiteral("AAAA");
                                b[QStringLiteral("device")] = d;
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The body is properly authorized and names version 1, but Alice has not bootstrapped, so there is
// no registry to add to.
TEST_F(DevelopmentChatServiceRegistryTest, RegistrationWithoutAnIdentityIsNotFound) {
    const ChatE2EE::LocalDevice first = device(1, kAlice);
    const Answer answer = post(kAlice, QStringLiteral("/mobile/chat/devices"),
                               registrationBody(first.authorizing(device(2, kAlice)), 1, 1));
    EXPECT_EQ(answer.status, 404);
}

// Both identities must exist, since the service answers a request for Alice with Carol's registry.
// The user ID inside gives the swap away, which lets a client notice it.
TEST_F(DevelopmentChatServiceRegistryTest, SubstitutedRegistryCarriesTheOtherUsersID) {
    chat.installIdentity(kAlice, device(1, kAlice).publicBundle());
    chat.installIdentity(kCarol, device(2, kCarol).publicBundle());
    chat.substituteRegistry(kAlice, kCarol);
    EXPECT_EQ(registryOf(kBob, kAlice).json().value(QLatin1StringView("user_id")).toString(), kCarol);
    // Alice's own registry was not touched by the substitution and is served again from here on.
    chat.clearSubstitutions();
    EXPECT_EQ(registryOf(kBob, kAlice).json().value(QLatin1StringView("user_id")).toString(), kAlice);
}

// After the removal the answer is the same 404 as before any bootstrap, even when Alice asks for
// herself.
TEST_F(DevelopmentChatServiceRegistryTest, RemovedIdentityAnswersNotFoundAgain) {
    chat.installIdentity(kAlice, device(1, kAlice).publicBundle());
    chat.removeIdentity(kAlice);
    EXPECT_EQ(registryOf(kAlice, kAlice).status, 404);
}

TEST_F(DevelopmentChatServiceRegistryTest, RequestWithoutALiveTokenIsUnauthorized) {
    // Replaces the token sent for Alice's requests, so it must come before the call. Bob has no
    // identity either, but the answer is 401 and not 404, so the token is checked first.
    tokens.insert(kAlice, QStringLiteral("not-a-token"));
    const Answer answer = registryOf(kAlice, kBob);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.code(), QStringLiteral("unauthorized"));
}

} // namespace
