/*
 * Checks how one client verifies another user's served device registry: which answers it accepts,
 * which it refuses, and that a refusal leaves its stored trust as it was. SetUp brings Alice's
 * client to a verified state for Bob. The tests then change one served answer, the fake service or
 * the client's state in memory, and verify again. Two parameterized suites pair a single change
 * with the error it must give, one for whole registry answers and one for single device entries.
 * Both build on the same fixture, so each row starts from a registry with a genuine revocation in
 * it.
 */
#include "ChatStoreFixture.h"

#include "core/PlatformWording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

using ChatE2EE::Failure;
using Case = Failure::Case;

// Works on the wire form of one device, so keys must match the names the client's parser reads. A
// field missing here would make answers built by verifyServed differ from the service's even
// without tampering.
QJsonObject deviceJson(const ChatRecords::PublicDeviceResponse& d) {
    QJsonObject o{
        {"device_id", d.deviceID},
        {"protocol_version", d.protocolVersion},
        {"identity_public_key", d.identityPublicKey},
        {"signed_prekey_id", d.signedPrekeyID},
        {"signed_prekey", d.signedPrekey},
        {"signed_prekey_signature", d.signedPrekeySignature},
        {"bundle_signature", d.bundleSignature},
        {"registry_version", d.registryVersion},
        {"revoked", d.revoked},
    };
    // An unset optional leaves its key out instead of writing null. A row that resets a field
    // therefore serves an entry without that key.
    if (d.parentDeviceID) {
        o.insert("parent_device_id", *d.parentDeviceID);
    }
    if (d.authorizationSignature) {
        o.insert("authorization_signature", *d.authorizationSignature);
    }
    if (d.revokedByDeviceID) {
        o.insert("revoked_by_device_id", *d.revokedByDeviceID);
    }
    if (d.revocationSignature) {
        o.insert("revocation_signature", *d.revocationSignature);
    }
    if (d.revocationRegistryVersion) {
        o.insert("revocation_registry_version", *d.revocationRegistryVersion);
    }
    return o;
}

QByteArray bundleJson(const ChatRecords::BundleResponse& b) {
    QJsonArray devices;
    for (const auto& d : b.devices) {
        devices.append(deviceJson(d));
    }
    return QJsonDocument(QJsonObject{{"user_id", b.userID},
                                     {"identity_epoch", b.identityEpoch},
                                     {"root_public_key", b.rootPublicKey},
                                     {"registry_version", b.registryVersion},
                                     {"devices", devices}})
        .toJson(QJsonDocument::Compact);
}

// Compared as a whole string with the warning the store shows, so a change to that wording has to
// be made here too.
const QString kPeerRootChanged = QStringLiteral(
    "Корневой ключ собеседника изменился. Чаты заблокированы до ручной проверки safety number.");

} // namespace

// Bob's registry as Alice's computer has verified it: three devices, the second one revoked at
// version 3 (so Alice's checkpoint stands at 3 with one known revocation).
class ChatStoreRegistryTrustTest : public ChatStoreFixture {
protected:
    // The order matters. Bob's second device is added and revoked before Alice verifies anything,
    // so the first checkpoint she stores is already at version 3 and already lists the revocation.
    void SetUp() override {
        // Both pointers stay in use after further clients are made, so client() has to return
        // references that outlive later calls.
        a = &client(alice);
        b = &client(bob);
        ready(*b);
        ChatStoreClient& b2 = secondDevice(*b);
        revoked = b2.store->localDevice()->deviceID();
        // Bob's remaining device signs the revocation against the registry version current at that
        // moment. That is 2 here, and the service answers with 3 once it has accepted the proof.
        const auto proof = b->store->localDevice()->revoking(revoked, chat.registryVersion(bob.id));
        ASSERT_EQ(chat.revokeDevice(bob.id, proof), 3u);
        ready(*a);
        const auto first = run(Peer::verifiedRegistry(*a->store, b->accountID, false));
        ASSERT_TRUE(first.ok()) << errorOf(first).toStdString();
        // The checkpoint holds the revoked ID as canonical text, so the QUuid has to go through
        // canonicalUUID before the two can be equal.
        ASSERT_EQ(a->store->persisted().checkpoints.value(bob.id),
                  (CheckpointRecord{3, {ChatE2EE::canonicalUUID(revoked)}}));
        fake.clearRequests();
    }

