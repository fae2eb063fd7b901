#include "ChatStoreFixture.h"

#include "chat/store/ChatTrust.h"
#include "core/PlatformWording.h"

#include <functional>

namespace {

const QString kNoSaveTarget = QStringLiteral("Не удалось сохранить состояние доверия E2EE.");

int trustWrites(const testing_support::InMemoryKeychain& keychain) {
    int writes = 0;
    for (const QString& call : keychain.callsSnapshot()) {
        if (!call.startsWith(QStringLiteral("find ")) && call.contains(QStringLiteral(".chat.trust "))) {
            ++writes;
        }
    }
    return writes;
}

} // namespace

// The trust of one account on its own, over an in-memory keychain; registries come from the fake
// service of the store's fixture.
class ChatTrustTest : public ChatStoreFixture {
protected:
    std::shared_ptr<testing_support::InMemoryKeychain> keychain =
        std::make_shared<testing_support::InMemoryKeychain>();
    const QUuid account = QUuid::fromString(alice.id);
};

// Writes handed over and never awaited are what the next load reads, whether the same object loads
// again or a new one over the same keychain does.
struct ReadBackCase {
    const char* name;
    bool newObject;
};

class ChatTrustReadBackTest : public ChatTrustTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ChatTrustReadBackTest, TheNextLoadReadsEveryWriteHandedOver) {
    auto trust = std::make_unique<ChatTrust>(ChatKeychain(keychain));
    trust->load(account);
    for (int i = 1; i <= 3; ++i) {
        trust->persisted().readSequences.insert(bob.id, i);
        trust->persisted().seenMessageIDs.insert(ChatE2EE::canonicalUUID(QUuid::createUuid()));
        static_cast<void>(trust->persist());
    }
    const QByteArray expected = trust->persisted().encoded();
    if (GetParam().newObject) {
        trust = std::make_unique<ChatTrust>(ChatKeychain(keychain));
    }
    trust->load(account);
    EXPECT_EQ(trust->persisted().encoded(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatTrustReadBackTest,
                         ::testing::Values(ReadBackCase{"SameObject", false},
                                           ReadBackCase{"NewObject", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state goes only to the item of the loaded account, and only while the device held is that
// account's: otherwise the save fails at once, before anything reaches the keychain.
struct SaveTargetCase {
    const char* name;
    bool loaded;
    bool deviceOfAnotherAccount;
};

class ChatTrustSaveTargetTest : public ChatTrustTest, public ::testing::WithParamInterface<SaveTargetCase> {};

TEST_P(ChatTrustSaveTargetTest, SavesOnlyForTheLoadedAccountOfItsDevice) {
    const SaveTargetCase& row = GetParam();
    ChatTrust trust{ChatKeychain(keychain)};
    if (row.loaded) {
        trust.load(account);
    }
    if (row.deviceOfAnotherAccount) {
        trust.setLocalDevice(ChatE2EE::LocalDevice::create(QUuid::fromString(bob.id), 1));
    }
    const bool refused = !row.loaded || row.deviceOfAnotherAccount;
    EXPECT_EQ(thrownBy([&] { static_cast<void>(trust.persist()); }),
              refused ? kNoSaveTarget : QStringLiteral("<none>"));
    EXPECT_EQ(thrownBy([&] { trust.persistNow(); }), refused ? kNoSaveTarget : QStringLiteral("<none>"));
    trust.flush();
    EXPECT_EQ(ChatKeychain(keychain).readState(account).has_value(), !refused);
    EXPECT_EQ(trustWrites(*keychain) == 0, refused);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatTrustSaveTargetTest,
                         ::testing::Values(SaveTargetCase{"NothingLoaded", false, false},
                                           SaveTargetCase{"DeviceOfAnotherAccount", true, true},
                                           SaveTargetCase{"LoadedAccount", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed write reaches whoever awaits it; the state in memory keeps the change.
TEST_F(ChatTrustTest, AFailedWriteReachesItsWaiter) {
    ChatTrust trust{ChatKeychain(keychain)};
    trust.load(account);
    keychain->forcedAdd = Keychain::Status::Failed;
    trust.persisted().readSequences.insert(bob.id, 5);
    const auto written = run(trust.persist());
    EXPECT_EQ(errorOf(written), PlatformWording::text(PlatformWording::Phrase::ChatKeySaveFailed));
    EXPECT_EQ(trust.persisted().readSequences.value(bob.id), 5);
}

// A peer's root is pinned when first seen and refused once it changes; only a registry that moved
// asks for a save, and the notes carry what the user is shown either way.
TEST_F(ChatTrustTest, PinsAFirstSeenRootAndRefusesAChangedOne) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatTrust trust{ChatKeychain(keychain)};
    trust.load(account);
    const ChatRecords::BundleResponse answer = registryAnswer(bob.id);

    ChatTrust::Notes first;
    const ChatTrust::Verified pinned = trust.verify(answer, false, first);
    EXPECT_TRUE(pinned.advanced);
    EXPECT_EQ(trust.persisted().pins.value(bob.id), (PinRecord{answer.identityEpoch, answer.rootPublicKey}));
    ASSERT_TRUE(first.safetyNumber.has_value());
    EXPECT_EQ(first.safetyNumber->first, b.accountID);
    EXPECT_EQ(first.rootWarning, std::nullopt);

    ChatTrust::Notes again;
    EXPECT_FALSE(trust.verify(answer, false, again).advanced);
    EXPECT_EQ(again.safetyNumber, first.safetyNumber);

    ChatRecords::BundleResponse replaced = answer;
    replaced.rootPublicKey = ChatE2EE::base64URLEncodedString(
        ChatE2EE::LocalDevice::create(b.accountID, 1).publicBundle().identityPublicKey());
    ChatTrust::Notes refused;
    EXPECT_THROW(static_cast<void>(trust.verify(replaced, false, refused)), ChatE2EE::Failure);
    EXPECT_EQ(refused.rootWarning,
              QStringLiteral("Корневой ключ собеседника изменился. Чаты заблокированы до "
                             "ручной проверки safety number."));
    EXPECT_EQ(refused.safetyNumber, std::nullopt);
    EXPECT_EQ(trust.persisted().pins.value(bob.id).rootPublicKey, answer.rootPublicKey);
}
