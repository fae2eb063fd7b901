/*
 * Tests the session storage on top of a real Secret Service keyring, through libsecret.
 * SessionKeychain does the saving, reading and recovery under test, while SecretServiceKeychain is
 * also called directly to plant items and to check its status codes. Item counts come from a
 * separate libsecret search, so they don't depend on the class being tested. The fixture removes
 * the known items before and after each test, because they would otherwise outlive it in the
 * shared keyring. The test with a locked item stands outside the fixture.
 */
#include "platform/SecretServiceKeychain.h"

#include "live/SessionKeychain.h"

#include <QUuid>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;
using Status = Keychain::Status;

// The two services differ only in the ending ".v2", and the profile account is "profile." followed
// by the UUID in lower case without braces. The counts search for these exact strings.
const QString kService = u"velarinwire.macos.mobile-session.v2"_s;
const QString kLegacyService = u"velarinwire.macos.mobile-session"_s;
const QUuid kProfile(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s);
const QString kProfileAccount = u"profile.1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;

// These tests write real keychain items, so they run only inside run-with-keyring.sh, which gives
// them a private bus and a throw-away keyring; the user's own keyring is never touched.
bool onPrivateKeyring() {
    return qEnvironmentVariableIsSet("VELARIN_PRIVATE_KEYRING");
}

// Every item of ours with this service and account, locked ones included.
GList* itemsOf(const QString& service, const QString& account) {
    // The table stores bare pointers and copies nothing, so both byte arrays must live in named
    // variables until the search is done.
    const QByteArray serviceName = service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, gpointer("xdg:schema"), gpointer(SecretServiceKeychain::schemaName()));
    g_hash_table_insert(query, gpointer("service"), gpointer(serviceName.constData()));
    g_hash_table_insert(query, gpointer("account"), gpointer(accountName.constData()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for every match instead of just the first, which is what lets a
    // duplicate show up in the count. No unlock flag is passed, so locked items stay locked.
    GList* items = secret_service_search_sync(nullptr, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error) {
        // The error is recorded as a test failure and the function goes on to return an empty
        // list, which callers would count as 0.
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    // The caller owns both the list and a reference to each item, and has to release them with
    // g_list_free_full and g_object_unref.
    return items;
}

int itemCount(const QString& service, const QString& account) {
    GList* items = itemsOf(service, account);
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPrivateKeyring()) {
            GTEST_SKIP() << "needs the private keyring of run-with-keyring.sh";
        }
        ASSERT_TRUE(SecretServiceKeychain::isAvailable()) << "no Secret Service on the private bus";
        // Items left by an interrupted earlier run would break the tests that expect to start with
        // nothing stored.
        clear();
    }

    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped the test, so the check is repeated
        // here; without it, clear() would reach the user's own keyring.
        if (onPrivateKeyring()) {
            clear();
        }
    }

    void clear() {
        for (const auto& [service, account] :
             {std::pair{kService, u"current"_s}, std::pair{kService, kProfileAccount},
              std::pair{kLegacyService, u"current"_s}}) {
            const Status status = m_keychain->remove(service, account);
            // A missing item is fine, as most tests fill only some of these places.
            ASSERT_TRUE(status == Status::Success || status == Status::ItemNotFound);
        }
    }

    // Shared ownership lets a test put several SessionKeychain objects on the same keychain.
    std::shared_ptr<SecretServiceKeychain> m_keychain = std::make_shared<SecretServiceKeychain>();
};

TEST_F(SecretServiceKeychainTest, SessionTokenIsStoredReadBackReplacedInPlaceAndDeleted) {
    SessionKeychain store(SessionStorageIdentity(kProfile), m_keychain);
    EXPECT_EQ(store.read(), std::nullopt);

    store.save(u"first token"_s);
    EXPECT_EQ(store.read(), u"first token"_s);
    EXPECT_EQ(itemCount(kService, kProfileAccount), 1);

    store.save(u"второй токен"_s);
    EXPECT_EQ(store.read(), u"второй токен"_s);
    // Still 1 after the second save: the new token replaced the old item instead of being added
    // beside it.
    EXPECT_EQ(itemCount(kService, kProfileAccount), 1);

    store.remove();
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_EQ(itemCount(kService, kProfileAccount), 0);
    // Removing a token that is already gone counts as done and does not throw.
    EXPECT_NO_THROW(store.remove());
}