    // The peer's registry as the service now answers it, changed by `tamper`, is served once.
    testing_support::Outcome<ChatE2EE::VerifiedRegistry>
    verifyServed(const std::function<void(ChatRecords::BundleResponse&)>& tamper) {
        // Starting from the real answer means a test differs from a valid registry only in what
        // tamper changes. Signatures are not made again after the change.
        ChatRecords::BundleResponse answer = registryAnswer(bob.id);
        tamper(answer);
        fake.enqueue("GET", "/mobile/chat/devices", devservice::Response::json(200, bundleJson(answer)));
        // The last argument tells whether the account is the client's own. It is false here
        // because Alice asks about Bob; tests that check an own registry pass true.
        return run(Peer::verifiedRegistry(*a->store, b->accountID, false));
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
    QUuid revoked;
};

TEST_F(ChatStoreRegistryTrustTest, PeerSeenFirstIsPinnedWithoutWarningAndChecksAdvance) {
    const auto& state = a->store->persisted();
    EXPECT_EQ(state.pins.value(bob.id).epoch, 1);
    EXPECT_EQ(state.pins.value(bob.id).rootPublicKey, registryAnswer(bob.id).rootPublicKey);
    EXPECT_FALSE(a->store->rootWarning().has_value());
    EXPECT_TRUE(a->store->safetyNumbers().contains(b->accountID));
    // Both sides compute the same number for Bob's root.
    const auto own = run(Peer::verifiedRegistry(*b->store, b->accountID, true));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(b->store->safetyNumbers().value(b->accountID), a->store->safetyNumbers().value(b->accountID));
    // The trust item written is the state in memory.
    EXPECT_EQ(a->chatKeychain().readState(a->accountID)->encoded(), state.encoded());
}

struct RollbackRow {
    const char* name;
    // The device ID and the other user come in as arguments because rows are built when the suite
    // is registered, before any fixture has run SetUp and created them.
    std::function<void(ChatRecords::BundleResponse&, const QUuid& revoked, const QString& otherUser)> tamper;
    std::function<void(const testing_support::OutcomeBase&)> expectError;
};

void expectFailure(const testing_support::OutcomeBase& outcome, Case wanted) {
    // A null result means the outcome holds no Failure at all, such as a success or another error
    // type. The ASSERT then leaves only this helper, and the calling test runs on.
    const auto* failure = outcome.errorAs<Failure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->failureCase(), wanted);
}

class ChatStoreRollbackTest : public ChatStoreRegistryTrustTest,
                              public ::testing::WithParamInterface<RollbackRow> {};

