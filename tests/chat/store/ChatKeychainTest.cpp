#include "ChatStoreFixture.h"

#include "core/PlatformWording.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Status = Keychain::Status;
using testing_support::InMemoryKeychain;

const QString kReadFailed = QStringLiteral("Не удалось прочитать E2EE-ключ из Связки ключей.");
const QString kSaveFailed = PlatformWording::text(PlatformWording::Phrase::ChatKeySaveFailed);
const QString kDeleteFailed = PlatformWording::text(PlatformWording::Phrase::ChatKeyDeleteFailed);
const QUuid kAccount = QUuid::fromString(QStringLiteral("0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));

class ChatKeychainTest : public ::testing::Test {
protected:
    // Declared before items, which is built from it; members are initialized in declaration order.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    ChatKeychain items{keychain};

    [[nodiscard]] QString service(const QString& kind) const { return ChatKeychain::service(kind); }
    // Writes under the same service and account that ChatKeychain uses, but past its save path, so
    // a test can plant bytes that save would not produce and leave the call log untouched.
    void put(const QString& kind, const QByteArray& data) {
        keychain->items.insert({service(kind), ChatE2EE::canonicalUUID(kAccount)}, data);
    }
};

// --- status rules

struct FindRow {
    const char* name;
    Keychain::Found found;
    // Empty: absent; "<data>": the data; otherwise the failure text.
    QString expected;
};

class ChatKeychainFindTest : public ChatKeychainTest, public ::testing::WithParamInterface<FindRow> {};

// A missing item is a normal answer and must not throw. A locked or failing keychain must throw,
// or the caller would take an unreadable key for one that was never made.
TEST_P(ChatKeychainFindTest, ReadsByStatus) {
    keychain->forcedFind = GetParam().found;
    std::optional<QByteArray> read;
    // read stays empty both when the item is absent and when the call throws, so the thrown text
    // is what tells the two apart.
    const QString thrown = thrownBy([&] { read = items.read(kAccount, ChatKeychain::kTrust); });
    if (GetParam().expected.isEmpty()) {
        EXPECT_EQ(thrown, QStringLiteral("<none>"));
        EXPECT_FALSE(read.has_value());
    } else if (GetParam().expected == QStringLiteral("<data>")) {
        EXPECT_EQ(read, QByteArray("{}"));
    } else {
        EXPECT_EQ(thrown, GetParam().expected);
    }
}

// Success without data is treated as a failed read, not as absence. Of these statuses only
// ItemNotFound gives an empty result.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatKeychainFindTest,
    ::testing::Values(FindRow{"FoundWithData", {Status::Success, QByteArray("{}")}, QStringLiteral("<data>")},
                      FindRow{"FoundWithoutData", {Status::Success, std::nullopt}, kReadFailed},
                      FindRow{"NotFound", {Status::ItemNotFound, std::nullopt}, {}},
                      FindRow{"Locked", {Status::InteractionNotAllowed, std::nullopt}, kReadFailed},
                      FindRow{"UnlockRefused", {Status::AuthenticationFailed, std::nullopt}, kReadFailed},
                      FindRow{"Failed", {Status::Failed, std::nullopt}, kReadFailed}),
    [](const ::testing::TestParamInfo<FindRow>& info) { return std::string(info.param.name); });

TEST_F(ChatKeychainTest, ItemIsAddressedByKindAndCanonicalAccount) {
    items.save("x", kAccount, ChatKeychain::kTrust);
    // The store starts empty, so the update finds nothing and the add follows. Both calls must
    // carry the same service and account, or the item added would not be the one the next update
    // looks for.
    EXPECT_EQ(keychain->calls, (QStringList{QStringLiteral("update velarinwire.macos.chat.trust ") +
                                                kAccount.toString(QUuid::WithoutBraces),
                                            QStringLiteral("add velarinwire.macos.chat.trust ") +
                                                kAccount.toString(QUuid::WithoutBraces)}));
    // The whole address is lower case, the account id included. An id spelled in another case
    // would address another item.
    EXPECT_EQ(keychain->calls.first(), keychain->calls.first().toLower());
}

TEST_F(ChatKeychainTest, SaveUpdatesAnExistingItemAndAddsOnlyAMissingOne) {
    put(ChatKeychain::kTrust, "old");
    items.save("new", kAccount, ChatKeychain::kTrust);
    // put() logs nothing, so the single call is the update made by save. An add here would mean
    // that an existing item was not recognized.
    EXPECT_EQ(keychain->calls.size(), 1);
    EXPECT_TRUE(keychain->calls.first().startsWith(QStringLiteral("update")));
    EXPECT_EQ(items.read(kAccount, ChatKeychain::kTrust), QByteArray("new"));
}

struct SaveRow {
    const char* name;
    // Left empty, a status is not forced and the in-memory keychain answers for itself.
    std::optional<Status> update;
    std::optional<Status> add;
    // Whether an add follows the update, making two calls instead of one.
    bool adds;
    bool fails;
};

class ChatKeychainSaveTest : public ChatKeychainTest, public ::testing::WithParamInterface<SaveRow> {};

// Only a missing item leads on to the add. Any other failed update ends the save at once with the
// save text, and a failed add gives that same text.
TEST_P(ChatKeychainSaveTest, FollowsTheStatuses) {
    keychain->forcedUpdate = GetParam().update;
    keychain->forcedAdd = GetParam().add;
    const QString thrown = thrownBy([&] { items.save("data", kAccount, ChatKeychain::kDevice); });
    EXPECT_EQ(thrown, GetParam().fails ? kSaveFailed : QStringLiteral("<none>"));
    EXPECT_EQ(keychain->calls.size(), GetParam().adds ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatKeychainSaveTest,
    ::testing::Values(SaveRow{"UpdateFails", Status::Failed, {}, false, true},
                      SaveRow{"UpdateLocked", Status::InteractionNotAllowed, {}, false, true},
                      SaveRow{"MissingAdded", Status::ItemNotFound, {}, true, false},
                      SaveRow{"AddFails", Status::ItemNotFound, Status::Failed, true, true}),
    [](const ::testing::TestParamInfo<SaveRow>& info) { return std::string(info.param.name); });

TEST_F(ChatKeychainTest, DeletingThePendingDeviceAcceptsAMissingItem) {
    // Nothing has been saved yet, so this removal meets a missing item and must count as done. The
    // forced failure below shows that other statuses are still reported.
    EXPECT_EQ(thrownBy([&] { items.deletePendingDevice(kAccount); }), QStringLiteral("<none>"));
    keychain->forcedRemove = Status::Failed;
    EXPECT_EQ(thrownBy([&] { items.deletePendingDevice(kAccount); }), kDeleteFailed);
}

// --- device records

TEST_F(ChatKeychainTest, DeviceRoundTripsAndItsPublicBundleIsRebuilt) {
    const auto device = ChatE2EE::LocalDevice::create(kAccount, 3, std::nullopt, 9);
    items.saveDevice(device, kAccount);
    const auto read = items.readDevice(kAccount);
    ASSERT_TRUE(read.has_value());
    // The bundle is not part of the stored record, so equality here means that it was derived
    // again from the stored private keys and ids.
    EXPECT_EQ(read->publicBundle(), device.publicBundle());
    EXPECT_EQ(read->identityPrivateKey(), device.identityPrivateKey());
    // The stored record holds no public bundle and no pairing fields.
    const QJsonObject stored = QJsonDocument::fromJson(keychain->items.first()).object();
    // QJsonObject returns its keys sorted, so the list is alphabetical. Comparing the full list
    // also catches a field added to the record by accident.
    EXPECT_EQ(stored.keys(), (QStringList{"deviceID", "epoch", "identityPrivateKey", "prekeyID",
                                          "prekeyPrivateKey", "userID"}));
    EXPECT_EQ(stored.value("epoch").toInteger(), 3);
}

TEST_F(ChatKeychainTest, UpperCaseUserIsReadForTheDeviceButNotForThePairingFields) {
    const auto device = ChatE2EE::LocalDevice::create(kAccount, 1);
    QByteArray record = ChatKeychain::encodeDevice(device, QStringLiteral("root"), QStringLiteral("code"));
    // Only the id inside the record becomes upper case. put() still files it under the canonical
    // lower-case account, so the reads below do find it.
    record.replace(ChatE2EE::canonicalUUID(kAccount).toUtf8(),
                   ChatE2EE::canonicalUUID(kAccount).toUpper().toUtf8());
    put(ChatKeychain::kDevice, record);
    put(ChatKeychain::kPairingDevice, record);
    EXPECT_TRUE(items.readDevice(kAccount).has_value());
    EXPECT_TRUE(items.readPendingDevice(kAccount).has_value());
    // Both device reads accept the upper-case id, but the pairing request does not: the same bytes
    // fail here with the untrusted-root text.
    EXPECT_EQ(thrownBy([&] { static_cast<void>(items.pendingPairingRequest(kAccount)); }),
              ChatE2EE::Failure::untrustedRoot().description());
}

TEST_F(ChatKeychainTest, PendingDeviceKeepsItsPairingFields) {
    const auto device = ChatE2EE::LocalDevice::create(kAccount, 1);
    // A pending device may be saved without pairing fields. They then read as absent, not as an
    // error.
    items.savePendingDevice(device, kAccount, std::nullopt, std::nullopt);
    EXPECT_FALSE(items.pendingPairingRequest(kAccount).has_value());
    EXPECT_FALSE(items.pendingPairingRoot(kAccount).has_value());
    // Saves the same device again, now with both fields, so this also shows that a second save
    // replaces the first record.
    items.savePendingDevice(device, kAccount, QStringLiteral("root/key"), QStringLiteral("code"));
    EXPECT_EQ(items.pendingPairingRoot(kAccount), QStringLiteral("root/key"));
    EXPECT_EQ(items.pendingPairingRequest(kAccount), QStringLiteral("code"));
    EXPECT_EQ(items.readPendingDevice(kAccount)->deviceID(), device.deviceID());
    // Saving a pending device must not make it the account's current one.
    EXPECT_FALSE(items.readDevice(kAccount).has_value());
}

struct BadDeviceRow {
    const char* name;
    // Edits a record that was valid, so that a row differs from a good one in a single field.
    std::function<void(QJsonObject&)> change;
    QString deviceText;  // failure when read as "device"
    QString pendingText; // failure when read as "pairing-device"
};

class ChatKeychainBadDeviceTest : public ChatKeychainTest,
                                  public ::testing::WithParamInterface<BadDeviceRow> {};

// The same damaged bytes are planted as both items. A wrong id is reported in words that name the
// item, while a bad key or a missing field gives the same text for either.
TEST_P(ChatKeychainBadDeviceTest, IsReportedWithItsText) {
    QJsonObject record =
        QJsonDocument::fromJson(ChatKeychain::encodeDevice(ChatE2EE::LocalDevice::create(kAccount, 1)))
            .object();
    GetParam().change(record);
    const QByteArray data = QJsonDocument(record).toJson(QJsonDocument::Compact);
    put(ChatKeychain::kDevice, data);
    put(ChatKeychain::kPairingDevice, data);
    EXPECT_EQ(thrownBy([&] { static_cast<void>(items.readDevice(kAccount)); }), GetParam().deviceText);
    EXPECT_EQ(thrownBy([&] { static_cast<void>(items.readPendingDevice(kAccount)); }),
              GetParam().pendingText);
}

const QString kDeviceCorrupt = QStringLiteral("Локальная запись E2EE-устройства повреждена.");
const QString kPendingCorrupt = QStringLiteral("Временная запись E2EE-устройства повреждена.");
// Taken from the failure types themselves, so these rows follow the wording if it changes there.
const QString kBase64 = ChatE2EE::Failure::invalid(QStringLiteral("base64url")).description();
const QString kMissing = DecodingError(DecodingError::Kind::Missing, {}).description();

// "AAAA" is well-formed base64url but decodes to only 3 bytes, so the length is checked as well as
// the alphabet. The padded row adds "=" to a good key, and the stored form allows no padding.
// "AnotherAccount" holds a valid UUID and fails only because it is not the account being read.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatKeychainBadDeviceTest,
    ::testing::Values(
        BadDeviceRow{"AnotherAccount",
                     [](QJsonObject& r) { r["userID"] = ChatE2EE::canonicalUUID(QUuid::createUuid()); },
                     kDeviceCorrupt, kPendingCorrupt},
        BadDeviceRow{"UserNoUUID", [](QJsonObject& r) { r["userID"] = "nobody"; }, kDeviceCorrupt,
                     kPendingCorrupt},
        BadDeviceRow{"DeviceNoUUID", [](QJsonObject& r) { r["deviceID"] = "x"; }, kDeviceCorrupt,
                     kPendingCorrupt},
        BadDeviceRow{"ShortKey", [](QJsonObject& r) { r["identityPrivateKey"] = "AAAA"; }, kBase64, kBase64},
        BadDeviceRow{"PaddedKey",
                     [](QJsonObject& r) { r["prekeyPrivateKey"] = r["prekeyPrivateKey"].toString() + "="; },
                     kBase64, kBase64},
        BadDeviceRow{"MissingEpoch", [](QJsonObject& r) { r.remove("epoch"); }, kMissing, kMissing}),
    [](const ::testing::TestParamInfo<BadDeviceRow>& info) { return std::string(info.param.name); });

// --- the trust item

TEST_F(ChatKeychainTest, MissingTrustIsAbsentAndTheFirstSaveCreatesIt) {
    // No trust item gives an empty result, which lets a caller tell a first run from a failed
    // read.
    EXPECT_FALSE(items.readState(kAccount).has_value());
    items.saveState(PersistedState(), kAccount);
    // Checked before the next read, while the add is still the last call. A default state must
    // also survive the round trip and read back as present.
    EXPECT_TRUE(keychain->calls.last().startsWith(QStringLiteral("add")));
    ASSERT_TRUE(items.readState(kAccount).has_value());
}

} // namespace
