/*
 * Drives a chat store through obtaining its device identity, against a fake service and a fake
 * keychain, and compares the outcome with the store's published fields, the keychain items and the
 * recorded requests. The usual path is to ready an account, restart its store, call
 * loadPersistedIdentity to read back what was kept, and then run establishOwnIdentity. The load
 * comes first because establishing consults the trust state it brings in; one case leaves it out
 * to show the refusal. Two clients opened for the same user act as two computers: they meet in the
 * same registry on the fake service but keep separate keychains. Cases about ordering hold a
 * request at the service, look at the state while it waits, and then release the answer.
 */
#include "ChatStoreFixture.h"

#include "chat/e2ee/ChatPairing.h"
#include "core/PlatformWording.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

const QString kPairingNeeded = PlatformWording::text(PlatformWording::Phrase::ChatPairingNeeded);
// This text and the next one are compared in full, so rewording either message in the store means
// changing it here too. kPairingNeeded is looked up instead and follows its phrase table.
const QString kHiddenIdentity =
    QStringLiteral("Сервер скрыл ранее созданную E2EE-личность. Повторная регистрация "
                   "остановлена, чтобы не обойти закреплённый корневой ключ.");
const QString kLocalKeyMismatch =
    QStringLiteral("Локальный E2EE-ключ не соответствует активной личности. Чаты заблокированы.");

// Flattens the recorded requests to lines such as "GET /mobile/chat/devices", keeping their order.
// One list comparison then proves which calls were made, in what order, and that no further call
// slipped in.
QList<QByteArray> requestLine(const devservice::DevelopmentService& fake) {
    QList<QByteArray> lines;
    for (const auto& request : fake.requests()) {
        lines.append(request.method + ' ' + request.path);
    }
    return lines;
}

} // namespace

class ChatStoreIdentityTest : public ChatStoreFixture {};

TEST_F(ChatStoreIdentityTest, FirstDeviceIsStoredAndPinnedBeforeTheBootstrapIsSent) {
    ChatStoreClient& a = client(alice);
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    // The hold has to be in place before the coroutine starts. Otherwise the bootstrap could be
    // answered before the keychain is read, and the test would no longer show that saving comes
    // before sending.
    auto held = fake.hold("POST", "/mobile/chat/devices/bootstrap");
    auto establishing = testing_support::start(Peer::establishOwnIdentity(*a.store, a.accountID));
    ASSERT_TRUE(held.waitForArrival());

    // While the bootstrap is in flight the device, the pin and the checkpoint are already kept.
    const auto device = a.chatKeychain().readDevice(a.accountID);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->identityEpoch(), 1u);
    EXPECT_EQ(device->signedPrekeyID(), 1u);
    const auto trust = a.chatKeychain().readState(a.accountID);
    ASSERT_TRUE(trust.has_value());
    const QString key = alice.id;
    // The expected pin is built from the device just read back from the keychain, so saving one
    // key and pinning another would fail here.
    EXPECT_EQ(trust->pins.value(key),
              (PinRecord{1, ChatE2EE::base64URLEncodedString(device->publicBundle().identityPublicKey())}));
    EXPECT_EQ(trust->checkpoints.value(key), (CheckpointRecord{1, {}}));

    const QJsonObject body = QJsonDocument::fromJson(held.request().body).object();
    // The whole key list is compared, so an extra top-level field in the request fails the test as
    // well as a missing one.
    EXPECT_EQ(body.keys(), QStringList{QStringLiteral("device")});
    const QJsonObject sentDevice = body.value(QStringLiteral("device")).toObject();
    EXPECT_EQ(sentDevice.value(QStringLiteral("device_id")).toString(),
              ChatE2EE::canonicalUUID(device->deviceID()));
    EXPECT_EQ(sentDevice.value(QStringLiteral("label")).toString(), QStringLiteral("Test computer"));
    EXPECT_FALSE(sentDevice.contains(QStringLiteral("user_id")));

    // The fake chat service builds its genuine answer at this point, so the registration takes
    // effect and the store can go on to confirm it.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return establishing->finished; }));
    EXPECT_TRUE(establishing->ok()) << errorOf(*establishing).toStdString();
    // The registry is read twice: the first GET finds no identity and leads to the bootstrap, the
    // second confirms the device once it has been registered.
    EXPECT_EQ(requestLine(fake),
              (QList<QByteArray>{"GET /mobile/chat/devices", "POST /mobile/chat/devices/bootstrap",
                                 "GET /mobile/chat/devices"}));
    ASSERT_TRUE(a.store->localDevice().has_value());
    EXPECT_EQ(a.store->localDevice()->deviceID(), device->deviceID());
    EXPECT_TRUE(a.store->safetyNumbers().contains(a.accountID));
    EXPECT_FALSE(a.store->pairingRequired());
}