TEST_P(ChatStoreRollbackTest, IsRefusedAndTrustStaysAsItWas) {
    // A copy, not a reference: the store may change its state during the call, and a reference
    // would then compare the new state with itself.
    const PersistedState before = a->store->persisted();
    const auto trustItem = a->item(ChatKeychain::kTrust);
    const QString otherUser = alice.id;
    // Capturing by reference works because verifyServed calls the lambda before it returns.
    const auto outcome = verifyServed(
        [&](ChatRecords::BundleResponse& answer) { GetParam().tamper(answer, revoked, otherUser); });
    EXPECT_FALSE(outcome.ok());
    GetParam().expectError(outcome);
    EXPECT_EQ(a->store->persisted().pins, before.pins);
    EXPECT_EQ(a->store->persisted().checkpoints, before.checkpoints);
    // The keychain item is compared as well as the memory, since a refusal that wrote to storage
    // would only show after the next load.
    EXPECT_EQ(a->item(ChatKeychain::kTrust), trustItem);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatStoreRollbackTest,
    ::testing::Values(
        RollbackRow{
            "LowerVersion",
            [](ChatRecords::BundleResponse& r, const QUuid&, const QString&) {
                // The registry as it stood before the revocation.
                r.registryVersion = 2;
                // Clearing all the revocation fields gives a list that fits version 2. It
                // contradicts the checkpoint twice: 2 is below 3, and a device known as revoked is
                // active again.
                for (auto& d : r.devices) {
                    d.revoked = false;
                    d.revokedByDeviceID.reset();
                    d.revocationSignature.reset();
                    d.revocationRegistryVersion.reset();
                }
            },
            [](const testing_support::OutcomeBase& o) { expectFailure(o, Case::InvalidDeviceChain); }},
        RollbackRow{
            "RevokedDeviceBack",
            [](ChatRecords::BundleResponse& r, const QUuid& revoked, const QString&) {
                // The version stays at 3, so the number alone reveals nothing; only the revoked ID
                // kept in the checkpoint contradicts this answer. The leftover revocation fields
                // are not the cause, as the device row with stray fields shows that they are
                // ignored.
                for (auto& d : r.devices) {
                    if (d.deviceID == ChatE2EE::canonicalUUID(revoked)) {
                        d.revoked = false;
                    }
                }
            },
            [](const testing_support::OutcomeBase& o) { expectFailure(o, Case::InvalidDeviceChain); }},
        RollbackRow{
            "AnotherRoot",
            [](ChatRecords::BundleResponse& r, const QUuid&, const QString&) {
                // A freshly generated key is a well-formed root, so the refusal comes from its
                // difference to the pinned one and not from its format.
                r.rootPublicKey = ChatE2EE::base64URLEncodedString(
                    ChatE2EE::LocalDevice::create(QUuid::createUuid(), 1).publicBundle().identityPublicKey());
            },
            [](const testing_support::OutcomeBase& o) { expectFailure(o, Case::UntrustedRoot); }},
        RollbackRow{"SameRootAnotherEpoch",
                    [](ChatRecords::BundleResponse& r, const QUuid&, const QString&) { r.identityEpoch = 2; },
                    [](const testing_support::OutcomeBase& o) { expectFailure(o, Case::UntrustedRoot); }},
        RollbackRow{
            "AnotherUser",
            [](ChatRecords::BundleResponse& r, const QUuid&, const QString& other) { r.userID = other; },
            [](const testing_support::OutcomeBase& o) { expectFailure(o, Case::InvalidDeviceChain); }},
        RollbackRow{"UpperCaseDeviceID",
                    [](ChatRecords::BundleResponse& r, const QUuid&, const QString&) {
                        // Device IDs must arrive in lower case, unlike the user ID, which a later
                        // test shows is accepted in upper case.
                        r.devices.back().deviceID = r.devices.back().deviceID.toUpper();
                    },
                    [](const testing_support::OutcomeBase& o) {
                        const auto* failure = o.errorAs<Failure>();
                        ASSERT_NE(failure, nullptr);
                        // Compares the whole failure and not just its case, so that the "uuid"
                        // detail is checked too.
                        EXPECT_EQ(*failure, Failure::invalid(QStringLiteral("uuid")));
                    }}),
    [](const ::testing::TestParamInfo<RollbackRow>& info) { return std::string(info.param.name); });

TEST_F(ChatStoreRegistryTrustTest, ChangedPeerRootWarnsWithThePeerText) {
    const auto outcome = verifyServed([](ChatRecords::BundleResponse& r) {
        // Thirty-two bytes of value 7 differ from Bob's pinned root, which is all this test needs.
        r.rootPublicKey = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x07'));
    });
    EXPECT_FALSE(outcome.ok());
    // An empty optional never equals a string, so this also proves that a warning was set.
    EXPECT_EQ(a->store->rootWarning(), kPeerRootChanged);
}

// The service answering another user's (valid, already pinned) registry for Bob must not make
// Alice's own keys speak for Bob, nor touch either user's pin or safety number.
TEST_F(ChatStoreRegistryTrustTest, AnswerForAnotherUserIsRefusedBeforeAnythingIsShown) {
    chat.substituteRegistry(bob.id, alice.id);
    ChatSafetyNumbers noNumbers;
    // SetUp has already produced Bob's safety number. Without emptying the map, the isEmpty check
    // below could not show that this answer added none.
    ChatStoreTestPeer::setSafetyNumbers(*a->store, noNumbers);
    const PersistedState before = a->store->persisted();
    const auto outcome = run(Peer::verifiedRegistry(*a->store, b->accountID, false));
    expectFailure(outcome, Case::InvalidDeviceChain);
    EXPECT_TRUE(a->store->safetyNumbers().isEmpty());
    EXPECT_EQ(a->store->persisted().pins, before.pins);
    EXPECT_EQ(a->store->persisted().checkpoints, before.checkpoints);
}

TEST_F(ChatStoreRegistryTrustTest, UpperCaseUserIDIsAcceptedAndKeyedInLowerCase) {
    const auto outcome = verifyServed([](ChatRecords::BundleResponse& r) { r.userID = r.userID.toUpper(); });
    ASSERT_TRUE(outcome.ok()) << errorOf(outcome).toStdString();
    EXPECT_TRUE(a->store->persisted().pins.contains(bob.id));
    EXPECT_FALSE(a->store->persisted().pins.contains(bob.id.toUpper()));
    // Two pins are Alice's own and Bob's. A third would mean that the upper-case spelling had been
    // stored as another user.
    EXPECT_EQ(a->store->persisted().pins.size(), 2);
}

