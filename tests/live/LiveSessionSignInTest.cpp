/*
 * Exercises both ways of signing in to a LiveSession, through a browser page and with a device
 * key, against a fake account service, browser and owner check. The browser way posts a start
 * request, opens the address it gets back, waits for a callback with the same state and exchanges
 * its code for a token; the device way fetches a challenge, asks for the owner check, then signs
 * and finishes. A sign-in that fails still ends ok and leaves its reason in s.error(), so tests
 * look there and at the token store and key file. Tests that interfere midway first wait for the
 * opened page or for a held request to arrive.
 */
#include "AccountSessionFixture.h"

#include "core/PlatformWording.h"
#include "live/PKCEChallenge.h"
#include "net/HttpFlight.h"

#include <QSignalSpy>
#include <QSysInfo>

#include <ostream>

using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

class LiveSessionSignInTest : public AccountSessionFixture {};

// Sorted so that whole lists can be compared: a key too many in the body fails a test just as a
// missing one does.
QStringList keysOf(const QJsonObject& object) {
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The start body when no device key is offered. Both lists must stay in alphabetical order,
// because keysOf sorts what it is compared with.
const QStringList kPlainStartKeys = {QStringLiteral("code_challenge"), QStringLiteral("mode"),
                                     QStringLiteral("state")};
// The plain keys plus the three device ones, which are sent together or not at all.
const QStringList kDeviceStartKeys = {QStringLiteral("code_challenge"), QStringLiteral("device_info"),
                                      QStringLiteral("device_label"),   QStringLiteral("device_public_key"),
                                      QStringLiteral("mode"),           QStringLiteral("state")};

// Builds the answer through QJsonDocument, so an address with characters special to JSON is still
// quoted correctly.
QByteArray startAnswer(const QString& url) {
    return QJsonDocument(QJsonObject{{QStringLiteral("authorization_url"), url}})
        .toJson(QJsonDocument::Compact);
}

// Joins plain text and does not go through QUrl, so dot segments and escapes such as %2E%2E reach
// the session exactly as a row spells them.
QString serviceURL(const QString& rest) {
    return LiveSession::origin().toString() + rest;
}

TEST_F(LiveSessionSignInTest, BrowserSignInBindsThisMachinesKeyAndStoresTheToken) {
    LiveSession& s = make();
    // Has to come before authenticate(): without a confirmation the sign-in stays at the browser
    // step and run() would not see it end.
    autoConfirm(anna.id);
    QSignalSpy busy(&s, &LiveSession::busyChanged);
    ASSERT_TRUE(run(s.authenticate(false, QStringLiteral("  Рабочий ноутбук\n"))).ok());

    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.isBusy());
    // One change when the sign-in starts and one when it ends. A flag raised twice, or left set,
    // would give another count.
    EXPECT_EQ(busy.count(), 2);
    ASSERT_TRUE(store->token().has_value());
    EXPECT_EQ(accounts.accountOfToken(*store->token()), anna.id);
    ASSERT_TRUE(s.snapshot().has_value());
    EXPECT_EQ(s.snapshot()->account.id, anna.id);
    EXPECT_TRUE(s.hasDeviceKey());

    const QJsonObject body = sentBody("/mobile/auth/start");
    EXPECT_EQ(keysOf(body), kDeviceStartKeys);
    EXPECT_EQ(body[QStringLiteral("mode")], QStringLiteral("login"));
    // The label was given with spaces around it and a line break at the end; they are trimmed
    // before it is sent, and the service lists the key under the trimmed text.
    EXPECT_EQ(body[QStringLiteral("device_label")], QStringLiteral("Рабочий ноутбук"));
    EXPECT_EQ(body[QStringLiteral("device_info")],
              QStringLiteral("Velarin Linux ") + QSysInfo::prettyProductName());
    EXPECT_EQ(body[QStringLiteral("device_public_key")], key->publicKeyBase64URL());
    // There is no token yet at the start or at the exchange, so neither request may claim one.
    EXPECT_FALSE(fake.requestsTo("/mobile/auth/start")[0].hasHeader("Authorization"));
    EXPECT_FALSE(fake.requestsTo("/mobile/auth/exchange")[0].hasHeader("Authorization"));

    // A private browser session for a profile tab, waiting for this start's state.
    ASSERT_EQ(authorizer->opened.size(), 1);
    EXPECT_TRUE(authorizer->ephemeral[0]);
    EXPECT_EQ(authorizer->states[0], body[QStringLiteral("state")].toString());

    const auto keys = accounts.deviceKeys(anna.id);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].label, QStringLiteral("Рабочий ноутбук"));
}

