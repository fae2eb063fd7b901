/*
 * Drives a LiveSession through requests, restore, sign-in and sign-out against scripted service
 * answers, and checks what the caller, the credential store and the service each end up with. The
 * fixture hands its doubles to the session but keeps pointers to them, so a test can script a
 * failure beforehand and read the state afterwards. A test builds a session, queues or holds an
 * answer, then runs a coroutine to its end or starts it and acts while the answer is held. That
 * second form is how late answers, cancellation, timeouts and closing are put in a fixed order.
 * Tables of cases cover status texts, legacy recovery and the recognition of cancelled
 * authorizations.
 */
#include "live/LiveSession.h"

#include "core/Errors.h"
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

// Reaches the session's internal steps, which the sign-in and action code calls.
class LiveSessionTestPeer {
public:
    // Not a coroutine itself: it returns the session's own task. The default stop token has no
    // stop source behind it, so a call made without one cannot be cancelled through it.
    static QCoro::Task<QByteArray> call(LiveSession& s, QString path, QByteArray method,
                                        std::optional<QJsonObject> body, bool authenticated,
                                        std::stop_token stop = {}) {
        return s.call(std::move(path), std::move(method), std::move(body), authenticated, std::move(stop));
    }
    // Marks the moment a step began. Tests take it before a sign-out or close and pass it to
    // acceptSession() later, which then ends in CancellationError and stores nothing.
    static async::Staleness context(const LiveSession& s) { return s.staleness(); }
    static QCoro::Task<void> acceptSession(LiveSession& s, QByteArray body, async::Staleness expected) {
        return s.acceptSession(std::move(body), std::move(expected));
    }
    static void setToken(LiveSession& s, QString token) { s.setToken(std::move(token)); }
};
using Peer = LiveSessionTestPeer;

namespace {

// The suffix below repeats this UUID in lower case without braces. Change both together, because
// the tests build the keys of this profile's flags as name plus suffix; a session without a
// profile uses the bare name.
const QUuid kSessionProfile = QUuid::fromString(QStringLiteral("6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f"));
const QString kProfileSuffix = QStringLiteral(".profile.6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f");

// Gives "<other>" when the error is not an E, so comparing with an expected text checks the
// error's type as well as its wording.
template <class E, class T>
QString sessionErrorText(const testing_support::Outcome<T>& outcome) {
    const E* e = outcome.template errorAs<E>();
    return e ? e->description() : QStringLiteral("<other>");
}

// Session is declared last and so destroyed first, while the clock and defaults it points to are
// still alive. The store and networkUrls pointers do not own anything: the session owns the store,
// and the HttpSession owns the network.
class LiveSessionTest : public ::testing::Test {
protected:
    // Each call replaces the session, so references from an earlier call dangle afterwards. The
    // credential store is new as well, while fake, defaults, deviceKey and authorizer carry their
    // state over from one session to the next.
    LiveSession& make(std::optional<QUuid> profile = kSessionProfile) {
        auto storeOwned = std::make_unique<InMemoryCredentialStore>();
        // Taken before ownership moves into the dependencies; afterwards this is the way for a
        // test to reach the store.
        store = storeOwned.get();
        auto network = std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), fake);
        networkUrls = network.get();
        // Runs on the same virtual clock as the session, so advancing it lets a request time out
        // without real waiting.
        networking = std::make_shared<HttpSession>(clock, std::move(network));
        LiveSession::Dependencies deps;
        deps.clock = &clock;
        deps.credentialStore = std::move(storeOwned);
        // The fake is built around state the fixture also holds, so a test can change or read it
        // after the session has taken the fake. The authorizer below works the same way.
        deps.deviceKey = std::make_unique<FakeDeviceKey>(deviceKey);
        deps.authorizer = std::make_unique<FakeWebAuthorizer>(authorizer);
        deps.networking = networking;
        deps.defaults = &defaults;
        session = std::make_unique<LiveSession>(std::move(profile), std::move(deps));
        return *session;
    }

    // A signed-in session holding `token` and the default snapshot.
    LiveSession& signedIn(const QString& token = QStringLiteral("tok-1")) {
        LiveSession& s = make();
        // Must come before restore(), which reads the store on its first run and not again.
        store->setToken(token);
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in
        // a function that returns a reference.
        EXPECT_TRUE(run(s.restore()).ok());
        EXPECT_TRUE(s.snapshot().has_value());
        // Drops the account load that restore() has just made, so request counts in the tests
        // start from zero.
        fake.clearRequests();
        return s;
    }

    VirtualClock clock;
    DevelopmentService fake;
    InMemoryUserDefaults defaults;
    InMemoryCredentialStore* store = nullptr;
    testing_support::DevelopmentNetwork* networkUrls = nullptr;
    std::shared_ptr<HttpSession> networking;
    std::shared_ptr<FakeDeviceKey::State> deviceKey = std::make_shared<FakeDeviceKey::State>();
    std::shared_ptr<FakeWebAuthorizer::State> authorizer = std::make_shared<FakeWebAuthorizer::State>();
    std::unique_ptr<LiveSession> session;
};