TEST_F(ChatStoreRegistryTrustTest, StoredRevokedIDsThatAreNoUUIDsAreSkippedTheOthersEnforced) {
    // Written straight into the state in memory, with the malformed ID first, so the check has to
    // get past it to reach the valid one.
    Peer::persisted(*a->store).checkpoints[bob.id].revokedDeviceIDs =
        QStringList{QStringLiteral("not-a-uuid"), ChatE2EE::canonicalUUID(revoked)};
    const auto passes = run(Peer::verifiedRegistry(*a->store, b->accountID, false));
    EXPECT_TRUE(passes.ok()) << errorOf(passes).toStdString();
    // The valid ID must still count: with every device marked as active, the answer contradicts it
    // and is refused.
    const auto unrevoked = verifyServed([&](ChatRecords::BundleResponse& r) {
        for (auto& d : r.devices) {
            d.revoked = false;
        }
    });
    expectFailure(unrevoked, Case::InvalidDeviceChain);
}

TEST_F(ChatStoreRegistryTrustTest, MissingIdentityGivesTheOwnOrThePeerText) {
    chat.removeIdentity(bob.id);
    const auto peer = run(Peer::verifiedRegistry(*a->store, b->accountID, false));
    EXPECT_EQ(errorOf(peer),
              QStringLiteral("У собеседника ещё не настроены защищённые чаты. Попросите его открыть "
                             "раздел «Чаты» в Velarin, затем повторите отправку."));
    chat.removeIdentity(alice.id);
    // The same missing identity gives a different text because the flag marks the account as the
    // client's own.
    const auto own = run(Peer::verifiedRegistry(*a->store, a->accountID, true));
    EXPECT_EQ(errorOf(own), QStringLiteral("E2EE-личность недоступна."));
}

TEST_F(ChatStoreRegistryTrustTest, OwnRegistryWithoutPinMustBeThisComputersRoot) {
    // With the pin gone, the mismatch can only be found by comparing with the root this computer
    // holds itself.
    Peer::persisted(*a->store).pins.remove(alice.id);
    // Bob's registry served as Alice's own: another root than the one this computer made.
    ChatRecords::BundleResponse answer = registryAnswer(bob.id);
    // Renamed to Alice so that the answer is not refused for naming another user before its root
    // is looked at.
    answer.userID = alice.id;
    const QString thrown = thrownBy([&] { static_cast<void>(Peer::verify(*a->store, answer, true)); });
    EXPECT_EQ(thrown, Failure::untrustedRoot().description());
    EXPECT_EQ(a->store->rootWarning(), PlatformWording::text(PlatformWording::Phrase::ChatForeignOwnRoot));
}

TEST_F(ChatStoreRegistryTrustTest, RegistryArrivingAfterAPurgeTouchesNothing) {
    // Bob's number and pin are removed first, so that a late answer would have something visible
    // to add.
    ChatStoreTestPeer::setSafetyNumbers(*a->store, {});
    Peer::persisted(*a->store).pins.remove(bob.id);
    auto held = fake.hold("GET", "/mobile/chat/devices");
    auto verifying = testing_support::start(Peer::verifiedRegistry(*a->store, b->accountID, false));
    // The purge must fall between request and answer. Purging before the request has arrived would
    // test a run that never got as far as waiting.
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    // The same account is loaded again, so a matching account ID is not enough to let the old run
    // continue; it must still end as cancelled.
    Peer::loadPersistedIdentity(*a->store, a->accountID);
    // Taken after the reload, so that any later difference comes from the released answer and not
    // from the purge or the load.
    const PersistedState reloaded = a->store->persisted();
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return verifying->finished; }));
    EXPECT_NE(verifying->errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(a->store->persisted().pins, reloaded.pins);
    EXPECT_EQ(a->store->persisted().checkpoints, reloaded.checkpoints);
    EXPECT_TRUE(a->store->safetyNumbers().isEmpty());
}

// --- one device entry to a registry device

struct DeviceRow {
    const char* name;
    std::function<void(ChatRecords::PublicDeviceResponse&)> change;
    // Empty: converts.
    std::function<void(const QString& thrown)> expectThrown;
};

class ChatStoreRegistryDeviceTest : public ChatStoreRegistryTrustTest,
                                    public ::testing::WithParamInterface<DeviceRow> {};

