/*
 * Moves the account service's state through one JSON object and checks what survives: accounts,
 * contacts, requests, sign-in tokens and invitations. A state saved by one service is loaded into
 * a second one built on its own DevelopmentService, and the two are compared by saving again or by
 * signing a client in to the copy through clientOf. The other tests check that secrets appear in
 * the saved text as digests, that a refused load changes nothing, and that the seeded accounts
 * decode in a real client session.
 */
#include "DevServiceFixture.h"

#include "core/Base64Url.h"
#include "core/Uuid.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

using devservice::DevelopmentAccountService;

namespace {

class DevServiceStateTest : public DevServiceFixture {};

// Rebuilds the stored form of a secret: SHA-256 over its UTF-8 bytes, then base64url. The whole
// token goes in, with its "token-" prefix; hashing the part after the prefix would give a
// different text.
QString digestText(const QString& secret) {
    return base64UrlEncode(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256));
}

TEST_F(DevServiceStateTest, SavedStateLoadsIntoAnotherServiceThatKeepsTheTokensWorking) {
    accounts.seedDevelopmentAccounts();
    const QString token = accounts.issueToken(anna.id);
    const QUrl invite = accounts.createInvite(anna.id, 24);
    const QJsonObject saved = accounts.saveState();

    // Declared before the service built on it, so it is destroyed after that service.
    devservice::DevelopmentService otherFake;
    DevelopmentAccountService restored(otherFake);
    restored.setClock(&clock);
    ASSERT_TRUE(restored.loadState(saved));
    // This round trip comes before the invitation is accepted, since accepting may change the
    // state. It cannot notice a field that saveState() leaves out on both sides, which is why the
    // token and the invitation are tried out as well.
    EXPECT_EQ(restored.saveState(), saved);
    EXPECT_EQ(restored.accountOfToken(token), anna.id);
    // Three accounts from the fixture's constructor and four from seeding.
    EXPECT_EQ(restored.accounts().size(), 7);
    // The invitation lives on, its token known only to its holder.
    EXPECT_EQ(restored.acceptInvite(*DevelopmentAccountService::inviteToken(invite), boris.id),
              DevelopmentAccountService::InviteOutcome::Accepted);
}

TEST_F(DevServiceStateTest, SessionRestoredAgainstTheReloadedServiceSeesTheSameData) {
    accounts.addContact(anna.id, boris.id, QStringLiteral("Боря"));
    accounts.addRequest(boris.id, anna.id, QStringLiteral("Ключи"), QStringLiteral("От офиса"));
    LiveSession& a = client(anna.id);
    // A copy, taken before the state is saved, so that later changes to the first session cannot
    // alter what the second is compared with.
    const LiveSnapshot before = *a.snapshot();

    devservice::DevelopmentService otherFake;
    DevelopmentAccountService restored(otherFake);
    ASSERT_TRUE(restored.loadState(accounts.saveState()));
    accounts.seedDevelopmentAccounts(); // changes after the save do not reach the copy
    // clientOf has the restored service issue a new token, so this is a second sign-in to the same
    // account and not the first session carried over.
    LiveSession& again = clientOf(otherFake, restored, anna.id);
    ASSERT_TRUE(again.snapshot().has_value());
    EXPECT_EQ(again.snapshot()->account, before.account);
    EXPECT_EQ(again.snapshot()->contacts, before.contacts);
    ASSERT_EQ(again.snapshot()->requests.size(), 1u);
    EXPECT_EQ(again.snapshot()->requests.at(0).id, before.requests.at(0).id);
    EXPECT_EQ(again.snapshot()->requests.at(0).createdAt, before.requests.at(0).createdAt);
}