// --- request pipeline -------------------------------------------------------------------------

TEST_F(LiveSessionTest, PathOutsideTheServiceFailsBeforeAnythingIsSent) {
    // Signed in on purpose: without a token the call would fail for that reason and the path check
    // would not be seen.
    LiveSession& s = signedIn();
    // In order: the wrong prefix, no leading slash, a space with a broken percent escape, a plain
    // parent step, and the same step encoded. %2e%2e decodes to "..", so the last path starts with
    // /mobile/ and still leads out of it.
    for (const QString& path :
         {QStringLiteral("/api/data"), QStringLiteral("mobile/data"), QStringLiteral("/mobile/a b%zz"),
          QStringLiteral("/mobile/../admin"), QStringLiteral("/mobile/%2e%2e/admin")}) {
        auto result = run(Peer::call(s, path, "GET", std::nullopt, true));
        EXPECT_EQ(sessionErrorText<LiveError>(result), "Некорректный адрес сервера.") << path.toStdString();
    }
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(LiveSessionTest, RequestCarriesHeadersBodyAndQueryAsBuilt) {
    LiveSession& s = signedIn();
    // Registered without the query. The request goes to /mobile/calls?limit=50, is matched and
    // logged by its path, and its query is checked separately.
    fake.on("POST", "/mobile/calls", Response::json(200, R"({"ok":true})"));
    QJsonObject body{{QStringLiteral("k"), QStringLiteral("v")}};
    auto result = run(Peer::call(s, QStringLiteral("/mobile/calls?limit=50"), "POST", body, true));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.value, R"({"ok":true})");
    const auto sent = fake.requestsTo("/mobile/calls");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].rawQuery, "limit=50");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].body, R"({"k":"v"})");
    EXPECT_FALSE(sent[0].hasHeader("Cookie"));

    // Unauthenticated requests never carry the token, even while one is held.
    fake.on("POST", "/mobile/auth/start", Response::json(200, "{}"));
    ASSERT_TRUE(run(Peer::call(s, QStringLiteral("/mobile/auth/start"), "POST", std::nullopt, false)).ok());
    // Hides the start() helper for the rest of this test.
    const auto start = fake.requestsTo("/mobile/auth/start");
    ASSERT_EQ(start.size(), 1);
    EXPECT_FALSE(start[0].hasHeader("Authorization"));
    // No body was given, so there is no Content-Type either. Logout, in contrast, sends "{}" and
    // does carry the header.
    EXPECT_FALSE(start[0].hasHeader("Content-Type"));
}

// The missing token is found before sending, so the caller gets the sign-in text without a round
// trip to the service.
TEST_F(LiveSessionTest, AuthenticatedRequestWithoutTokenAsksToSignIn) {
    LiveSession& s = make();
    auto result = run(Peer::call(s, QStringLiteral("/mobile/credentials"), "GET", std::nullopt, true));
    EXPECT_EQ(sessionErrorText<LiveError>(result), "Войдите в аккаунт.");
    EXPECT_EQ(fake.requestCount(), 0);
}

// One answer to a single GET and the text the caller should see. The authenticated field decides
// whether the token goes along, which matters for a 401.
struct StatusCase {
    const char* name;
    Response response;
    bool authenticated;
    const char* expected; // nullptr: success
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const StatusCase& row, std::ostream* out) {
    *out << row.name;
}

// Takes the fixture from one base and the table row from the other, so each row runs with a new
// session and a new service double.
class LiveSessionStatusTest : public LiveSessionTest, public ::testing::WithParamInterface<StatusCase> {};

// These answers concern one request and not the session, so the token must survive each of them,
// including the failures.
TEST_P(LiveSessionStatusTest, AnswerStatusMapsToTheAccountPathText) {
    const StatusCase& c = GetParam();
    LiveSession& s = signedIn();
    fake.on("GET", "/mobile/credentials", c.response);
    auto result =
        run(Peer::call(s, QStringLiteral("/mobile/credentials"), "GET", std::nullopt, c.authenticated));
    if (!c.expected) {
        EXPECT_TRUE(result.ok());
    } else {
        EXPECT_EQ(sessionErrorText<LiveError>(result), QString::fromUtf8(c.expected));
    }
    // Only the requests the test made: a redirect is never followed.
    EXPECT_EQ(fake.requestCount(), 1);
    // Holds for the 401 row too: that request carried no token, so the answer says nothing about
    // the one held.
    EXPECT_TRUE(s.hasSession());
}