// Registration is not atomic: after a lost bootstrap the kept device and pin stop every later
// attempt instead of letting a second identity replace the first.
TEST_F(ChatStoreIdentityTest, LostBootstrapStopsLaterStartsWithoutRegisteringAgain) {
    ChatStoreClient& a = client(alice);
    chat.failRequest(
        "POST", "/mobile/chat/devices/bootstrap", 1,
        devservice::DevelopmentChatService::error(500, QStringLiteral("internal"), QStringLiteral("Сбой")));
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    const auto first = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    ASSERT_NE(first.errorAs<LiveHTTPError>(), nullptr);
    // Both items outlive the failed request. They are what the second start runs into, so removing
    // them on failure would let a new identity be registered.
    EXPECT_TRUE(a.item(ChatKeychain::kDevice).has_value());
    EXPECT_TRUE(a.item(ChatKeychain::kTrust).has_value());

    restart(a);
    // The first attempt already sent one bootstrap. Without clearing the log here, the emptiness
    // check below would find that request and fail.
    fake.clearRequests();
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    const auto second = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    EXPECT_EQ(errorOf(second), kHiddenIdentity);
    EXPECT_TRUE(fake.requestsTo("POST", "/mobile/chat/devices/bootstrap").isEmpty());
    // Version 0 shows that the service still has no identity for alice: the failed answer
    // registered nothing, and the second start did not make up for it.
    EXPECT_EQ(chat.registryVersion(alice.id), 0u);
}

// The service hiding an identity this computer pinned (no device kept here) stops as well.
TEST_F(ChatStoreIdentityTest, HiddenRegistryWithAPinStopsWithoutCreatingADevice) {
    ChatStoreClient& a = client(alice);
    ready(a);
    ChatStoreClient& a2 = secondDevice(a);
    // a2 forgets its device but keeps the pin.
    a2.keychain->items.remove({ChatKeychain::service(ChatKeychain::kDevice), alice.id});
    // The service now answers as it would for an account without an identity. The pin is the one
    // thing that tells this start from a genuine first one.
    chat.removeIdentity(alice.id);
    restart(a2);
    Peer::loadPersistedIdentity(*a2.store, a2.accountID);
    const auto outcome = run(Peer::establishOwnIdentity(*a2.store, a2.accountID));
    EXPECT_EQ(errorOf(outcome), kHiddenIdentity);
    EXPECT_FALSE(a2.item(ChatKeychain::kDevice).has_value());
    EXPECT_FALSE(a2.store->localDevice().has_value());
}

// Without loaded trust state nothing can tell whether an identity was pinned here before, so no
// first device is made (the store would otherwise save a device it then cannot pin).
TEST_F(ChatStoreIdentityTest, FirstDeviceNeedsTheLoadedTrustStateOfThatAccount) {
    ChatStoreClient& a = client(alice);
    // loadPersistedIdentity is left out on purpose. Apart from that, this is the same start as in
    // FirstDeviceIsStoredAndPinnedBeforeTheBootstrapIsSent, which succeeds, so the refusal comes
    // from the missing trust state alone.
    const auto outcome = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    EXPECT_EQ(errorOf(outcome), QStringLiteral("Не удалось сохранить состояние доверия E2EE."));
    EXPECT_FALSE(a.item(ChatKeychain::kDevice).has_value());
    EXPECT_TRUE(fake.requestsTo("POST", "/mobile/chat/devices/bootstrap").isEmpty());
}