TEST_F(DevServiceStateTest, TokensAreKeptOnlyAsDigests) {
    const QString token = accounts.issueToken(anna.id);
    const QUrl invite = accounts.createInvite(anna.id, 24);
    const QString inviteToken = *DevelopmentAccountService::inviteToken(invite);
    const QByteArray text = QJsonDocument(accounts.saveState()).toJson();

    EXPECT_FALSE(text.contains(token.toUtf8()));
    // Finds a token that was stored with just its six-character prefix cut off.
    EXPECT_FALSE(text.contains(token.mid(QStringLiteral("token-").size()).toUtf8()));
    EXPECT_FALSE(text.contains(inviteToken.toUtf8()));
    // Without these two checks, a state that left the tokens out altogether would pass the ones
    // above.
    EXPECT_TRUE(text.contains(digestText(token).toUtf8()));
    EXPECT_TRUE(text.contains(digestText(inviteToken).toUtf8()));
}

TEST_F(DevServiceStateTest, DamagedStateIsRefusedAndLeavesTheServiceAsItWas) {
    accounts.addContact(anna.id, boris.id);
    const QJsonObject good = accounts.saveState();
    // Everything but the requests stays valid, so a loader that applied the parts as it read them
    // would leave a trace.
    QJsonObject damaged = good;
    QJsonArray requests{QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                                    {QStringLiteral("status"), QStringLiteral("expired")}}};
    damaged.insert(QStringLiteral("requests"), requests);

    devservice::DevelopmentService otherFake;
    DevelopmentAccountService other(otherFake);
    // Seeding makes this service differ from the good state, so a partial load or a reset would
    // show in the comparison below.
    other.seedDevelopmentAccounts();
    const QJsonObject seeded = other.saveState();
    EXPECT_FALSE(other.loadState(damaged));
    EXPECT_FALSE(other.loadState(QJsonObject{{QStringLiteral("version"), 99}}));
    EXPECT_FALSE(other.loadState(QJsonObject()));
    EXPECT_EQ(other.saveState(), seeded);
    // Loading replaces the seeded accounts and does not merge with them, or the saved result would
    // not equal the good state.
    EXPECT_TRUE(other.loadState(good));
    EXPECT_EQ(other.saveState(), good);
}

TEST_F(DevServiceStateTest, SeededAccountsShowEveryKindOfContent) {
    devservice::DevelopmentService seededFake;
    DevelopmentAccountService seeded(seededFake);
    seeded.setClock(&clock);
    const QList<DevelopmentAccountService::Account> people = seeded.seedDevelopmentAccounts();
    ASSERT_EQ(people.size(), 4);
    EXPECT_EQ(people[0].nickname, QStringLiteral("Анна"));
    EXPECT_EQ(people[0].role, QStringLiteral("admin"));
    for (const DevelopmentAccountService::Account& person : people) {
        EXPECT_TRUE(parseUuid(person.id, UuidCase::LowerOnly).has_value()) << person.id.toStdString();
    }

    // Through the client's own decoding.
    LiveSession& annaSession = clientOf(seededFake, seeded, people[0].id);
    ASSERT_TRUE(annaSession.snapshot().has_value());
    EXPECT_TRUE(annaSession.snapshot()->account.isAdmin());
    EXPECT_EQ(annaSession.snapshot()->contacts.size(), 2u);
    EXPECT_EQ(annaSession.snapshot()->contactRequests.size(), 1u);
    // A set drops repeats, so its size is the number of different statuses, however many requests
    // there are.
    QSet<int> statuses;
    for (const LiveRequest& request : annaSession.snapshot()->requests) {
        statuses.insert(int(request.status));
    }
    EXPECT_EQ(statuses.size(), 4);
    ASSERT_TRUE(testing_support::run(annaSession.loadSecurity()).ok());
    ASSERT_EQ(annaSession.security()->credentials.size(), 1u);
    EXPECT_EQ(annaSession.security()->credentials.at(0).name, QStringLiteral("Passkey"));
    EXPECT_FALSE(annaSession.security()->canRevokeCredential); // the one way to sign in
    ASSERT_TRUE(testing_support::run(annaSession.loadGraph()).ok());
    EXPECT_EQ(annaSession.graph()->nodes.size(), 4u);
    EXPECT_FALSE(annaSession.graph()->edges.empty());
}

} // namespace