// A redirect or a 404 shows the string under "error" in its JSON body. With an empty body, with
// "<html>", or with an object under "error" there is no such string, and the general server text
// is used. A 503 shows its own text even though the body has one. A 204 succeeds without a body.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionStatusTest,
    ::testing::Values(StatusCase{"NoContentIsSuccess", Response::json(204, {}), true, nullptr},
                      StatusCase{"RedirectWithErrorText",
                                 Response::redirect(302, "/mobile/elsewhere", R"({"error":"Перемещено"})"),
                                 true, "Перемещено"},
                      StatusCase{"RedirectWithoutBody",
                                 Response::redirect(302, "https://velarin.invalid/mobile/data"), true,
                                 "Ошибка сервера."},
                      StatusCase{"NotFoundWithErrorText", Response::json(404, R"({"error":"Нет такого"})"),
                                 true, "Нет такого"},
                      StatusCase{"NotFoundNotJson", Response::json(404, "<html>"), true, "Ошибка сервера."},
                      StatusCase{"NotFoundErrorNotText", Response::json(404, R"({"error":{"code":"x"}})"),
                                 true, "Ошибка сервера."},
                      StatusCase{"ServiceUnavailableIgnoresBody",
                                 Response::json(503, R"({"error":"Подробности"})"), true,
                                 "Сервер временно недоступен."},
                      StatusCase{"UnauthorizedOnUnauthenticatedRequestShowsBody",
                                 Response::json(401, R"({"error":"Неверный код"})"), false, "Неверный код"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 401 on a request that carried the current token ends the session locally: token, snapshot and
// stored item all go. No logout request follows, since the service has just refused that very
// token.
TEST_F(LiveSessionTest, UnauthorizedAnswerForCurrentTokenEndsSessionWithoutRevoke) {
    LiveSession& s = signedIn();
    QSignalSpy tokenSpy(&s, &LiveSession::tokenChanged);
    fake.on("GET", "/mobile/data", Response::json(401, R"({"error":"x"})"));
    auto result = run(s.reload());
    EXPECT_EQ(sessionErrorText<LiveError>(result), "Сессия завершилась. Войдите снова с passkey.");
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(s.snapshot().has_value());
    EXPECT_FALSE(store->token().has_value());
    // One signal for the whole end of the session, although several pieces of state are cleared.
    EXPECT_EQ(tokenSpy.count(), 1);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("legacySessionHandledV2") + kProfileSuffix));
    EXPECT_TRUE(fake.requestsTo("/mobile/logout").isEmpty());
}

// An answer belongs to the session state its request was made in. The reload starts with "old" and
// is answered after "new" has signed in: a late 200 must not put the old account back, and a late
// 401 must not end the new session.
TEST_F(LiveSessionTest, LateAnswersAfterSignOutAndNewSignInChangeNothing) {
    for (const int lateStatus : {200, 401}) {
        SCOPED_TRACE(lateStatus);
        LiveSession& s = signedIn(QStringLiteral("old"));
        auto held = fake.hold("GET", "/mobile/data");
        auto reload = start(s.refresh());
        ASSERT_TRUE(held.waitForArrival());

        ASSERT_TRUE(run(s.logout()).ok());
        // Taken after the logout. A context from before it would be stale, and the new sign-in
        // would be refused as cancelled.
        const auto ctx = Peer::context(s);
        // A different account id, so that a stale default snapshot shown by mistake would be
        // noticed below.
        fake.setSnapshot(R"({"account":{"id":"new","nickname":"Новый","short_id":"N","contact_uuid":"c"},
                            "contacts":[],"contact_requests":[],"requests":[]})");
        ASSERT_TRUE(run(Peer::acceptSession(s, R"({"token":"new"})", ctx)).ok());
        ASSERT_EQ(s.snapshot()->account.id, "new");

        held.release(lateStatus == 200 ? Response::json(200, DevelopmentService::defaultSnapshot())
                                       : Response::json(401, "{}"));
        ASSERT_TRUE(waitUntil([&] { return reload->finished; }));
        EXPECT_TRUE(reload->ok()); // refresh never fails and shows nothing for a stale answer
        EXPECT_FALSE(s.error().has_value());
        EXPECT_TRUE(s.hasSession());
        EXPECT_EQ(store->token(), "new");
        EXPECT_EQ(s.snapshot()->account.id, "new");
        // The service double outlives the session of this round, so the next round's signedIn()
        // would otherwise load the "new" account.
        fake.setSnapshot(DevelopmentService::defaultSnapshot());
    }
}

