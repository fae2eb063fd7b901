/*
 * Drives a LiveSession against a fake service and checks the security lists, the lineage graph,
 * contact aliases and browser handoff links. Tests take a session from the fixture with bound() or
 * signedIn(), prepare service state through accounts or a canned answer through fake, and then
 * start the operation. run() carries an operation to its end, while start() leaves it in flight so
 * that a held request can fix the order of answers and sign-outs. Canned answers and holds must be
 * set before the request they are meant for. The checks look at the session's state as well as at
 * the requests and actions recorded on the service side.
 */
#include "AccountSessionFixture.h"

#include <ostream>

using testing_support::DevelopmentAccountService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name and the parameterised
// classes below a common base.
class LiveSessionAccountTest : public AccountSessionFixture {};

TEST_F(LiveSessionAccountTest, SecurityCombinesCredentialsAndDeviceKeys) {
    LiveSession& s = bound();
    accounts.addCredential(anna.id, QStringLiteral("Ключ безопасности"));
    // Set before the load, because the flag reaches the session only as part of the loaded answer.
    accounts.setCanRevokeCredentials(anna.id, false);
    ASSERT_TRUE(run(s.loadSecurity()).ok());
    ASSERT_TRUE(s.security().has_value());
    ASSERT_EQ(s.security()->credentials.size(), 1u);
    EXPECT_EQ(s.security()->credentials[0].name, QStringLiteral("Ключ безопасности"));
    EXPECT_FALSE(s.security()->canRevokeCredential);
    // The test adds no device key itself: the single entry belongs to the session that bound()
    // returned, which is why it must be marked as current.
    ASSERT_EQ(s.security()->deviceKeys.size(), 1u);
    EXPECT_TRUE(s.security()->deviceKeys[0].current);
    EXPECT_EQ(s.security()->deviceKeys[0].status, QStringLiteral("active"));
}

// One way for the credentials request to fail, with the failure expected from loadSecurity().
struct CredentialsFailureCase {
    const char* name;
    Response answer;
    bool decoding; // a decoding error, else this text
    // UTF-8 text to compare with failureText(). It is null in the row that sets decoding, where
    // the comparison is skipped.
    const char* text;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const CredentialsFailureCase& row, std::ostream* out) {
    *out << row.name;
}

// TEST_P needs a fixture with a parameter interface. A class of its own keeps the plain TEST_F
// tests above and below from needing a parameter.
class LiveSessionCredentialsFailureTest : public LiveSessionAccountTest,
                                          public ::testing::WithParamInterface<CredentialsFailureCase> {};

// The first load fills the lists so that the second has something to lose. The second then fails
// on credentials while the device keys are still unanswered.
TEST_P(LiveSessionCredentialsFailureTest, FailedCredentialsCancelTheDeviceKeysRequest) {
    const CredentialsFailureCase& c = GetParam();
    LiveSession& s = signedIn();
    accounts.addCredential(anna.id, QStringLiteral("Старый"));
    ASSERT_TRUE(run(s.loadSecurity()).ok());

    // Both holds come after the first load; set earlier, they would stop that load instead of the
    // second one.
    auto credentials = fake.hold("GET", "/mobile/credentials");
    auto keys = fake.hold("GET", "/mobile/device/keys");
    auto load = start(s.loadSecurity());
    // Both are asked for at once.
    ASSERT_TRUE(credentials.waitForArrival());
    ASSERT_TRUE(keys.waitForArrival());
    credentials.release(c.answer);
    // The keys request is never released, so the client can only be gone because the session
    // dropped it. The load must then finish without waiting for the keys.
    ASSERT_TRUE(waitUntil([&] { return keys.isClientGone(); }));
    ASSERT_TRUE(waitUntil([&] { return load->finished; }));
    if (c.decoding) {
        EXPECT_TRUE(load->errorAs<DecodingError>());
    } else {
        EXPECT_EQ(failureText(*load), QString::fromUtf8(c.text));
    }
    // A failed reload leaves the earlier lists in place instead of clearing them or storing half
    // of the new data.
    ASSERT_TRUE(s.security().has_value());
    ASSERT_EQ(s.security()->credentials.size(), 1u);
    EXPECT_EQ(s.security()->credentials[0].name, QStringLiteral("Старый"));
}

