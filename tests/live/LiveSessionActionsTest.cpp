/*
 * Checks how LiveSession carries out an account action, from the choice of path to the reload of
 * the account data. With a bound device key the action asks the owner, requests options, sends a
 * signed finish and then loads the account again; otherwise it goes through a browser page, in
 * some cases after a new sign-in. The tests hold, lose or replace single answers and move a
 * controllable clock to reach timeouts, refusals and cancellations. Most of them then count
 * requests, owner prompts and performed actions, since doing an action twice or prompting twice
 * would be an error even if the result looked right.
 */
#include "AccountSessionFixture.h"

#include <QSysInfo>

#include <ostream>

using namespace std::chrono_literals;
using testing_support::DevelopmentAccountService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

class LiveSessionActionsTest : public AccountSessionFixture {};

// Shared by the tests so that the data sent can be compared with the data the service recorded.
const QJsonObject kInvite{{QStringLiteral("hours"), 24}};

TEST_F(LiveSessionActionsTest, BoundMachineSignsTheActionAndReloadsTheAccount) {
    LiveSession& s = bound();
    // Read after bound(), so that the difference below counts only the signature made for this
    // action.
    const int verified = accounts.verifiedSignatures();
    auto result = run(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
    ASSERT_TRUE(result.value->inviteURL.has_value());
    EXPECT_EQ(result.value->inviteURL->host(), LiveSession::origin().host());
    EXPECT_EQ(accounts.verifiedSignatures(), verified + 1);
    EXPECT_EQ(presence->reasons, QStringList{QStringLiteral("Создать приглашение в Velarin")});

    ASSERT_EQ(accounts.performedActions().size(), 1);
    const DevelopmentAccountService::PerformedAction& done = accounts.performedActions()[0];
    EXPECT_EQ(done.kind, QStringLiteral("create_invite"));
    // The whole object is compared, so a field added or lost on the way to the service would fail
    // here.
    EXPECT_EQ(done.data, kInvite);
    EXPECT_TRUE(done.byDevice);
    EXPECT_EQ(done.accountID, anna.id);

    const auto finish = fake.requestsTo("/mobile/device/actions/finish");
    ASSERT_EQ(finish.size(), 1);
    // The signature does not replace the session token: the finish request must carry the stored
    // token as well.
    EXPECT_EQ(finish[0].header("Authorization"), "Bearer " + store->token()->toUtf8());
    // The account data are loaded again once the action is done.
    const auto reloads = fake.requestsTo("/mobile/data");
    ASSERT_EQ(reloads.size(), 1);
    // The index gives the order of requests across paths, so a larger one means the reload was
    // sent after the finish. Sent earlier, it could show the account as it was before the action.
    EXPECT_GT(reloads[0].index, finish[0].index);
    EXPECT_FALSE(s.isBusy());
    EXPECT_FALSE(s.error().has_value());
}

// Pairs an action kind with the text the owner sees when asked to confirm it.
struct ReasonCase {
    const char* kind;
    const char* reason;
};

void PrintTo(const ReasonCase& row, std::ostream* out) {
    *out << row.kind;
}

class LiveSessionReasonTest : public LiveSessionActionsTest,
                              public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(LiveSessionReasonTest, OwnerCheckNamesTheActionsKind) {
    // A bound session is needed because the owner is prompted only on the device path; the browser
    // path would leave the list of reasons empty.
    LiveSession& s = bound();
    ASSERT_TRUE(run(s.action(QString::fromUtf8(GetParam().kind), QJsonObject())).ok());
    EXPECT_EQ(presence->reasons, QStringList{QString::fromUtf8(GetParam().reason)});
}

// The last two rows fix the fallback: kinds are compared with case, so Create_Invite does not get
// the create_invite text, and an unknown kind is still carried out under the general wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionReasonTest,
    ::testing::Values(ReasonCase{"unlock_chats", "Открыть зашифрованные чаты"},
                      ReasonCase{"set_chat_lock", "Изменить блокировку зашифрованных чатов"},
                      ReasonCase{"decide_request", "Ответить на заявку в Velarin"},
                      ReasonCase{"cancel_request", "Отменить заявку в Velarin"},
                      ReasonCase{"create_request", "Создать заявку в Velarin"},
                      ReasonCase{"send_contact", "Отправить запрос в друзья в Velarin"},
                      ReasonCase{"decide_contact", "Ответить на запрос дружбы в Velarin"},
                      ReasonCase{"set_contact_alias", "Изменить личный псевдоним в Velarin"},
                      ReasonCase{"create_invite", "Создать приглашение в Velarin"},
                      ReasonCase{"rename_credential", "Подтвердить действие в Velarin"},
                      ReasonCase{"revoke_credential", "Подтвердить действие в Velarin"},
                      ReasonCase{"revoke_device_key", "Подтвердить действие в Velarin"},
                      ReasonCase{"Create_Invite", "Подтвердить действие в Velarin"},
                      ReasonCase{"archive_everything", "Подтвердить действие в Velarin"}),
    [](const auto& info) { return std::string(info.param.kind); });