// A reload replaces the snapshot only after the whole answer has been decoded. The 204 passes the
// status check and then fails in decoding for want of a body. In the second answer one request's
// created_at has a space where ISO 8601 puts a T, and that alone fails the reload.
TEST_F(LiveSessionTest, FailedReloadKeepsThePreviousSnapshot) {
    LiveSession& s = signedIn();
    const QString accountID = s.snapshot()->account.id;
    fake.enqueue("GET", "/mobile/data", Response::json(204, {}));
    auto empty = run(s.reload());
    EXPECT_TRUE(empty.errorAs<DecodingError>());
    fake.enqueue(
        "GET", "/mobile/data",
        Response::json(200, R"({"account":{"id":"u","nickname":"n","short_id":"s","contact_uuid":"c"},
                    "contacts":[],"contact_requests":[],"requests":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                    "title":"t","body":"b","status":"pending","direction":"incoming",
                    "created_at":"2026-03-01 10:20:30Z","person":{"id":"p","nickname":"n","short_id":"s",
                    "contact_uuid":"c"}}]})"));
    auto badDate = run(s.reload());
    EXPECT_EQ(sessionErrorText<LiveError>(badDate), "Сервер вернул дату в неизвестном формате.");
    ASSERT_TRUE(s.snapshot().has_value());
    EXPECT_EQ(s.snapshot()->account.id, accountID);
}

// refresh() itself completes without failing and reports through error(). The 500 sets one text,
// the 400 replaces it, the cancelled run leaves it alone, and a successful run clears it.
TEST_F(LiveSessionTest, RefreshOverwritesAndClearsItsErrorAndIgnoresCancellation) {
    LiveSession& s = signedIn();
    fake.enqueue("GET", "/mobile/data", Response::json(500, {}));
    ASSERT_TRUE(run(s.refresh()).ok());
    EXPECT_EQ(s.error(), "Сервер временно недоступен.");
    fake.enqueue("GET", "/mobile/data", Response::json(400, R"({"error":"Плохой запрос"})"));
    ASSERT_TRUE(run(s.refresh()).ok());
    EXPECT_EQ(s.error(), "Плохой запрос");

    auto held = fake.hold("GET", "/mobile/data");
    std::stop_source stop;
    auto cancelled = start(s.refresh(stop.get_token()));
    ASSERT_TRUE(held.waitForArrival());
    // Stopped only after the request has arrived, so this cancels one in flight and not one that
    // never began.
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return cancelled->finished; }));
    // Still the text of the 400: a cancelled refresh neither sets an error nor clears the one
    // shown.
    EXPECT_EQ(s.error(), "Плохой запрос");

    ASSERT_TRUE(run(s.refresh()).ok());
    EXPECT_FALSE(s.error().has_value());
}

// Failures below HTTP keep their own type instead of being turned into a LiveError, so callers can
// tell a timeout from a refusal by the service.
TEST_F(LiveSessionTest, TransportFailuresReachTheCallerAsUrlErrors) {
    LiveSession& s = signedIn();
    fake.enqueue("GET", "/mobile/data", Response::drop());
    auto dropped = run(s.reload());
    ASSERT_TRUE(dropped.errorAs<UrlError>());
    EXPECT_FALSE(dropped.errorAs<UrlError>()->description().isEmpty());

    auto held = fake.hold("GET", "/mobile/data");
    auto slow = start(s.reload());
    ASSERT_TRUE(held.waitForArrival());
    // The limit is 60 seconds of virtual time: after 59 the reload is still pending, and one more
    // second ends it.
    clock.advance(59s);
    EXPECT_FALSE(slow->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return slow->finished; }));
    ASSERT_TRUE(slow->errorAs<UrlError>());
    EXPECT_TRUE(slow->errorAs<UrlError>()->isTimeout());
    // A timeout must be shown to the user, so it does not count as a cancellation. It does not end
    // the session either.
    EXPECT_FALSE(LiveSession::isAuthorizationCancellation(slow->error));
    EXPECT_TRUE(s.hasSession());
}

// --- restore ------------------------------------------------------------------------------------