// A 500 without details gives the general text, while a 403 with an error field shows the
// service's own words. The last row has status 200 and a valid empty array, yet fails because the
// object holds nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionCredentialsFailureTest,
    ::testing::Values(
        CredentialsFailureCase{"ServerError", Response::json(500, {}), false, "Сервер временно недоступен."},
        CredentialsFailureCase{"ServiceText", Response::json(403, R"({"error":"Нельзя"})"), false, "Нельзя"},
        CredentialsFailureCase{"WithoutCanRevoke", Response::json(200, R"({"credentials":[]})"), true,
                               nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionAccountTest, GraphLoadsForAnAdministratorAndIsDroppedAfterSignOut) {
    const auto admin = accounts.addAccount(QStringLiteral("Админ"), QStringLiteral("admin"));
    accounts.addLineageEdge(admin.id, anna.id, QStringLiteral("invited"));
    LiveSession& s = signedIn(admin.id);
    ASSERT_TRUE(run(s.loadGraph()).ok());
    ASSERT_TRUE(s.graph().has_value());
    // The two nodes are the administrator and Anna, joined by the edge added above.
    EXPECT_EQ(s.graph()->nodes.size(), 2u);
    ASSERT_EQ(s.graph()->edges.size(), 1u);
    EXPECT_EQ(s.graph()->edges[0], (LiveGraphEdge{admin.id, anna.id, QStringLiteral("invited")}));

    LiveSession& next = signedIn(admin.id);
    auto held = fake.hold("GET", "/mobile/admin/lineage");
    auto load = start(next.loadGraph());
    ASSERT_TRUE(held.waitForArrival());
    // Signing out while the request is held makes the answer below arrive too late for the session
    // that asked.
    ASSERT_TRUE(run(next.logout()).ok());
    // A well-formed answer on purpose: if it were stored, graph() would hold a value with empty
    // lists. The missing value checked below therefore means the answer was dropped, not that it
    // was empty.
    held.release(Response::json(200, R"({"nodes":[],"edges":[]})"));
    ASSERT_TRUE(waitUntil([&] { return load->finished; }));
    EXPECT_TRUE(load->errorAs<CancellationError>());
    EXPECT_FALSE(next.graph().has_value());
}

TEST_F(LiveSessionAccountTest, RenamingAndRevokingReloadTheLists) {
    LiveSession& s = bound();
    const auto credential = accounts.addCredential(anna.id, QStringLiteral("Ноутбук"));
    ASSERT_TRUE(run(s.renameCredential(credential.id, QStringLiteral("Рабочий"))).ok());
    // loadSecurity() is not called in this test, so the lists can only come from the reload made
    // by the rename.
    ASSERT_TRUE(s.security().has_value());
    EXPECT_EQ(s.security()->credentials.at(0).name, QStringLiteral("Рабочий"));

    // Copied before the revoke, because the reload replaces the lists this id is read from.
    const QString keyID = s.security()->deviceKeys.at(0).id;
    ASSERT_TRUE(run(s.revokeDeviceKey(keyID)).ok());
    // A revoked key stays in the list with a changed status, so index 0 is still valid after the
    // reload.
    EXPECT_EQ(s.security()->deviceKeys.at(0).status, QStringLiteral("revoked"));

    ASSERT_EQ(accounts.performedActions().size(), 2);
    EXPECT_EQ(accounts.performedActions()[0].data,
              (QJsonObject{{QStringLiteral("credential_id"), credential.id},
                           {QStringLiteral("label"), QStringLiteral("Рабочий")}}));
    EXPECT_EQ(accounts.performedActions()[1].data, (QJsonObject{{QStringLiteral("device_key_id"), keyID}}));
    // Two equal entries: each action asks the owner once, and both kinds use the general wording.
    EXPECT_EQ(presence->reasons, QStringList(2, QStringLiteral("Подтвердить действие в Velarin")));
}

// The service revoked the credential; the reload that follows finds the session gone. The revoke
// itself is done and reported as done; the ended session shows why.
TEST_F(LiveSessionAccountTest, SessionEndingInTheReloadAfterARevokeIsShownAndSkipsTheListReload) {
    LiveSession& s = bound();
    const auto credential = accounts.addCredential(anna.id, QStringLiteral("Ноутбук"));
    // Queued after bound(), so that the 401 goes to the account data request that follows the
    // revoke.
    fake.enqueue("GET", "/mobile/data", Response::json(401, {}));
    auto revoke = run(s.revokeCredential(credential.id));
    EXPECT_TRUE(revoke.ok()) << failureText(revoke).toStdString();
    EXPECT_FALSE(s.hasSession());
    EXPECT_EQ(s.error(), QStringLiteral("Сессия завершилась. Войдите снова с passkey."));
    EXPECT_FALSE(s.isBusy());
    // The lists are reloaded only after the account data; once those end the session, no
    // credentials request may follow.
    EXPECT_TRUE(fake.requestsTo("/mobile/credentials").isEmpty());
    EXPECT_FALSE(s.security().has_value());
    EXPECT_EQ(accounts.performedActions().size(), 1);
}

TEST_F(LiveSessionAccountTest, AliasShowsInTheReloadedAccountData) {
    const auto bob = accounts.addAccount(QStringLiteral("Борис"));
    accounts.addContact(anna.id, bob.id);
    LiveSession& s = bound();
    // Checks the starting point: without an alias the contact shows its account name, so the
    // change below is due to the alias.
    ASSERT_EQ(s.snapshot()->contacts.at(0).displayName(), QStringLiteral("Борис"));
    ASSERT_TRUE(run(s.setContactAlias(bob.id, QStringLiteral("Боря"))).ok());
    EXPECT_EQ(s.snapshot()->contacts.at(0).displayName(), QStringLiteral("Боря"));
    EXPECT_EQ(presence->reasons, QStringList{QStringLiteral("Изменить личный псевдоним в Velarin")});
    // Nothing but the action and its reload.
    EXPECT_TRUE(fake.requestsTo("/mobile/credentials").isEmpty());
}

TEST_F(LiveSessionAccountTest, HandoffToAnUnknownSectionSendsNothing) {
    LiveSession& s = signedIn();
    // Names are matched exactly: a capital letter, a trailing space or an empty string is enough
    // for a refusal.
    for (const QString& target :
         {QString(), QStringLiteral("Keys"), QStringLiteral("settings"), QStringLiteral("keys ")}) {
        auto result = run(s.browserHandoff(target));
        EXPECT_EQ(failureText(result), QStringLiteral("Неизвестный раздел сайта.")) << target.toStdString();
    }
    // The refusal comes before any network traffic, so even the overall request count stays at
    // zero.
    EXPECT_EQ(fake.requestCount(), 0);
    for (const QString& target :
         {QStringLiteral("keys"), QStringLiteral("device-enrollment"), QStringLiteral("graph")}) {
        auto result = run(s.browserHandoff(target));
        ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
        EXPECT_EQ(result.value->host(), LiveSession::origin().host());
    }
    EXPECT_EQ(fake.requestsTo("/mobile/credentials/browser-handoff").size(), 3);
}

struct HandoffCase {
    const char* name;
    // The link the service puts in its answer, not an address the test sends a request to.
    QString url;
    bool accepted;
};

void PrintTo(const HandoffCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionHandoffTest : public LiveSessionAccountTest,
                               public ::testing::WithParamInterface<HandoffCase> {};

// The requested section is a valid one in each row, so only the check of the returned link decides
// the outcome.
TEST_P(LiveSessionHandoffTest, OnlyHttpsLinksOnTheServiceHostAreHandedOut) {
    const HandoffCase& c = GetParam();
    LiveSession& s = signedIn();
    fake.enqueue("POST", "/mobile/credentials/browser-handoff",
                 Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("url"), c.url}}).toJson()));
    auto result = run(s.browserHandoff(QStringLiteral("keys")));
    if (c.accepted) {
        ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
        // Compares the whole URL, so the path and the query with its ticket must come through
        // unchanged.
        EXPECT_EQ(*result.value, QUrl(c.url));
    } else {
        EXPECT_EQ(failureText(result), QStringLiteral("Сервер вернул некорректную ссылку."));
    }
    // Checked for refused links too: the request is the same, and the link is judged only after
    // the answer.
    EXPECT_EQ(sentBody("/mobile/credentials/browser-handoff"),
              (QJsonObject{{QStringLiteral("target"), QStringLiteral("keys")}}));
}