TEST_F(ChatStoreIdentityTest, NewComputerOfAnExistingIdentityAsksForPairingWithAStableCode) {
    ChatStoreClient& a = client(alice);
    ready(a);
    // This client belongs to the same user but has an empty keychain, while the registry already
    // lists the device of the first client. Registering a second identity would be wrong here, so
    // the store has to ask for pairing.
    ChatStoreClient& other = client(alice);
    *other.hostName = std::nullopt;
    Peer::loadPersistedIdentity(*other.store, other.accountID);
    QSignalSpy required(other.store.get(), &ChatStore::pairingRequiredChanged);
    const auto first = run(Peer::establishOwnIdentity(*other.store, other.accountID));
    EXPECT_EQ(errorOf(first), kPairingNeeded);
    EXPECT_EQ(required.count(), 1);
    EXPECT_TRUE(other.store->pairingRequired());
    ASSERT_TRUE(other.store->pairingRequestCode().has_value());
    const QString code = *other.store->pairingRequestCode();
    EXPECT_EQ(other.store->pairingFingerprint(), ChatPairing::fingerprint(code));
    EXPECT_FALSE(other.store->localDevice().has_value());
    // The host name was cleared above, so the label inside the code shows the fallback word used
    // when the computer has no name to offer.
    EXPECT_EQ(ChatPairing::decodeRequest(code).device.label, QStringLiteral("Компьютер"));
    // The pending device waits without pairing fields; nothing is pinned in case A.
    EXPECT_TRUE(other.item(ChatKeychain::kPairingDevice).has_value());
    EXPECT_FALSE(other.chatKeychain().pendingPairingRequest(other.accountID).has_value());
    EXPECT_TRUE(other.store->persisted().pins.isEmpty());

    // The restart drops what the store held in memory. An equal code afterwards means that it was
    // rebuilt from the pending device in the keychain; a freshly created device would give a
    // different code and fingerprint.
    restart(other);
    Peer::loadPersistedIdentity(*other.store, other.accountID);
    const auto second = run(Peer::establishOwnIdentity(*other.store, other.accountID));
    EXPECT_EQ(errorOf(second), kPairingNeeded);
    EXPECT_EQ(other.store->pairingRequestCode(), code);
    EXPECT_EQ(other.store->pairingFingerprint(), ChatPairing::fingerprint(code));
}

TEST_F(ChatStoreIdentityTest, KnownComputerIsConfirmedAndLeavesThePairingState) {
    ChatStoreClient& a = client(alice);
    ready(a);
    restart(a);
    // The pairing state is planted by hand because a restarted store has it unset. Without this,
    // the checks at the end would pass even if confirmation cleared nothing.
    ChatStoreTestPeer::setPairingRequired(*a.store, true);
    ChatStoreTestPeer::setPairingRequest(*a.store, QStringLiteral("code"), QStringLiteral("AA BB"));
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    // The spy is attached after the load, so the one signal it counts comes from the confirmation
    // and not from reading the keychain.
    QSignalSpy device(a.store.get(), &ChatStore::localDeviceChanged);
    const auto outcome = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    ASSERT_TRUE(outcome.ok()) << errorOf(outcome).toStdString();
    EXPECT_EQ(device.count(), 1);
    EXPECT_FALSE(a.store->pairingRequired());
    EXPECT_FALSE(a.store->pairingRequestCode().has_value());
    EXPECT_FALSE(a.store->pairingFingerprint().has_value());
}

TEST_F(ChatStoreIdentityTest, KeptDeviceOfAnotherEpochIsRefusedAndNothingChanges) {
    ChatStoreClient& a = client(alice);
    ready(a);
    restart(a);
    // The kept device is swapped for one made for epoch 2, while the pin and the registry still
    // date from epoch 1. The load accepts it; the mismatch is found when establishing compares the
    // device with the registry.
    a.chatKeychain().saveDevice(ChatE2EE::LocalDevice::create(a.accountID, 2), a.accountID);
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    // The copy is taken after the load, so the comparisons below measure what establishing changes
    // and nothing that loading did.
    const PersistedState before = a.store->persisted();
    const auto outcome = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    EXPECT_EQ(errorOf(outcome), kLocalKeyMismatch);
    EXPECT_EQ(a.store->persisted().pins, before.pins);
    EXPECT_EQ(a.store->persisted().checkpoints, before.checkpoints);
    EXPECT_TRUE(a.store->safetyNumbers().isEmpty());
}

