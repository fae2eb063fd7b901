/*
 * Checks how session tokens are stored in, read from and removed from the keychain, and how a
 * token of the earlier storage is recovered. SessionKeychain runs over an in-memory keychain that
 * records its calls and can be forced to give a chosen status, so the tests assert both the
 * outcome and the exact requests made. Table rows map each forced answer to a token, an absence or
 * a LiveError; the remaining tests let the fake hold real items to show that saves, removals and
 * recovery stay within their own item.
 */
#include "live/SessionKeychain.h"

#include "platform/Keychain.h"
#include "support/InMemoryKeychain.h"

#include <QMap>
#include <QPair>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace {

using testing_support::InMemoryKeychain;

using namespace Qt::StringLiterals;
using Status = Keychain::Status;

// New items live under this service and the earlier ones under kLegacyService. Within the new
// service the account separates storages: "current" without a profile, "profile." plus the
// lower-case UUID with one.
const QString kService = u"velarinwire.macos.mobile-session.v2"_s;
const QString kLegacyService = u"velarinwire.macos.mobile-session"_s;
const QUuid kKeychainProfile(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s);
const QString kProfileAccount = u"profile.1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;

const QString kReadFailure = u"Не удалось прочитать сессию из Связки ключей."_s;
const QString kSaveFailure = u"Не удалось сохранить сессию в Связке ключей."_s;
const QString kRemoveFailure = u"Не удалось удалить сессию из Связки ключей."_s;
const QString kRecoverFailure = u"Не удалось безопасно проверить сессию предыдущей версии."_s;

// The message of the LiveError that `operation` throws; empty when it throws nothing.
QString failureOf(const std::function<void()>& operation) {
    // Catches LiveError alone; any other exception type escapes and fails the test.
    try {
        operation();
    } catch (const LiveError& error) {
        return error.message();
    }
    return {};
}

class SessionKeychainTest : public ::testing::Test {
protected:
    // Must stay declared before the two stores: members are initialized in declaration order, and
    // both stores take this pointer. Sharing one keychain is what lets the tests show that the two
    // storages don't collide.
    std::shared_ptr<InMemoryKeychain> m_keychain = std::make_shared<InMemoryKeychain>();
    SessionKeychain m_legacy{SessionStorageIdentity(), m_keychain};
    SessionKeychain m_profile{SessionStorageIdentity(kKeychainProfile), m_keychain};
};

// ---- read()

struct ReadCase {
    const char* name;
    // The status and the optional bytes vary independently, so a row can pair Success with no data
    // at all.
    Keychain::Found found;
    std::optional<QString> expected; // absent: absent is read
    bool fails;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ReadCase& row, std::ostream* out) {
    *out << row.name;
}

class SessionKeychainRead : public SessionKeychainTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SessionKeychainRead, MapsTheKeychainAnswerToTokenAbsenceOrFailure) {
    const ReadCase& row = GetParam();
    m_keychain->forcedFind = row.found;

    std::optional<QString> token;
    const QString failure = failureOf([&] { token = m_profile.read(); });

    // On a failure the token is not looked at, since read() threw before assigning it.
    if (row.fails) {
        EXPECT_EQ(failure, kReadFailure);
    } else {
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(token, row.expected);
    }
    // Exactly one lookup, for the profile's own account; a fallback to another item would add a
    // call here.
    EXPECT_EQ(m_keychain->calls, QStringList{u"find "_s + kService + u' ' + kProfileAccount});
}