TEST_F(LiveSessionTest, RestoreOfAProfileWithoutTokenEndsQuietly) {
    LiveSession& s = make();
    // A legacy token is on offer, but a session with a profile does not ask for it: the recovery
    // count stays at zero. The legacy cases further down use a session without a profile.
    store->setLegacyRecovery(LegacySessionRecovery::withToken(QStringLiteral("legacy")));
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_FALSE(s.isRestoring());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(s.hasLegacySession());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(store->recoverLegacyCount, 0);
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(LiveSessionTest, RestoreReadsTheStoredTokenAndLoadsTheAccountOnce) {
    LiveSession& s = make();
    store->setToken(QStringLiteral("stored"));
    QSignalSpy restoring(&s, &LiveSession::restoringChanged);
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_TRUE(s.hasSession());
    ASSERT_TRUE(s.snapshot().has_value());
    EXPECT_FALSE(s.isRestoring());
    // One signal for the whole restore, not one for each step of it.
    EXPECT_EQ(restoring.count(), 1);
    EXPECT_EQ(fake.requestsTo("/mobile/data").size(), 1);
    EXPECT_EQ(fake.requestsTo("/mobile/data")[0].header("Authorization"), "Bearer stored");

    // A second restore() does nothing: the store is not read again and the account is not loaded
    // again.
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_EQ(store->readCount, 1);
    EXPECT_EQ(fake.requestsTo("/mobile/data").size(), 1);
}

// Closing comes first and wins: the store is not even read, so a token kept there cannot bring the
// session back.
TEST_F(LiveSessionTest, RestoreAfterCloseDoesNothing) {
    LiveSession& s = make();
    store->setToken(QStringLiteral("stored"));
    s.close();
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_EQ(store->readCount, 0);
    EXPECT_FALSE(s.hasSession());
}

// The first fields set up the store and the service: what recovery yields, whether recovery or
// saving fails, and whether the account load answers 500. The rest is the state expected after
// restore().
struct SessionLegacyCase {
    const char* name;
    LegacySessionRecovery recovery;
    bool failRecover;
    bool failSave;
    bool reloadFails;
    // expectations
    bool hasSession;
    bool hasLegacySession;
    bool handledFlag;
    const char* error; // nullptr: none
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const SessionLegacyCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionLegacyTest : public LiveSessionTest,
                              public ::testing::WithParamInterface<SessionLegacyCase> {};

// Whatever happens to the recovery, restore() completes and isRestoring() ends as false; a failure
// is visible only through error(). Recovery is tried once in each row.
TEST_P(LiveSessionLegacyTest, LegacyStorageRecoversTheEarlierSessionWithoutPrompt) {
    const SessionLegacyCase& c = GetParam();
    // No profile, so the session looks for a legacy token, and its handled flag has no suffix in
    // the key.
    LiveSession& s = make(std::nullopt);
    store->setLegacyRecovery(c.recovery);
    store->failRecoverLegacy = c.failRecover;
    store->failSave = c.failSave;
    if (c.reloadFails) {
        fake.on("GET", "/mobile/data", Response::json(500, {}));
    }
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_FALSE(s.isRestoring());
    EXPECT_EQ(s.hasSession(), c.hasSession);
    EXPECT_EQ(s.hasLegacySession(), c.hasLegacySession);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("legacySessionHandledV2")), c.handledFlag);
    // A null text means error() must be unset, which is not the same as an empty string.
    EXPECT_EQ(s.error(), c.error ? std::optional(QString::fromUtf8(c.error)) : std::nullopt);
    EXPECT_EQ(store->recoverLegacyCount, 1);
}