TEST_F(LiveSessionSignInTest, RegistrationSignsIntoTheNewAccount) {
    LiveSession& s = make();
    autoConfirm(QString()); // the page makes a new account
    ASSERT_TRUE(run(s.authenticate(true, QStringLiteral("Дом"))).ok());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(sentBody("/mobile/auth/start")[QStringLiteral("mode")], QStringLiteral("register"));
    ASSERT_TRUE(s.snapshot().has_value());
    EXPECT_NE(s.snapshot()->account.id, anna.id);
    // Ties the two results together: the stored token and the loaded account data must belong to
    // the same new account.
    EXPECT_EQ(accounts.accountOfToken(*store->token()), s.snapshot()->account.id);
    EXPECT_TRUE(s.hasDeviceKey());
}

// Passing no value to make() gives the legacy tab. Its page opens in the ordinary browser session,
// while the tab made by make() in the first test asks for an ephemeral one.
TEST_F(LiveSessionSignInTest, OnlyTheLegacyTabSharesTheBrowsersCookies) {
    LiveSession& s = make(std::nullopt);
    autoConfirm(anna.id);
    ASSERT_TRUE(run(s.authenticate()).ok());
    ASSERT_TRUE(s.hasSession());
    ASSERT_EQ(authorizer->ephemeral.size(), 1);
    EXPECT_FALSE(authorizer->ephemeral[0]);
}

TEST_F(LiveSessionSignInTest, LabelOfSpacesBecomesTheHostNameAndALongOneIsCut) {
    // Repeats the fallback expected of the session, so the test also holds on a machine without a
    // host name.
    const QString host =
        QSysInfo::machineHostName().isEmpty() ? QStringLiteral("Компьютер") : QSysInfo::machineHostName();
    // 100 user-perceived characters, each two code units long.
    QString longLabel;
    for (int i = 0; i < 100; ++i) {
        // The letter e followed by a combining accent: one character on screen, two UTF-16 units
        // in the string.
        longLabel += QStringLiteral("e\u0301");
    }
    // The long label is 200 code units, and 160 of them are sent. That makes 80 whole characters,
    // so the cut does not part an accent from its letter.
    const std::pair<QString, QString> cases[] = {{QStringLiteral(" \n\t "), host},
                                                 {longLabel, longLabel.left(160)}};
    for (const auto& [label, sent] : cases) {
        LiveSession& s = make();
        autoConfirm(anna.id);
        // Drops the requests of the round before, so that sentBody cannot read the first round's
        // start request in the second round.
        fake.clearRequests();
        ASSERT_TRUE(run(s.authenticate(false, label)).ok());
        EXPECT_EQ(sentBody("/mobile/auth/start")[QStringLiteral("device_label")].toString(), sent);
    }
}

TEST_F(LiveSessionSignInTest, SignInWithoutALabelBindsUnderTheHostName) {
    // Takes the expected label from PlatformWording::deviceName, so the test follows its wording
    // whatever the host name of the machine is.
    const QString host = PlatformWording::deviceName(QSysInfo::machineHostName());
    LiveSession& s = make();
    autoConfirm(anna.id);
    ASSERT_TRUE(run(s.authenticate()).ok());
    EXPECT_EQ(sentBody("/mobile/auth/start")[QStringLiteral("device_label")].toString(), host);
}