// Three starting conditions and the path they must lead to.
struct PathCase {
    const char* name;
    // Whether the owner check is available when the action starts, not when the key was bound.
    bool ownerCheck;
    bool boundBefore;
    // Whether the service binds a device key during a sign-in that happens as part of the action.
    bool serviceBinds;
    // expectations
    bool signsInFirst;
    // True for options and finish signed by the device key, false for the browser page.
    bool devicePath;
};

void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionPathTest : public LiveSessionActionsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LiveSessionPathTest, ActionTakesTheDevicePathOnlyWithABoundKey) {
    const PathCase& c = GetParam();
    LiveSession& s = c.boundBefore ? bound() : signedIn();
    // Changed only after the session exists, so these settings affect the action and not the way
    // the fixture prepared the session.
    presence->available = c.ownerCheck;
    accounts.bindDeviceKeys = c.serviceBinds;
    // The confirming account must be Anna's: a sign-in that leads to another account cancels the
    // action, as a later test shows.
    autoConfirm(anna.id);
    auto result =
        run(s.action(QStringLiteral("decide_request"), QJsonObject{{QStringLiteral("approve"), true}}));
    ASSERT_TRUE(result.ok()) << failureText(result).toStdString();

    const auto signIns = fake.requestsTo("/mobile/auth/start");
    ASSERT_EQ(signIns.size(), c.signsInFirst ? 1 : 0);
    if (c.signsInFirst) {
        const QJsonObject body = QJsonDocument::fromJson(signIns[0].body).object();
        EXPECT_EQ(body[QStringLiteral("mode")], QStringLiteral("login"));
        // The label is the host name cut to 80 UTF-16 units, so a name of 100 Latin letters keeps
        // its first 80. An empty name is replaced by a fixed word.
        const QString host = QSysInfo::machineHostName();
        EXPECT_EQ(body[QStringLiteral("device_label")],
                  host.isEmpty() ? QStringLiteral("Компьютер") : host.left(80));
    }
    // Exactly one of the two counts is 1, so an action may not begin on one path and then be
    // repeated on the other.
    EXPECT_EQ(fake.requestsTo("/mobile/device/actions/options").size(), c.devicePath ? 1 : 0);
    EXPECT_EQ(fake.requestsTo("/mobile/actions/start").size(), c.devicePath ? 0 : 1);
    ASSERT_EQ(accounts.performedActions().size(), 1);
    EXPECT_EQ(accounts.performedActions()[0].byDevice, c.devicePath);
    // The owner is asked once on the device path, even when a sign-in came first, and not at all
    // on the browser path.
    EXPECT_EQ(presence->reasons.size(), c.devicePath ? 1 : 0);
    EXPECT_FALSE(s.isBusy());
}

// A bound key decides at once, even with the owner check unavailable. Without one, an available
// check makes the session sign in to get a key; if the service binds none, the action goes on to
// the browser after that single sign-in. Without key or check a sign-in is skipped altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionPathTest,
    ::testing::Values(PathCase{"BoundKeySignsAtOnce", true, true, true, false, true},
                      PathCase{"BoundKeyWithoutOwnerCheckNowStillSigns", false, true, true, false, true},
                      PathCase{"OwnerCheckWithoutBoundKeyBindsFirst", true, false, true, true, true},
                      PathCase{"OwnerCheckButTheServiceDoesNotBind", true, false, false, true, false},
                      PathCase{"NoOwnerCheckGoesToTheBrowser", false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionActionsTest, FinishTimedOutIsSentOnceMoreWithTheSameSignature) {
    LiveSession& s = bound();
    // Never released, so the first finish can end only by timeout. The hold takes one request, and
    // the repeat reaches the service normally.
    auto lost = fake.hold("POST", "/mobile/device/actions/finish");
    auto act = start(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(lost.waitForArrival());
    // Approaches the limit of 60 seconds from below: at 59 there is still one request, and the
    // next second triggers the repeat.
    clock.advance(59s);
    EXPECT_EQ(fake.requestsTo("/mobile/device/actions/finish").size(), 1);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return act->finished; }));
    ASSERT_TRUE(act->ok()) << failureText(*act).toStdString();
    EXPECT_TRUE(act->value->inviteURL.has_value());

    const auto finish = fake.requestsTo("/mobile/device/actions/finish");
    ASSERT_EQ(finish.size(), 2);
    // Equal bodies mean the existing signature was sent again; a new one would need another owner
    // prompt.
    EXPECT_EQ(finish[0].body, finish[1].body);
    EXPECT_EQ(presence->reasons.size(), 1); // no second prompt
    EXPECT_EQ(accounts.performedActions().size(), 1);
}