// The handled flag is set in one row only, where the token was both saved and confirmed by a
// reload. If either step fails, the session is still usable with the recovered token, but the
// legacy session stays reported and the flag stays clear. ItemNeedsInteraction reports a legacy
// session without a token and without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionLegacyTest,
    ::testing::Values(SessionLegacyCase{"NothingToRecover", LegacySessionRecovery::none(), false, false,
                                        false, false, false, false, nullptr},
                      SessionLegacyCase{"ItemNeedsInteraction", LegacySessionRecovery::requiresPasskey(),
                                        false, false, false, false, true, false, nullptr},
                      SessionLegacyCase{"TokenConfirmedByReload", LegacySessionRecovery::withToken("legacy"),
                                        false, false, false, true, false, true, nullptr},
                      SessionLegacyCase{"TokenWhoseReloadFails", LegacySessionRecovery::withToken("legacy"),
                                        false, false, true, true, true, false, "Сервер временно недоступен."},
                      SessionLegacyCase{"TokenThatCannotBeSaved", LegacySessionRecovery::withToken("legacy"),
                                        false, true, false, true, true, false,
                                        "Не удалось сохранить сессию в Связке ключей."},
                      SessionLegacyCase{"CheckFails", LegacySessionRecovery::none(), true, false, false,
                                        false, false, false,
                                        "Не удалось безопасно проверить сессию предыдущей версии."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionTest, ConfirmedLegacyTokenMovesToTheNewItemAndIsNotAskedForAgain) {
    LiveSession& s = make(std::nullopt);
    store->setLegacyRecovery(LegacySessionRecovery::withToken(QStringLiteral("legacy")));
    ASSERT_TRUE(run(s.restore()).ok());
    // The recovered token has been written to the store's ordinary item.
    EXPECT_EQ(store->token(), "legacy");

    // The next start finds the token in the new item and never asks for the legacy one.
    session.reset();
    LiveSession& next = make(std::nullopt);
    // make() created a new store, so the token is put back by hand to play the one that was saved.
    // The defaults are the same object as before, so flags written by the first session are still
    // there.
    store->setToken(QStringLiteral("legacy"));
    store->setLegacyRecovery(LegacySessionRecovery::withToken(QStringLiteral("legacy")));
    ASSERT_TRUE(run(next.restore()).ok());
    EXPECT_EQ(store->recoverLegacyCount, 0);
    EXPECT_TRUE(next.hasSession());
}

// Like a failed load, an unreadable store does not make restore() fail. It ends signed out, with
// the reason in error().
TEST_F(LiveSessionTest, KeychainReadFailureLeavesTheTabSignedOutWithItsText) {
    LiveSession& s = make();
    store->failRead = true;
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(s.isRestoring());
    EXPECT_EQ(s.error(), "Не удалось прочитать сессию из Связки ключей.");
}

// The same 401 gives a caller of reload() a text about the ended session. During restore it is
// swallowed, and the user simply starts signed out.
TEST_F(LiveSessionTest, UnauthorizedDuringRestoreEndsTheSessionAndShowsNothing) {
    LiveSession& s = make();
    store->setToken(QStringLiteral("revoked"));
    fake.on("GET", "/mobile/data", Response::json(401, {}));
    ASSERT_TRUE(run(s.restore()).ok());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(s.isRestoring());
    EXPECT_FALSE(s.error().has_value());
}

// --- accepting a sign-in ------------------------------------------------------------------------

TEST_F(LiveSessionTest, AcceptedSessionIsStoredLoadedAndBindsTheDeviceKeyFlagOnlyWhenNamed) {
    const QString bound = QStringLiteral("secureDeviceKeyV2Bound") + kProfileSuffix;
    LiveSession& s = make();
    ASSERT_TRUE(run(s.restore()).ok());
    // The key is on the device from the start, yet hasDeviceKey() stays false until an accepted
    // session names one. An empty device_key_id counts the same as a missing one, so only the
    // third answer sets the flag.
    deviceKey->exists = true;

    ASSERT_TRUE(run(Peer::acceptSession(s, R"({"token":"t1","device_key_id":""})", Peer::context(s))).ok());
    EXPECT_FALSE(defaults.boolValue(bound));
    EXPECT_FALSE(s.hasDeviceKey());
    ASSERT_TRUE(run(Peer::acceptSession(s, R"({"token":"t2"})", Peer::context(s))).ok());
    EXPECT_FALSE(defaults.boolValue(bound));
    ASSERT_TRUE(run(Peer::acceptSession(s, R"({"token":"t3","device_key_id":"k1"})", Peer::context(s))).ok());
    EXPECT_TRUE(defaults.boolValue(bound));
    EXPECT_TRUE(s.hasDeviceKey());
    EXPECT_EQ(store->token(), "t3");
    EXPECT_TRUE(s.snapshot().has_value());
    // The account load that followed the third sign-in already used the new token.
    EXPECT_EQ(fake.requestsTo("/mobile/data").last().header("Authorization"), "Bearer t3");
}

// Both bodies are refused before anything is replaced. An empty token decodes and gets its own
// text; a body without the token key does not decode at all. The session that was held goes on as
// before.
TEST_F(LiveSessionTest, AcceptedSessionWithEmptyTokenOrBadBodyChangesNothing) {
    LiveSession& s = signedIn(QStringLiteral("kept"));
    auto empty = run(Peer::acceptSession(s, R"({"token":""})", Peer::context(s)));
    EXPECT_EQ(sessionErrorText<LiveError>(empty), "Сервер не вернул сессию.");
    auto garbled = run(Peer::acceptSession(s, R"({"tok":"x"})", Peer::context(s)));
    EXPECT_TRUE(garbled.errorAs<DecodingError>());
    EXPECT_EQ(store->token(), "kept");
    EXPECT_TRUE(s.snapshot().has_value());
}

TEST_F(LiveSessionTest, SignInAnswerArrivingAfterSignOutOrCloseStoresNothing) {
    LiveSession& s = make();
    ASSERT_TRUE(run(s.restore()).ok());
    const auto ctx = Peer::context(s);
    // There is no token to drop here, yet logging out still makes the earlier context stale.
    ASSERT_TRUE(run(s.logout()).ok());
    auto late = run(Peer::acceptSession(s, R"({"token":"late"})", ctx));
    EXPECT_TRUE(late.errorAs<CancellationError>());
    EXPECT_FALSE(store->token().has_value());

    // Taken anew after the logout, so the second refusal comes from close() alone.
    const auto ctx2 = Peer::context(s);
    s.close();
    auto afterClose = run(Peer::acceptSession(s, R"({"token":"late"})", ctx2));
    EXPECT_TRUE(afterClose.errorAs<CancellationError>());
    // Checks the record of saves and not just the present token: nothing was written and then
    // removed again.
    EXPECT_TRUE(store->savedTokens.isEmpty());
}

// The service has already issued this token, so dropping it here alone would leave it valid there.
// The revoke carries it although the session never came to hold it. A recovered legacy token that
// cannot be saved is kept in use instead.
TEST_F(LiveSessionTest, TokenThatCannotBeKeptIsRevokedBeforeTheFailureIsReported) {
    LiveSession& s = make();
    ASSERT_TRUE(run(s.restore()).ok());
    store->failSave = true;
    auto result = run(Peer::acceptSession(s, R"({"token":"fresh"})", Peer::context(s)));
    EXPECT_EQ(sessionErrorText<LiveError>(result), "Не удалось сохранить сессию в Связке ключей.");
    EXPECT_FALSE(s.hasSession());
    const auto revokes = fake.requestsTo("POST", "/mobile/logout");
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(revokes[0].header("Authorization"), "Bearer fresh");
}

// --- ending the session -------------------------------------------------------------------------

TEST_F(LiveSessionTest, LogoutClearsLocallyFirstThenRevokesOnceAndKeepsTheError) {
    LiveSession& s = make();
    ASSERT_TRUE(run(s.logout()).ok());
    // Without a token there is nothing to revoke, so nothing is sent.
    EXPECT_EQ(fake.requestCount(), 0);

    // Replaces the session made above, so s must not be used from here on.
    LiveSession& signedInSession = signedIn(QStringLiteral("bye"));
    // Leaves an error on display before the logout, which must not clear it.
    fake.enqueue("GET", "/mobile/data", Response::json(500, {}));
    ASSERT_TRUE(run(signedInSession.refresh()).ok());
    // Read this late because the counter is shared by both sessions of this test, and the first
    // logout has already run.
    const int cancelsBefore = authorizer->cancels;
    auto held = fake.hold("POST", "/mobile/logout");
    auto out = start(signedInSession.logout());
    ASSERT_TRUE(held.waitForArrival());
    // Signed out before the service has answered.
    EXPECT_FALSE(signedInSession.hasSession());
    EXPECT_FALSE(signedInSession.snapshot().has_value());
    EXPECT_FALSE(store->token().has_value());
    EXPECT_EQ(authorizer->cancels, cancelsBefore + 1); // a pending browser step ends too
    EXPECT_EQ(held.request().header("Authorization"), "Bearer bye");
    EXPECT_EQ(held.request().header("Content-Type"), "application/json");
    EXPECT_EQ(held.request().body, "{}");
    held.release(Response::json(500, "{}"));
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    // The service answered the revoke with a 500, but the local sign-out had already taken place,
    // so logout() still succeeds.
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(signedInSession.error(), "Сервер временно недоступен.");
    EXPECT_EQ(fake.requestsTo("/mobile/logout").size(), 1);
}

TEST_F(LiveSessionTest, ObserversOfTheLocalEndSeeTheWholeStepDone) {
    LiveSession& s = signedIn(QStringLiteral("seen"));
    // Both start as false, so the test also fails if the signal is never sent.
    bool snapshotGoneWhenTokenWent = false;
    bool keychainEmptyWhenTokenWent = false;
    QObject::connect(&s, &LiveSession::tokenChanged, [&] {
        snapshotGoneWhenTokenWent = !s.snapshot().has_value();
        keychainEmptyWhenTokenWent = !store->token().has_value();
    });
    ASSERT_TRUE(run(s.logout()).ok());
    EXPECT_TRUE(snapshotGoneWhenTokenWent);
    EXPECT_TRUE(keychainEmptyWhenTokenWent);
}

// An owner may give the session up in answer to its signal, while logout() is still under way. The
// revoke and the task must both reach their end without it.
TEST_F(LiveSessionTest, OwnerDroppingTheSessionWhenItEndsStillGetsTheTokenRevoked) {
    signedIn(QStringLiteral("dropped-on-signal"));
    // release() empties the fixture's pointer, so session must not be used after the signal.
    // deleteLater() puts the deletion off until the event loop runs, so the object is still there
    // while its signal is being delivered.
    QObject::connect(session.get(), &LiveSession::tokenChanged, [&] { session.release()->deleteLater(); });
    auto out = start(session->logout());
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout", 1));
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(fake.requestsTo("/mobile/logout")[0].header("Authorization"), "Bearer dropped-on-signal");
}

// The first close() takes the token, so the second has none left to revoke. The network session is
// invalidated too, but the revoke still gets through.
TEST_F(LiveSessionTest, CloseTwiceRevokesOnceAndThenCarriesNoRequest) {
    LiveSession& s = signedIn(QStringLiteral("closing"));
    s.close();
    s.close();
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout", 1));
    // Visible here because the fixture shares ownership of the HttpSession with the session.
    ASSERT_TRUE(waitUntil([&] { return networking->isInvalidated(); }));
    EXPECT_EQ(fake.requestsTo("/mobile/logout").size(), 1);
    EXPECT_FALSE(s.hasSession());

    auto after = run(s.reload());
    // Either error will do; what matters is that nothing was sent.
    EXPECT_TRUE(after.errorAs<CancellationError>() || after.errorAs<LiveError>());
    EXPECT_EQ(fake.requestsTo("/mobile/data").size(), 0);
}

// close() is not awaited and the session is destroyed right after it, so the revoke has to carry
// what it needs and not rely on the session.
TEST_F(LiveSessionTest, ClosedSessionRevokesEvenWhenItsOwnerDropsItAtOnce) {
    signedIn(QStringLiteral("dropped"));
    session->close();
    session.reset();
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout", 1));
    EXPECT_EQ(fake.requestsTo("/mobile/logout")[0].header("Authorization"), "Bearer dropped");
}

// To a refresh in flight, closing looks like a cancellation: it completes without failing and
// leaves no error to show.
TEST_F(LiveSessionTest, CloseEndsRequestsInFlightQuietly) {
    LiveSession& s = signedIn();
    auto held = fake.hold("GET", "/mobile/data");
    auto pending = start(s.refresh());
    ASSERT_TRUE(held.waitForArrival());
    s.close();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->ok());
    EXPECT_FALSE(s.error().has_value());
}