// Absence comes only from ItemNotFound. Success with empty data is an empty token, while Success
// without data fails. Decoding is strict and changes nothing: surrounding spaces, the newline and
// a leading U+FEFF stay in the token. 0xff never occurs in UTF-8, and a final 0xd0 starts a
// two-byte character that never ends, so both rows fail instead of yielding replacement
// characters.
INSTANTIATE_TEST_SUITE_P(
    Answers, SessionKeychainRead,
    ::testing::Values(
        ReadCase{"TokenIsReturnedUnchanged", {Status::Success, " tok\xc3\xa9n \n"_ba}, u" tokén \n"_s, false},
        ReadCase{"ByteOrderMarkIsKeptAsPartOfTheToken",
                 {Status::Success, "\xef\xbb\xbftok"_ba},
                 u"\ufefftok"_s,
                 false},
        ReadCase{
            "EmptyDataIsAnEmptyTokenNotAFailure", {Status::Success, QByteArray("")}, QString(u""_s), false},
        ReadCase{"MissingItemIsAbsent", {Status::ItemNotFound, std::nullopt}, std::nullopt, false},
        ReadCase{"SuccessWithoutDataFails", {Status::Success, std::nullopt}, std::nullopt, true},
        ReadCase{"BytesThatAreNotUtf8Fail", {Status::Success, "tok\xff\xfe"_ba}, std::nullopt, true},
        ReadCase{"TruncatedUtf8Fails", {Status::Success, "tok\xd0"_ba}, std::nullopt, true},
        ReadCase{"LockedItemFails", {Status::InteractionNotAllowed, std::nullopt}, std::nullopt, true},
        ReadCase{"RefusedUnlockFails", {Status::AuthenticationFailed, std::nullopt}, std::nullopt, true},
        ReadCase{"KeychainFailureFails", {Status::Failed, std::nullopt}, std::nullopt, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- recoverLegacyWithoutUI()

struct KeychainLegacyCase {
    const char* name;
    Keychain::Found found;
    // Unlike in ReadCase, a missing item has a value of its own, none(), so absence here is free
    // to mean failure.
    std::optional<LegacySessionRecovery> expected; // absent: fails
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const KeychainLegacyCase& row, std::ostream* out) {
    *out << row.name;
}

class SessionKeychainLegacy : public SessionKeychainTest,
                              public ::testing::WithParamInterface<KeychainLegacyCase> {};

TEST_P(SessionKeychainLegacy, MapsTheEarlierItemWithoutEverAllowingAPrompt) {
    const KeychainLegacyCase& row = GetParam();
    m_keychain->forcedFind = row.found;

    std::optional<LegacySessionRecovery> recovery;
    const QString failure = failureOf([&] { recovery = m_legacy.recoverLegacyWithoutUI(); });

    if (row.expected) {
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(recovery, row.expected);
    } else {
        EXPECT_EQ(failure, kRecoverFailure);
    }
    // The earlier item is looked up under its own service, and a single call shows that nothing is
    // written or retried.
    EXPECT_EQ(m_keychain->calls, QStringList{u"find "_s + kLegacyService + u" current"_s});
    // Recovery must not bring up a system prompt, so a locked item comes back as a status and is
    // mapped to requiresPasskey().
    EXPECT_EQ(m_keychain->interactions, QList{Keychain::Interaction::NotAllowed});
}

// Two answers are treated differently from read(): a locked item or refused unlock leads to a
// passkey instead of an error, and an empty token is a failure instead of a value. In "\xc3\x28"
// the first byte announces a continuation byte, but 0x28 is a plain "(", so the text is invalid.
INSTANTIATE_TEST_SUITE_P(
    Answers, SessionKeychainLegacy,
    ::testing::Values(
        KeychainLegacyCase{"ReadableTokenIsRecovered",
                           {Status::Success, "legacy-token"_ba},
                           LegacySessionRecovery::withToken(u"legacy-token"_s)},
        KeychainLegacyCase{"MissingItemIsNothingToRecover",
                           {Status::ItemNotFound, std::nullopt},
                           LegacySessionRecovery::none()},
        KeychainLegacyCase{"LockedItemRequiresAPasskey",
                           {Status::InteractionNotAllowed, std::nullopt},
                           LegacySessionRecovery::requiresPasskey()},
        KeychainLegacyCase{"RefusedUnlockRequiresAPasskey",
                           {Status::AuthenticationFailed, std::nullopt},
                           LegacySessionRecovery::requiresPasskey()},
        KeychainLegacyCase{"EmptyTokenFails", {Status::Success, QByteArray("")}, std::nullopt},
        KeychainLegacyCase{"SuccessWithoutDataFails", {Status::Success, std::nullopt}, std::nullopt},
        KeychainLegacyCase{"BytesThatAreNotUtf8Fail", {Status::Success, "\xc3\x28"_ba}, std::nullopt},
        KeychainLegacyCase{"KeychainFailureFails", {Status::Failed, std::nullopt}, std::nullopt}),
    [](const ::testing::TestParamInfo<KeychainLegacyCase>& info) { return std::string(info.param.name); });

TEST_F(SessionKeychainTest, ProfileStorageRecoversNothingWithoutAskingTheKeychain) {
    // An earlier item is really there, so the none() below comes from the profile storage not
    // looking, not from an empty keychain.
    m_keychain->items.insert({kLegacyService, u"current"_s}, "legacy-token"_ba);

    EXPECT_EQ(m_profile.recoverLegacyWithoutUI(), LegacySessionRecovery::none());
    EXPECT_TRUE(m_keychain->calls.isEmpty());
}

TEST_F(SessionKeychainTest, RecoveryLeavesTheEarlierItemInPlaceAndWritesNothing) {
    m_keychain->items.insert({kLegacyService, u"current"_s}, "legacy-token"_ba);

    EXPECT_EQ(m_legacy.recoverLegacyWithoutUI(), LegacySessionRecovery::withToken(u"legacy-token"_s));
    // A second recovery gives the same token, which would fail if the first had moved or deleted
    // the item.
    EXPECT_EQ(m_legacy.recoverLegacyWithoutUI(), LegacySessionRecovery::withToken(u"legacy-token"_s));

    EXPECT_EQ(m_keychain->items.value({kLegacyService, u"current"_s}), "legacy-token"_ba);
    EXPECT_EQ(m_keychain->items.size(), 1);
    // read() looks under the new service only, so a recovered token is not stored there until it
    // is saved.
    EXPECT_EQ(m_legacy.read(), std::nullopt);
}

// ---- save() and remove()

TEST_F(SessionKeychainTest, FirstSaveCreatesTheItemAndLaterSavesReplaceItsData) {
    m_legacy.save(u"first"_s);
    m_legacy.save(u"второй"_s);

    // save() updates first and adds only when there is nothing to update. The first save therefore
    // makes two calls, update and add, and the second makes one.
    EXPECT_EQ(m_keychain->calls,
              (QStringList{u"update "_s + kService + u" current"_s, u"add "_s + kService + u" current"_s,
                           u"update "_s + kService + u" current"_s}));
    EXPECT_EQ(m_keychain->items.size(), 1);
    EXPECT_EQ(m_keychain->items.value({kService, u"current"_s}), u"второй"_s.toUtf8());
    EXPECT_EQ(m_legacy.read(), u"второй"_s);
}

TEST_F(SessionKeychainTest, LegacyAndProfileStoragesKeepSeparateItems) {
    m_legacy.save(u"legacy"_s);
    m_profile.save(u"profile"_s);
    m_profile.save(u"profile-2"_s);

    EXPECT_EQ(m_legacy.read(), u"legacy"_s);
    EXPECT_EQ(m_profile.read(), u"profile-2"_s);

    // Removal is limited to the store's own account: the profile's item shares the service and
    // must survive.
    m_legacy.remove();
    EXPECT_EQ(m_legacy.read(), std::nullopt);
    EXPECT_EQ(m_profile.read(), u"profile-2"_s);
    EXPECT_TRUE(m_keychain->items.contains({kService, kProfileAccount}));
}

TEST_F(SessionKeychainTest, SaveFailsWhenTheUpdateFailsWithoutTryingToAddASecondItem) {
    // The update fails for a reason other than a missing item. Adding is reserved for
    // ItemNotFound, so save() must stop after this one call.
    m_keychain->forcedUpdate = Status::AuthenticationFailed;

    EXPECT_EQ(failureOf([&] { m_profile.save(u"t"_s); }), kSaveFailure);
    EXPECT_EQ(m_keychain->calls, QStringList{u"update "_s + kService + u' ' + kProfileAccount});
}

TEST_F(SessionKeychainTest, SaveFailsWhenCreatingTheItemFails) {
    // The keychain is empty, so the update finds nothing and save() goes on to the add, which is
    // the step that fails.
    m_keychain->forcedAdd = Status::Failed;

    EXPECT_EQ(failureOf([&] { m_profile.save(u"t"_s); }), kSaveFailure);
    EXPECT_TRUE(m_keychain->items.isEmpty());
}

struct RemoveCase {
    const char* name;
    Status status;
    bool fails;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const RemoveCase& row, std::ostream* out) {
    *out << row.name;
}

class SessionKeychainRemove : public SessionKeychainTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(SessionKeychainRemove, SucceedsWhenTheItemIsGoneOrWasNeverThere) {
    m_keychain->forcedRemove = GetParam().status;

    // An empty text stands for success, because failureOf() returns one when nothing is thrown.
    EXPECT_EQ(failureOf([&] { m_profile.remove(); }), GetParam().fails ? kRemoveFailure : QString());
}

// ItemNotFound counts as success because the wanted state, no stored token, already holds;
// removing twice is therefore no error. A locked item or refused unlock is reported, since the
// token may still be there.
INSTANTIATE_TEST_SUITE_P(Answers, SessionKeychainRemove,
                         ::testing::Values(RemoveCase{"Deleted", Status::Success, false},
                                           RemoveCase{"NothingStored", Status::ItemNotFound, false},
                                           RemoveCase{"Locked", Status::InteractionNotAllowed, true},
                                           RemoveCase{"UnlockRefused", Status::AuthenticationFailed, true},
                                           RemoveCase{"KeychainFailure", Status::Failed, true}),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) {
                             // GoogleTest uses this as the test's name suffix, so the names must
                             // be unique within the table and made of letters, digits or
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST(SessionCredentialFailureTest, EveryOperationHasItsOwnSentence) {
    using Operation = SessionCredentialStore::Operation;
    // Ties each operation to the sentence the tests above expect from the store, so a swapped pair
    // of messages is caught here directly.
    EXPECT_EQ(sessionCredentialFailure(Operation::Read).message(), kReadFailure);
    EXPECT_EQ(sessionCredentialFailure(Operation::Save).message(), kSaveFailure);
    EXPECT_EQ(sessionCredentialFailure(Operation::Remove).message(), kRemoveFailure);
    EXPECT_EQ(sessionCredentialFailure(Operation::RecoverLegacy).message(), kRecoverFailure);
}

} // namespace