// A computer whose device was revoked elsewhere is not an active device of its own registry.
TEST_F(ChatStoreIdentityTest, RevokedOwnDeviceIsRefusedOnConfirmation) {
    ChatStoreClient& a = client(alice);
    ready(a);
    ChatStoreClient& a2 = secondDevice(a);
    // The remaining device signs off the other one: the proof is made by a's device from the id of
    // a2's device and the registry version at this moment.
    const auto proof =
        a.store->localDevice()->revoking(a2.store->localDevice()->deviceID(), chat.registryVersion(alice.id));
    // A result of 0 would mean that the revocation was not accepted. The test stops there, since
    // the rest would then exercise an ordinary start.
    ASSERT_NE(chat.revokeDevice(alice.id, proof), 0u);
    restart(a2);
    Peer::loadPersistedIdentity(*a2.store, a2.accountID);
    const auto outcome = run(Peer::establishOwnIdentity(*a2.store, a2.accountID));
    const auto* failure = outcome.errorAs<ChatE2EE::Failure>();
    ASSERT_NE(failure, nullptr) << errorOf(outcome).toStdString();
    EXPECT_EQ(failure->failureCase(), ChatE2EE::Failure::Case::InvalidDeviceChain);
}

TEST_F(ChatStoreIdentityTest, RestartBringsBackTheWholeTrustState) {
    ChatStoreClient& a = client(alice);
    ChatStoreClient& b = client(bob);
    ready(b);
    ready(a);
    // Verifying Bob's registry pins his key beside alice's own, which the pin check after the
    // restart relies on. Bob is made ready first so that there is a registry to verify.
    const auto peer = run(Peer::verifiedRegistry(*a.store, b.accountID, false));
    ASSERT_TRUE(peer.ok()) << errorOf(peer).toStdString();

    // What the other parts keep in the same record.
    PersistedState& state = Peer::persisted(*a.store);
    const QString peerKey = bob.id;
    const QUuid messageID = QUuid::createUuid();
    state.cursors.insert(peerKey, 41);
    state.readSequences.insert(peerKey, 40);
    state.seenMessageIDs.insert(ChatE2EE::canonicalUUID(messageID));
    state.seenEnvelopeHashes.insert(ChatE2EE::canonicalUUID(messageID), QStringLiteral("aGFzaA"));
    state.messageReactions.insert(ChatE2EE::canonicalUUID(messageID), QStringLiteral("👍"));
    state.pinnedMessageIDs.insert(ChatE2EE::canonicalUUID(messageID));
    state.callEventCursor = 7;
    state.safetyPlaintexts.insert(
        QStringLiteral("41"),
        PersistedSafetyMessage{b.accountID, 41, false,
                               ChatE2EE::MessagePlaintext(messageID,
                                                          QStringLiteral("2026-12-01T12:00:00.000Z"),
                                                          QStringLiteral("однажды"), std::nullopt, {}, true),
                               false});
    Peer::persist(*a.store);
    // The encoding is taken before the restart because state refers into the store that the
    // restart replaces; the reference must not be used after that.
    const QByteArray saved = state.encoded();
    const auto deviceID = a.store->localDevice()->deviceID();

    restart(a);
    Peer::loadPersistedIdentity(*a.store, a.accountID);
    EXPECT_EQ(a.store->loadedAccountID(), a.accountID);
    ASSERT_TRUE(a.store->localDevice().has_value());
    EXPECT_EQ(a.store->localDevice()->deviceID(), deviceID);
    // Comparing encoded bytes covers the cursors, markers, hashes, reactions and the one-time
    // message in one check, and it relies on equal states encoding to equal bytes.
    EXPECT_EQ(a.store->persisted().encoded(), saved);
    EXPECT_TRUE(a.store->persisted().pins.contains(peerKey));
    EXPECT_EQ(a.store->persisted().safetyPlaintexts.size(), 1);
    const auto established = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    EXPECT_TRUE(established.ok()) << errorOf(established).toStdString();
}