// Holds the error as an exception_ptr, the form in which isAuthorizationCancellation() takes it,
// so that unrelated error types fit in one table.
struct CancellationCase {
    const char* name;
    std::exception_ptr error;
    bool cancellation;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const CancellationCase& row, std::ostream* out) {
    *out << row.name;
}

// Needs no session or doubles, because the function under test is static.
class AuthorizationCancellationTest : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(AuthorizationCancellationTest, OnlyCancelsCount) {
    EXPECT_EQ(LiveSession::isAuthorizationCancellation(GetParam().error), GetParam().cancellation);
}

// For most of these types the code decides, not the type. UrlError counts when cancelled and not
// when timed out, WebAuthenticationError with 1 and not with 2, and LocalAuthenticationError with
// -2, -4 and -9 but not with -8. CancellationError counts as it is, and LiveError does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorizationCancellationTest,
    ::testing::Values(
        CancellationCase{"Task", std::make_exception_ptr(CancellationError()), true},
        CancellationCase{"UrlCancelled", std::make_exception_ptr(UrlError(UrlError::kCancelledCode, "x")),
                         true},
        CancellationCase{"UrlTimedOut", std::make_exception_ptr(UrlError(UrlError::kTimedOutCode, "x")),
                         false},
        CancellationCase{"WebLoginCancelled", std::make_exception_ptr(WebAuthenticationError(1, "x")), true},
        CancellationCase{"WebOther", std::make_exception_ptr(WebAuthenticationError(2, "x")), false},
        CancellationCase{"UserCancel", std::make_exception_ptr(LocalAuthenticationError(-2, "x")), true},
        CancellationCase{"AppCancel", std::make_exception_ptr(LocalAuthenticationError(-9, "x")), true},
        CancellationCase{"SystemCancel", std::make_exception_ptr(LocalAuthenticationError(-4, "x")), true},
        CancellationCase{"BiometryLockout", std::make_exception_ptr(LocalAuthenticationError(-8, "x")),
                         false},
        CancellationCase{"LiveError", std::make_exception_ptr(LiveError("x")), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