TEST_P(ChatStoreRegistryDeviceTest, ConvertsOrRefuses) {
    ChatRecords::BundleResponse answer = registryAnswer(bob.id);
    // This is a copy, so changes made by the row stay out of the answer that supplies the epoch
    // below.
    ChatRecords::PublicDeviceResponse entry = answer.devices.at(1); // the revoked one
    GetParam().change(entry);
    std::optional<ChatE2EE::RegistryDevice> converted;
    const QString thrown = thrownBy([&] {
        converted.emplace(Peer::registryDevice(entry, b->accountID, std::uint64_t(answer.identityEpoch)));
    });
    // An empty std::function tests as false, which selects the branch for entries that must
    // convert.
    if (GetParam().expectThrown) {
        GetParam().expectThrown(thrown);
    } else {
        // thrownBy returns this text when nothing was thrown.
        EXPECT_EQ(thrown, QStringLiteral("<none>"));
        ASSERT_TRUE(converted.has_value());
        // The served entry carries no user ID, so the one in the bundle comes from the account
        // passed to the conversion.
        EXPECT_EQ(converted->bundle().userID(), b->accountID);
    }
}

// Expected for numbers outside their range, which are reported as a decoding error and not as a
// Failure.
const QString kDecodingFailed = DecodingError(DecodingError::Kind::Corrupted, {}).description();

// Each row makes one change to a revoked entry. Without its signer, signature or version, the
// revocation is refused as an invalid chain. The range rows use 4294967296, which is 2^32 and so
// one more than 32 bits can hold, and the negative values -1 and -3.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatStoreRegistryDeviceTest,
    ::testing::Values(
        DeviceRow{"AsServed", [](auto&) {}, {}},
        DeviceRow{
            "UpperCaseDeviceID", [](auto& d) { d.deviceID = d.deviceID.toUpper(); },
            [](const QString& t) { EXPECT_EQ(t, Failure::invalid(QStringLiteral("uuid")).description()); }},
        DeviceRow{"PaddedKey", [](auto& d) { d.identityPublicKey += QLatin1Char('='); },
                  [](const QString& t) {
                      // Keys are expected without padding, so a single added "=" is enough for a
                      // refusal.
                      EXPECT_EQ(t, Failure::invalid(QStringLiteral("base64url")).description());
                  }},
        DeviceRow{"ShortSignature", [](auto& d) { d.bundleSignature.chop(4); },
                  [](const QString& t) {
                      // Four base64url characters stand for three bytes, so the shortened text can
                      // still be decoded. The refusal shows that the length is checked too, under
                      // the same "base64url" failure.
                      EXPECT_EQ(t, Failure::invalid(QStringLiteral("base64url")).description());
                  }},
        DeviceRow{"RevokedWithoutSigner", [](auto& d) { d.revokedByDeviceID.reset(); },
                  [](const QString& t) { EXPECT_EQ(t, Failure::invalidDeviceChain().description()); }},
        DeviceRow{"RevokedWithoutSignature", [](auto& d) { d.revocationSignature.reset(); },
                  [](const QString& t) { EXPECT_EQ(t, Failure::invalidDeviceChain().description()); }},
        DeviceRow{"RevokedWithoutVersion", [](auto& d) { d.revocationRegistryVersion.reset(); },
                  [](const QString& t) { EXPECT_EQ(t, Failure::invalidDeviceChain().description()); }},
        DeviceRow{"NotRevokedWithStrayRevocationFields",
                  [](auto& d) {
                      // Once the flag is false the revocation fields are not read, so even a
                      // signature that cannot be decoded does not stop the conversion.
                      d.revoked = false;
                      d.revocationSignature = QStringLiteral("not even base64url!");
                  },
                  {}},
        DeviceRow{"ProtocolVersionAbove32Bits", [](auto& d) { d.protocolVersion = 4294967296; },
                  [](const QString& t) { EXPECT_EQ(t, kDecodingFailed); }},
        DeviceRow{"NegativePrekeyID", [](auto& d) { d.signedPrekeyID = -1; },
                  [](const QString& t) { EXPECT_EQ(t, kDecodingFailed); }},
        DeviceRow{"NegativeRegistryVersion", [](auto& d) { d.registryVersion = -1; },
                  [](const QString& t) { EXPECT_EQ(t, kDecodingFailed); }},
        DeviceRow{"NegativeRevocationVersion", [](auto& d) { d.revocationRegistryVersion = -3; },
                  [](const QString& t) { EXPECT_EQ(t, kDecodingFailed); }}),
    [](const ::testing::TestParamInfo<DeviceRow>& info) { return std::string(info.param.name); });