struct StartBodyCase {
    const char* name;
    // Whether the machine can ask its owner to confirm. Without that a sign-in makes no new key.
    bool ownerCheck;
    // Whether a key file is already there when the sign-in begins.
    bool oldKeyFile;
    bool deviceKeys; // the start body names the key
};

void PrintTo(const StartBodyCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionStartBodyTest : public LiveSessionSignInTest,
                                 public ::testing::WithParamInterface<StartBodyCase> {};

// One expectation drives four checks, because they must agree: the keys of the start body, the
// session's own view, the key file and the service's list of device keys.
TEST_P(LiveSessionStartBodyTest, StartNamesTheKeyWheneverAKeyFileExists) {
    const StartBodyCase& c = GetParam();
    LiveSession& s = make();
    if (c.oldKeyFile) {
        ASSERT_TRUE(key->createIfNeeded());
    }
    presence->available = c.ownerCheck;
    autoConfirm(anna.id);
    ASSERT_TRUE(run(s.authenticate()).ok());
    ASSERT_TRUE(s.hasSession());
    EXPECT_EQ(keysOf(sentBody("/mobile/auth/start")), c.deviceKeys ? kDeviceStartKeys : kPlainStartKeys);
    EXPECT_EQ(s.hasDeviceKey(), c.deviceKeys);
    EXPECT_EQ(keyFileExists(), c.deviceKeys);
    EXPECT_EQ(accounts.deviceKeys(anna.id).size(), c.deviceKeys ? 1 : 0);
}

// The key is left out only when there is neither an owner check nor a key file. An old file is
// offered even though the owner check is unavailable, and with the check available the sign-in
// makes the file itself.
INSTANTIATE_TEST_SUITE_P(Cases, LiveSessionStartBodyTest,
                         ::testing::Values(StartBodyCase{"NoOwnerCheckNoKeyFile", false, false, false},
                                           StartBodyCase{"NoOwnerCheckButAnOldKeyFile", false, true, true},
                                           StartBodyCase{"OwnerCheckMakesTheKey", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The service answers the sign-in but does not bind the key it was sent. hasDeviceKey() and the
// stored flag must both stay false, since they follow the service's answer and not the existence
// of a key file.
TEST_F(LiveSessionSignInTest, ServiceThatDoesNotBindLeavesTheMachineUnboundWithItsKey) {
    LiveSession& s = make();
    accounts.bindDeviceKeys = false;
    autoConfirm(anna.id);
    ASSERT_TRUE(run(s.authenticate()).ok());
    EXPECT_TRUE(s.hasSession());
    EXPECT_FALSE(s.hasDeviceKey());
    EXPECT_FALSE(boundFlag());
    // Kept: the next browser sign-in offers it again.
    EXPECT_TRUE(keyFileExists());
}

// StartFails breaks off before a page opens; the other three happen while the page is waiting for
// its callback.
enum class BrowserOutcome { SheetClosed, CallbackOfAnotherState, UnknownCode, StartFails };

struct FailedBrowserCase {
    const char* name;
    BrowserOutcome outcome;
    const char* error; // nullptr: nothing shown
};

void PrintTo(const FailedBrowserCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionFailedBrowserTest : public LiveSessionSignInTest,
                                     public ::testing::WithParamInterface<FailedBrowserCase> {};

// A key made for this attempt must not outlive it. Each row ends with no session, no token and no
// key file, whichever step failed.
TEST_P(LiveSessionFailedBrowserTest, FailedSignInRemovesTheKeyItMade) {
    const FailedBrowserCase& c = GetParam();
    LiveSession& s = make();
    if (c.outcome == BrowserOutcome::StartFails) {
        // Must be queued before the sign-in starts, because the start request is the first thing
        // it sends.
        fake.enqueue("POST", "/mobile/auth/start", Response::json(503, {}));
    }
    auto signIn = start(s.authenticate());
    if (c.outcome != BrowserOutcome::StartFails) {
        ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
        // The file is already there while the page is open, so its absence at the end means that
        // it was removed and not that it was never made.
        EXPECT_TRUE(keyFileExists());
        const QString state = authorizer->states.value(0);
        switch (c.outcome) {
        case BrowserOutcome::SheetClosed:
            FakeWebAuthorizer::fail(*authorizer,
                                    std::make_exception_ptr(WebAuthenticationError(
                                        WebAuthenticationError::kCanceledLogin, QStringLiteral("x"))));
            break;
        case BrowserOutcome::CallbackOfAnotherState:
            FakeWebAuthorizer::answer(*authorizer,
                                      QUrl(QStringLiteral("velarinwire.ios://callback?state=other&code=c")));
            break;
        case BrowserOutcome::UnknownCode:
            // The state is the right one, so the callback passes the session's own check and the
            // made-up code reaches the service, which refuses it.
            FakeWebAuthorizer::answer(
                *authorizer,
                QUrl(QStringLiteral("velarinwire.ios://callback?state=%1&code=made-up").arg(state)));
            break;
        // Not reached, since this outcome is excluded above; it is listed so that the switch names
        // each value.
        case BrowserOutcome::StartFails:
            break;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return signIn->finished; }));
    EXPECT_TRUE(signIn->ok());
    // A nullptr in the row becomes an empty optional: closing the page is a choice and not a
    // failure to report.
    EXPECT_EQ(s.error(), c.error ? std::optional(QString::fromUtf8(c.error)) : std::nullopt);
    EXPECT_FALSE(s.isBusy());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(store->token().has_value());
    EXPECT_FALSE(keyFileExists());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionFailedBrowserTest,
    ::testing::Values(FailedBrowserCase{"SheetClosed", BrowserOutcome::SheetClosed, nullptr},
                      FailedBrowserCase{"CallbackOfAnotherState", BrowserOutcome::CallbackOfAnotherState,
                                        "Не удалось проверить ответ привязки. Начните заново."},
                      FailedBrowserCase{"CodeTheServiceDoesNotKnow", BrowserOutcome::UnknownCode,
                                        "Код подтверждения недействителен."},
                      FailedBrowserCase{"StartAnsweredWithServerError", BrowserOutcome::StartFails,
                                        "Сервер временно недоступен."}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the removal above: a key that was there before the attempt has to survive it.
// Comparing the public key, and not just looking for the file, also catches a key that was deleted
// and made anew.
TEST_F(LiveSessionSignInTest, FailedSignInKeepsAKeyMadeBefore) {
    LiveSession& s = make();
    ASSERT_TRUE(key->createIfNeeded());
    const QString publicKey = key->publicKeyBase64URL();
    auto signIn = start(s.authenticate());
    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    FakeWebAuthorizer::fail(*authorizer, std::make_exception_ptr(WebAuthenticationError(
                                             WebAuthenticationError::kCanceledLogin, QStringLiteral("x"))));
    ASSERT_TRUE(waitUntil([&] { return signIn->finished; }));
    EXPECT_EQ(key->publicKeyBase64URL(), publicKey);
}

TEST_F(LiveSessionSignInTest, SignOutDuringTheBrowserStepEndsItSilentlyWithoutExchange) {
    LiveSession& s = signedIn();
    // Copied now because signing out empties the store, and the test still has to ask the service
    // afterwards whether this token is active.
    const QString token = *store->token();
    auto signIn = start(s.authenticate());
    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    ASSERT_TRUE(run(s.logout()).ok());
    EXPECT_FALSE(accounts.isTokenActive(token));
    // The page was never answered: signing out alone must bring the waiting sign-in to its end,
    // without an error and without an exchange.
    ASSERT_TRUE(waitUntil([&] { return signIn->finished; }));
    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.isBusy());
    EXPECT_FALSE(s.hasSession());
    EXPECT_TRUE(fake.requestsTo("/mobile/auth/exchange").isEmpty());
}

// The service took the one-time code and closed the connection without answering: the code must not
// go out a second time (the service would refuse it as spent and the failure would read as a bad
// code). The sign-in fails as a lost connection and stores nothing.
TEST_F(LiveSessionSignInTest, ExchangeWhoseAnswerIsLostGoesOutOnceAndFailsAsALostConnection) {
    LiveSession& s = make();
    autoConfirm(anna.id);
    fake.enqueue("POST", "/mobile/auth/exchange", Response::drop());
    ASSERT_TRUE(run(s.authenticate()).ok());

    EXPECT_EQ(fake.requestsTo("/mobile/auth/exchange").size(), 1);
    EXPECT_EQ(fake.droppedResends(), 0);
    ASSERT_TRUE(s.error().has_value());
    // Compared with the shared error and not with a literal, so the test follows its wording.
    EXPECT_EQ(*s.error(), net::connectionLostError().description());
    EXPECT_FALSE(store->token().has_value());
    EXPECT_FALSE(s.hasSession());
}

// While the first sign-in waits at its page, another browser sign-in and a device sign-in both
// return at once and do nothing: no request goes out and no second page opens.
TEST_F(LiveSessionSignInTest, BusySessionIgnoresAnotherSignIn) {
    LiveSession& s = make();
    auto first = start(s.authenticate());
    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    // Counted after the page has opened, so the first sign-in's own start request is already
    // included.
    const int requests = fake.requestCount();
    ASSERT_TRUE(run(s.authenticate(true)).ok());
    ASSERT_TRUE(run(s.deviceAuthenticate()).ok());
    EXPECT_EQ(fake.requestCount(), requests);
    EXPECT_TRUE(s.isBusy());
    EXPECT_EQ(authorizer->opened.size(), 1);
    // Confirming the first page only now shows that the ignored calls did not disturb the sign-in
    // under way.
    FakeWebAuthorizer::answer(*authorizer, accounts.confirmInBrowser(authorizer->opened[0], anna.id));
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(s.hasSession());
}

struct AuthorizationURLCase {
    const char* name;
    QString url;
    bool opens;
};

void PrintTo(const AuthorizationURLCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionAuthorizationURLTest : public LiveSessionSignInTest,
                                        public ::testing::WithParamInterface<AuthorizationURLCase> {};

// The start answer is replaced by one that names the row's address. A refused address has to stop
// the sign-in before the browser is asked to open anything.
TEST_P(LiveSessionAuthorizationURLTest, OnlyTheServicesOwnPagesOpen) {
    const AuthorizationURLCase& c = GetParam();
    LiveSession& s = make();
    fake.enqueue("POST", "/mobile/auth/start", Response::json(200, startAnswer(c.url)));
    auto signIn = start(s.authenticate());
    if (c.opens) {
        ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
        // The page opens under the address as the service gave it, query, fragment and dot
        // segments included; resolving the dots serves only the check.
        EXPECT_EQ(authorizer->opened.value(0), QUrl(c.url));
        // Nobody confirms the page in this test, so it is ended by a cancellation, which leaves no
        // error behind.
        FakeWebAuthorizer::fail(*authorizer, std::make_exception_ptr(CancellationError()));
    }
    ASSERT_TRUE(waitUntil([&] { return signIn->finished; }));
    if (c.opens) {
        EXPECT_FALSE(s.error().has_value());
    } else {
        EXPECT_EQ(s.error(), QStringLiteral("Сервер вернул некорректный адрес passkey."));
        EXPECT_TRUE(authorizer->opened.isEmpty());
    }
}

// An address needs https, the service's host, no port, no user part and a path below /mobile/ once
// dots are resolved. Port 443 is refused although it is the default for https, and so is an empty
// user part before the @. /mobile/a/../authorize/./b becomes /mobile/authorize/b and opens;
// /mobile/../x becomes /x and does not, also when written with %2E%2E.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionAuthorizationURLTest,
    ::testing::Values(
        AuthorizationURLCase{"ServicePage", serviceURL(QStringLiteral("/mobile/authorize/a?x=1#f")), true},
        AuthorizationURLCase{"DotSegmentsStayingInside",
                             serviceURL(QStringLiteral("/mobile/a/../authorize/./b")), true},
        AuthorizationURLCase{"AnotherHost", QStringLiteral("https://elsewhere.invalid/mobile/authorize/a"),
                             false},
        AuthorizationURLCase{"PlainHttp",
                             QStringLiteral("http://") + LiveSession::origin().host() +
                                 QStringLiteral("/mobile/authorize/a"),
                             false},
        AuthorizationURLCase{"ExplicitPort",
                             QStringLiteral("https://") + LiveSession::origin().host() +
                                 QStringLiteral(":443/mobile/authorize/a"),
                             false},
        AuthorizationURLCase{"UserInformation",
                             QStringLiteral("https://user:secret@") + LiveSession::origin().host() +
                                 QStringLiteral("/mobile/authorize/a"),
                             false},
        AuthorizationURLCase{"EmptyUserInformation",
                             QStringLiteral("https://@") + LiveSession::origin().host() +
                                 QStringLiteral("/mobile/authorize/a"),
                             false},
        AuthorizationURLCase{"OutsideMobile", serviceURL(QStringLiteral("/web/authorize/a")), false},
        AuthorizationURLCase{"MobileWithoutSlash", serviceURL(QStringLiteral("/mobile")), false},
        AuthorizationURLCase{"DotDotLeavingMobile", serviceURL(QStringLiteral("/mobile/../x")), false},
        AuthorizationURLCase{"EncodedDotDotLeavingMobile", serviceURL(QStringLiteral("/mobile/%2E%2E/x")),
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- device-key sign-in ---------------------------------------------------------------------------

TEST_F(LiveSessionSignInTest, DeviceSignInSignsTheServicesChallengeAfterTheOwnerCheck) {
    LiveSession& s = bound();
    // Signing out leaves the key and its binding in place, which is what makes the device sign-in
    // below possible.
    ASSERT_TRUE(run(s.logout()).ok());
    // The counter is compared by difference, so signatures checked during the set-up would not
    // matter.
    const int verified = accounts.verifiedSignatures();
    ASSERT_TRUE(run(s.deviceAuthenticate()).ok());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.isBusy());
    ASSERT_TRUE(store->token().has_value());
    EXPECT_EQ(accounts.accountOfToken(*store->token()), anna.id);
    EXPECT_EQ(s.snapshot()->account.id, anna.id);
    EXPECT_EQ(accounts.verifiedSignatures(), verified + 1);
    // Compares the whole list, so a second prompt during one sign-in would fail as well as a wrong
    // text.
    EXPECT_EQ(presence->reasons, QStringList{QStringLiteral("Войти в Velarin")});
    EXPECT_EQ(sentBody("/mobile/device/auth/options")[QStringLiteral("public_key")],
              key->publicKeyBase64URL());
    EXPECT_FALSE(fake.requestsTo("/mobile/device/auth/finish")[0].hasHeader("Authorization"));
}

// make() leaves no key file, so there is nothing to sign with. The sign-in has to find that out
// before it asks the service for a challenge, hence no request at all.
TEST_F(LiveSessionSignInTest, DeviceSignInWithoutKeyFileAsksToBindAgain) {
    LiveSession& s = make();
    ASSERT_TRUE(run(s.deviceAuthenticate()).ok());
    EXPECT_EQ(s.error(), PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing));
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_FALSE(s.isBusy());
}

struct ChallengeCase {
    const char* name;
    QString challenge;
};

void PrintTo(const ChallengeCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionChallengeTest : public LiveSessionSignInTest,
                                 public ::testing::WithParamInterface<ChallengeCase> {};

// The owner must not be asked to confirm a signature that cannot be made, so the challenge is
// checked first: no prompt appears and no finish request is sent.
TEST_P(LiveSessionChallengeTest, MalformedChallengeFailsBeforeAnyPrompt) {
    LiveSession& s = bound();
    ASSERT_TRUE(run(s.logout()).ok());
    // The request id is ordinary text, which leaves the challenge as the only cause of the
    // failure.
    const QJsonObject options{{QStringLiteral("request"), QStringLiteral("r-1")},
                              {QStringLiteral("challenge"), GetParam().challenge}};
    fake.enqueue("POST", "/mobile/device/auth/options",
                 Response::json(200, QJsonDocument(options).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(run(s.deviceAuthenticate()).ok());
    EXPECT_EQ(s.error(), QStringLiteral("Сервер вернул некорректный запрос подписи."));
    EXPECT_TRUE(presence->reasons.isEmpty());
    EXPECT_TRUE(fake.requestsTo("/mobile/device/auth/finish").isEmpty());
}

// The first two rows decode without trouble and fail for their length alone, one byte to either
// side of 32. The third holds a space and Cyrillic letters, so it does not decode at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionChallengeTest,
    ::testing::Values(ChallengeCase{"ThirtyOneBytes", PKCEChallenge::base64URL(QByteArray(31, 'c'))},
                      ChallengeCase{"ThirtyThreeBytes", PKCEChallenge::base64URL(QByteArray(33, 'c'))},
                      ChallengeCase{"NotBase64", QStringLiteral("не base64")}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    int code;
    // Whether s.error() is set afterwards. The sign-in itself fails in each row.
    bool shown;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionRefusalTest : public LiveSessionSignInTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

// The owner check stands between the challenge and the finish request, so a refusal of any kind in
// the table must leave the finish unsent and the session signed out.
TEST_P(LiveSessionRefusalTest, RefusedOwnerCheckIsShownUnlessItWasACancel) {
    const RefusalCase& c = GetParam();
    LiveSession& s = bound();
    ASSERT_TRUE(run(s.logout()).ok());
    presence->refuseWith(c.code);
    ASSERT_TRUE(run(s.deviceAuthenticate()).ok());
    EXPECT_EQ(s.error().has_value(), c.shown);
    EXPECT_FALSE(s.isBusy());
    EXPECT_FALSE(s.hasSession());
    EXPECT_TRUE(fake.requestsTo("/mobile/device/auth/finish").isEmpty());
}

// A cancel stays silent whether it came from the user, the application or the system. A lockout is
// not a cancel, and without a message the user could not tell why nothing happened.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionRefusalTest,
    ::testing::Values(RefusalCase{"UserCancel", LocalAuthenticationError::kUserCancel, false},
                      RefusalCase{"AppCancel", LocalAuthenticationError::kAppCancel, false},
                      RefusalCase{"SystemCancel", LocalAuthenticationError::kSystemCancel, false},
                      RefusalCase{"Lockout", LocalAuthenticationError::kBiometryLockout, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The service accepts the signature, but its token comes after the user has signed out. Storing it
// would sign them in again against their last action.
TEST_F(LiveSessionSignInTest, SignOutWhileTheFinishIsUnderwayStoresNothing) {
    LiveSession& s = bound();
    ASSERT_TRUE(run(s.logout()).ok());
    auto held = fake.hold("POST", "/mobile/device/auth/finish");
    auto signIn = start(s.deviceAuthenticate());
    ASSERT_TRUE(held.waitForArrival());
    // The session has no token at this point, yet signing out must still end the sign-in that is
    // under way.
    ASSERT_TRUE(run(s.logout()).ok());
    // A complete, successful answer, so the sign-out is the only reason left for nothing being
    // stored.
    held.release(Response::json(200, R"({"token":"late","device_key_id":"k"})"));
    ASSERT_TRUE(waitUntil([&] { return signIn->finished; }));
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(store->token().has_value());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.isBusy());
}

} // namespace