TEST_F(LiveSessionActionsTest, FinishTimedOutTwiceFailsTheAction) {
    LiveSession& s = bound();
    // Each hold catches one request, so two are needed to keep both the first finish and its
    // repeat unanswered.
    auto first = fake.hold("POST", "/mobile/device/actions/finish");
    auto second = fake.hold("POST", "/mobile/device/actions/finish");
    auto act = start(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(first.waitForArrival());
    clock.advance(60s);
    // The repeat must have arrived before the clock moves again, because its own 60 seconds begin
    // only when it is sent.
    ASSERT_TRUE(second.waitForArrival());
    clock.advance(60s);
    ASSERT_TRUE(waitUntil([&] { return act->finished; }));
    ASSERT_TRUE(act->errorAs<UrlError>());
    EXPECT_TRUE(act->errorAs<UrlError>()->isTimeout());
    // One repeat is the limit: the second timeout is reported to the caller instead of leading to
    // a third request.
    EXPECT_EQ(fake.requestsTo("/mobile/device/actions/finish").size(), 2);
    EXPECT_EQ(presence->reasons.size(), 1);
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_FALSE(s.isBusy());
}

// Here the service has already acted when the answer disappears, unlike the timeouts above, where
// the held request never got that far.
TEST_F(LiveSessionActionsTest, AnswerLostAfterTheServiceActedIsAnsweredAgainNotDoneTwice) {
    LiveSession& s = bound();
    QString firstInvite;
    accounts.setActionHandler(
        QStringLiteral("create_invite"), [&](const DevelopmentAccountService::PerformedAction&) {
            // The link would be the same on a second call, so the count of performed actions
            // below, not the link, shows that the action ran once.
            firstInvite = LiveSession::origin().toString() + QStringLiteral("/invite/only-one");
            return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("invite_url"), firstInvite}})
                                           .toJson(QJsonDocument::Compact));
        });
    // Drops only the answer: the request still reaches the handler, and the repeated finish must
    // get the earlier result back.
    accounts.loseNextAnswer("/mobile/device/actions/finish");
    auto result = run(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
    EXPECT_EQ(result.value->inviteURL, QUrl(firstInvite));
    EXPECT_EQ(accounts.performedActions().size(), 1);
    EXPECT_EQ(fake.requestsTo("/mobile/device/actions/finish").size(), 2);
    EXPECT_EQ(presence->reasons.size(), 1);
}

// A raw answer body and what must be left of it in the action's result.
struct ResultCase {
    const char* name;
    // Sent as it stands, so a row can hold something other than an object, or nothing.
    QByteArray body;
    std::optional<QString> message;
    bool invite;
};