// The refused rows each break the rule differently. PlainHttp has the right host but the wrong
// scheme; the subdomain row puts "a." before the right host, which a comparison of host endings
// would let through; the relative link has neither scheme nor host.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionHandoffTest,
    ::testing::Values(
        HandoffCase{"ServicePage",
                    LiveSession::origin().toString() + QStringLiteral("/account/keys?ticket=t"), true},
        HandoffCase{"PlainHttp",
                    QStringLiteral("http://") + LiveSession::origin().host() +
                        QStringLiteral("/account/keys"),
                    false},
        HandoffCase{"AnotherHost", QStringLiteral("https://elsewhere.invalid/account/keys"), false},
        HandoffCase{"SubdomainOfTheService",
                    QStringLiteral("https://a.") + LiveSession::origin().host() +
                        QStringLiteral("/account/keys"),
                    false},
        HandoffCase{"RelativeLink", QStringLiteral("/account/keys"), false},
        HandoffCase{"OtherScheme", QStringLiteral("velarinwire.ios://callback"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionAccountTest, HandoffAnswerWithoutUrlIsADecodingError) {
    LiveSession& s = signedIn();
    fake.enqueue("POST", "/mobile/credentials/browser-handoff", Response::json(200, R"({"link":"x"})"));
    // A missing url field is a decoding error, whereas a url that is present but unacceptable
    // gives the text about an incorrect link.
    EXPECT_TRUE(run(s.browserHandoff(QStringLiteral("graph"))).errorAs<DecodingError>());
}

} // namespace