TEST_F(SecretServiceKeychainTest, LegacyAndProfileStoragesKeepSeparateItems) {
    // An identity built without a profile stands for the legacy storage.
    SessionKeychain legacy(SessionStorageIdentity(), m_keychain);
    SessionKeychain profile(SessionStorageIdentity(kProfile), m_keychain);

    legacy.save(u"legacy"_s);
    profile.save(u"profile"_s);
    EXPECT_EQ(legacy.read(), u"legacy"_s);
    EXPECT_EQ(profile.read(), u"profile"_s);

    profile.remove();
    EXPECT_EQ(legacy.read(), u"legacy"_s);
    EXPECT_EQ(profile.read(), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, LegacyRecoveryReadsTheEarlierItemAndLeavesItInPlace) {
    SessionKeychain legacy(SessionStorageIdentity(), m_keychain);
    SessionKeychain profile(SessionStorageIdentity(kProfile), m_keychain);
    EXPECT_EQ(legacy.recoverLegacyWithoutUI(), LegacySessionRecovery::none());

    // The item is planted through the keychain itself, under the service name without ".v2".
    ASSERT_EQ(m_keychain->add(kLegacyService, u"current"_s, "earlier-token"_ba), Status::Success);

    EXPECT_EQ(legacy.recoverLegacyWithoutUI(), LegacySessionRecovery::withToken(u"earlier-token"_s));
    // Only the storage without a profile may take over the earlier item; a profile must not
    // inherit it.
    EXPECT_EQ(profile.recoverLegacyWithoutUI(), LegacySessionRecovery::none());
    EXPECT_EQ(itemCount(kLegacyService, u"current"_s), 1);
    // Recovery only hands the token back. It neither deletes the earlier item nor stores the token
    // under the current service.
    EXPECT_EQ(legacy.read(), std::nullopt);
}

// An item that exists but is empty must not pass for "nothing to recover" or for a usable token,
// so recovery throws.
TEST_F(SecretServiceKeychainTest, EmptyEarlierItemIsAFailureNotAnEmptyToken) {
    ASSERT_EQ(m_keychain->add(kLegacyService, u"current"_s, QByteArray()), Status::Success);

    SessionKeychain legacy(SessionStorageIdentity(), m_keychain);
    EXPECT_THROW((void)legacy.recoverLegacyWithoutUI(), LiveError);
}

TEST_F(SecretServiceKeychainTest, KeychainAnswersMissingItemsAsNotFound) {
    EXPECT_EQ(m_keychain->find(kService, u"current"_s, Keychain::Interaction::NotAllowed).status,
              Status::ItemNotFound);
    // An update never creates the item it fails to find; the count of 0 below confirms it.
    EXPECT_EQ(m_keychain->update(kService, u"current"_s, "x"_ba), Status::ItemNotFound);
    EXPECT_EQ(m_keychain->remove(kService, u"current"_s), Status::ItemNotFound);
    EXPECT_EQ(itemCount(kService, u"current"_s), 0);
}

// Locking cannot be undone without a password prompt, so this runs on a keyring of its own.
TEST(SecretServiceLockedKeychainTest, LockedEarlierItemRequiresAPasskeyWithoutAnyPrompt) {
    // Without the fixture there is no SetUp or TearDown here, so the test checks for the private
    // keyring itself.
    if (!onPrivateKeyring()) {
        GTEST_SKIP() << "needs the private keyring of run-with-keyring.sh";
    }
    ASSERT_TRUE(SecretServiceKeychain::isAvailable());
    auto keychain = std::make_shared<SecretServiceKeychain>();
    (void)keychain->remove(kLegacyService, u"current"_s);
    ASSERT_EQ(keychain->add(kLegacyService, u"current"_s, "earlier-token"_ba), Status::Success);

    GList* items = itemsOf(kLegacyService, u"current"_s);
    ASSERT_EQ(g_list_length(items), 1u);
    GError* error = nullptr;
    const int locked = secret_service_lock_sync(nullptr, items, nullptr, nullptr, &error);
    // The list is released before the assertions, so a failing one does not leak it.
    g_list_free_full(items, g_object_unref);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_GE(locked, 1);

    SessionKeychain legacy(SessionStorageIdentity(), keychain);
    // The locked item is reported as needing a passkey, which differs from finding none and from
    // an error.
    EXPECT_EQ(legacy.recoverLegacyWithoutUI(), LegacySessionRecovery::requiresPasskey());
    EXPECT_EQ(keychain->find(kLegacyService, u"current"_s, Keychain::Interaction::NotAllowed).status,
              Status::InteractionNotAllowed);
}

} // namespace