TEST_F(ChatStoreIdentityTest, UnreadableItemsLeaveTheStoreAsItWas) {
    ChatStoreClient& a = client(alice);
    ready(a);
    restart(a);
    // The replacement is valid JSON without a device in it, so the failure comes from decoding the
    // item and not from a missing one.
    a.keychain->items[{ChatKeychain::service(ChatKeychain::kDevice), alice.id}] = "{}";
    EXPECT_NE(thrownBy([&] { Peer::loadPersistedIdentity(*a.store, a.accountID); }),
              QStringLiteral("<none>"));
    EXPECT_FALSE(a.store->loadedAccountID().has_value());
    // The trust item is still intact, yet its pins are not shown either. A load takes effect as a
    // whole or not at all, so a half-read account cannot be used.
    EXPECT_TRUE(a.store->persisted().pins.isEmpty());
    EXPECT_FALSE(a.store->localDevice().has_value());
}

// A corrupt trust item is reported and stays as it is: a new empty state never replaces it.
TEST_F(ChatStoreIdentityTest, CorruptTrustItemIsReportedNeverReplaced) {
    ChatStoreClient& a = client(alice);
    ready(a);
    restart(a);
    const auto key = qMakePair(ChatKeychain::service(ChatKeychain::kTrust), alice.id);
    // Well-formed JSON with a string where an object belongs, which is why the expected failure is
    // a type mismatch.
    a.keychain->items[key] = R"({"pins": "not an object"})";
    a.keychain->calls.clear();
    const QString failure = thrownBy([&] { Peer::loadPersistedIdentity(*a.store, a.accountID); });
    EXPECT_EQ(failure, DecodingError(DecodingError::Kind::TypeMismatch, {}).description());
    EXPECT_FALSE(a.store->loadedAccountID().has_value());

    // Neither a later identity step nor a purge writes over it.
    const auto establishing = run(Peer::establishOwnIdentity(*a.store, a.accountID));
    EXPECT_FALSE(establishing.ok());
    // A purge can save the state it holds before dropping it. After the failed load the store
    // holds an empty state, and saving that would overwrite the corrupt item.
    a.store->purgePlaintext();
    EXPECT_EQ(a.keychain->items.value(key), QByteArray(R"({"pins": "not an object"})"));
    for (const QString& call : std::as_const(a.keychain->calls)) {
        // Reading the item is allowed. What counts as a violation is an update or add call that
        // names the trust service.
        const bool writes =
            call.startsWith(QStringLiteral("update")) || call.startsWith(QStringLiteral("add"));
        EXPECT_FALSE(writes && call.contains(ChatKeychain::service(ChatKeychain::kTrust)))
            << call.toStdString();
    }
}

TEST_F(ChatStoreIdentityTest, PurgeDuringEstablishmentPublishesNothing) {
    ChatStoreClient& a = client(alice);
    ready(a);
    ChatStoreClient& other = client(alice);
    Peer::loadPersistedIdentity(*other.store, other.accountID);
    auto held = fake.hold("GET", "/mobile/chat/devices");
    auto establishing = testing_support::start(Peer::establishOwnIdentity(*other.store, other.accountID));
    ASSERT_TRUE(held.waitForArrival());
    // The purge lands while the registry request is in flight. The genuine answer released next
    // lists alice's identity and would otherwise put this client into the pairing state, with a
    // code and a pending device in the keychain; the operation has to end as a cancellation before
    // any of that.
    other.store->purgePlaintext();
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return establishing->finished; }));
    EXPECT_NE(establishing->errorAs<CancellationError>(), nullptr);
    EXPECT_FALSE(other.store->pairingRequired());
    EXPECT_FALSE(other.store->pairingRequestCode().has_value());
    EXPECT_FALSE(other.item(ChatKeychain::kPairingDevice).has_value());
}