void PrintTo(const ResultCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveSessionResultTest : public LiveSessionActionsTest,
                              public ::testing::WithParamInterface<ResultCase> {};

// By the time the body is read the action is done, so an answer the session cannot use gives an
// empty result, not a failure that would invite the user to repeat it.
TEST_P(LiveSessionResultTest, AnswerOfAnotherShapeIsAnEmptyResult) {
    const ResultCase& c = GetParam();
    LiveSession& s = bound();
    accounts.setActionHandler(
        QStringLiteral("decide_request"),
        [&](const DevelopmentAccountService::PerformedAction&) { return Response::json(200, c.body); });
    auto result = run(s.action(QStringLiteral("decide_request"), QJsonObject()));
    ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
    EXPECT_EQ(result.value->message, c.message);
    EXPECT_EQ(result.value->inviteURL.has_value(), c.invite);
}

// The row with the broken address also carries the message "x", yet expects no message: one
// unusable field empties the whole result, not just that field.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSessionResultTest,
    ::testing::Values(
        ResultCase{"EmptyObject", "{}", std::nullopt, false},
        ResultCase{"Message", R"({"message":"Готово"})", QStringLiteral("Готово"), false},
        ResultCase{"Invite", R"({"invite_url":"https://velarin.invalid/invite/a"})", std::nullopt, true},
        ResultCase{"NotAnObject", "[1]", std::nullopt, false},
        ResultCase{"InviteThatIsNoURL", R"({"message":"x","invite_url":"http://[::1"})", std::nullopt, false},
        ResultCase{"NoBody", "", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionActionsTest, SecondActionWhileOneRunsIsRefused) {
    LiveSession& s = bound();
    // Stops the first action between its signature and its answer, which keeps the session busy
    // for as long as the test needs.
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    auto first = start(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(held.waitForArrival());
    auto second = run(s.action(QStringLiteral("cancel_request"), QJsonObject()));
    EXPECT_EQ(failureText(second), QStringLiteral("Дождитесь завершения предыдущего действия."));
    // The refused call must not clear the busy state, which still belongs to the first action.
    EXPECT_TRUE(s.isBusy());
    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(first->ok());
    EXPECT_FALSE(s.isBusy());
    // The single options request is the first action's; the second was refused before it sent one.
    EXPECT_EQ(fake.requestsTo("/mobile/device/actions/options").size(), 1);

    // A closed session refuses with the same text, although no action is running any more.
    s.close();
    auto closed = run(s.action(QStringLiteral("cancel_request"), QJsonObject()));
    EXPECT_EQ(failureText(closed), QStringLiteral("Дождитесь завершения предыдущего действия."));
}

TEST_F(LiveSessionActionsTest, SignOutWhileTheBrowserPageIsOpenEndsTheActionWithoutExchange) {
    LiveSession& s = signedIn();
    // With neither a bound key nor an owner check, the action goes straight to the browser page.
    presence->available = false;
    auto act = start(s.action(QStringLiteral("send_contact"),
                              QJsonObject{{QStringLiteral("contact_uuid"), anna.contactUUID}}));
    // Signing out before the page is pending would test a different moment, so wait until the
    // action is suspended on it.
    ASSERT_TRUE(waitUntil([&] { return authorizer->pending != nullptr; }));
    ASSERT_TRUE(run(s.logout()).ok());
    ASSERT_TRUE(waitUntil([&] { return act->finished; }));
    // The caller sees a cancelled authorization, as opposed to a service failure that would need a
    // message.
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(act->error)) << failureText(*act).toStdString();
    // The exchange follows the page; none may be sent for a session that has signed out.
    EXPECT_TRUE(fake.requestsTo("/mobile/actions/exchange").isEmpty());
    EXPECT_FALSE(s.isBusy());
    EXPECT_TRUE(accounts.performedActions().isEmpty());
}

TEST_F(LiveSessionActionsTest, SignInLeadingToAnotherAccountSendsNoAction) {
    const auto bob = accounts.addAccount(QStringLiteral("Борис"));
    LiveSession& s = signedIn();
    // The action needs a sign-in first because no key is bound, and this one ends in Bob's account
    // instead of Anna's.
    autoConfirm(bob.id);
    auto act = run(s.action(QStringLiteral("create_invite"), kInvite));
    EXPECT_TRUE(act.errorAs<CancellationError>());
    // The sign-in itself stands: the session now belongs to Bob, and only the action meant for
    // Anna's account is dropped.
    EXPECT_EQ(s.snapshot()->account.id, bob.id);
    // Both paths are checked, since the action must not move to the browser after the device path
    // was ruled out.
    EXPECT_TRUE(fake.requestsTo("/mobile/device/actions/options").isEmpty());
    EXPECT_TRUE(fake.requestsTo("/mobile/actions/start").isEmpty());
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_FALSE(s.isBusy());
}

// The action is done once the service answered: a reload that fails afterwards must not lose the
// invitation link nor make the user create it again.
TEST_F(LiveSessionActionsTest, ReloadFailingAfterTheActionKeepsTheResultAndShowsTheFailure) {
    LiveSession& s = bound();
    fake.enqueue("GET", "/mobile/data", Response::json(503, {}));
    auto result = run(s.action(QStringLiteral("create_invite"), kInvite));
    ASSERT_TRUE(result.ok()) << failureText(result).toStdString();
    EXPECT_TRUE(result.value->inviteURL.has_value());
    // The failure appears in the session's error and not in the result, so the caller still gets
    // the invitation link.
    EXPECT_EQ(s.error(), QStringLiteral("Сервер временно недоступен."));
    EXPECT_FALSE(s.isBusy());
    // A 503 on the reload keeps the session, whereas a 401 at the same point ends it.
    EXPECT_TRUE(s.hasSession());
    EXPECT_EQ(accounts.performedActions().size(), 1);

    // A reload cancelled with the action's task shows nothing and reports the cancellation.
    auto held = fake.hold("GET", "/mobile/data");
    std::stop_source stop;
    auto cancelled = start(s.action(QStringLiteral("create_invite"), kInvite, stop.get_token()));
    // Once the reload has arrived the finish was already answered, so the stop below can only
    // interrupt the reload.
    ASSERT_TRUE(held.waitForArrival());
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return cancelled->finished; }));
    EXPECT_TRUE(cancelled->errorAs<CancellationError>());
    // Also shows that the 503 text from the first action is gone and that a cancellation does not
    // put a new one in its place.
    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.isBusy());
}

} // namespace
