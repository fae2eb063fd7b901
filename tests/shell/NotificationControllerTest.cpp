/*
 * Exercises the controller that polls signed-in tabs and turns changes into local notifications.
 * The fixture joins it to a virtual clock, a fake HTTP service, in-memory defaults and a recording
 * notification centre, so a test moves time by hand and reads back what was posted. A polling test
 * starts a tab with a session, waits until the pass has marked its check, then advances the clock
 * to wake the loop again. What an account has already shown is kept as a baseline in the defaults,
 * and news is whatever differs from it. The later tests cover permission, incoming calls and the
 * routing of clicks.
 */
#include "shell/NotificationController.h"

#include "calls/CallNotificationBus.h"

#include "core/Utf8Text.h"
#include "shell/NotificationBaseline.h"
#include "shell/NotificationRoute.h"

#include "LiveSessionTestPeer.h"
#include "RecordingNotificationCenter.h"
#include "ShellTestSessions.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;
using testing_support::waitUntil;

namespace {

using Status = LocalNotificationCenter::AuthorizationStatus;

// Written in lower case on purpose: the polling test expects the notification identifier to carry
// this id in upper case.
const char* const kControllerR1 = "3e5a7c90-1b2d-4f6a-8c0e-000000000001";
const char* const kControllerR2 = "3e5a7c90-1b2d-4f6a-8c0e-000000000002";
const QUuid kControllerTab = QUuid::fromString(QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"));
const QUuid kOtherTab = QUuid::fromString(QStringLiteral("2b3c4d5e-6f70-4182-9a3b-4c5d6e7f8091"));
// Contains hex letters, so the call tests can tell lower case from upper case in the identifier
// and in call_id.
const QUuid kControllerCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000a"));

// Runs what is already queued, and what that queues in turn, without waiting for sockets.
void drainPostedEvents() {
    // sendPostedEvents delivers posted events only and does not poll sockets, so anything that
    // depends on a reply of the fake service needs waitUntil instead. Checks that nothing happened
    // drain first, so that work already queued has had its chance to run.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

// The collaborators are declared before the controller, so they are destroyed after it. A test
// that needs another permission status calls build again, which replaces both the controller and
// its centre.
class NotificationControllerTest : public ::testing::Test {
protected:
    void SetUp() override { build(Status::Authorized); }

    // Loops still asleep end once their cancelled waits resume.
    void TearDown() override {
        // Destroying the controller is what cancels the waits, so it comes before the drain. The
        // drain has to happen here, while the clock, the service and the sessions that the resumed
        // coroutines may use still exist.
        notifications.reset();
        drainPostedEvents();
    }

    // Makes a fresh controller whose centre reports the given status, and returns once the
    // controller has taken that status in. It can be called again in the middle of a test;
    // settings made on the earlier centre are lost, so promptAnswer and the failure switches are
    // set after it.
    void build(Status status) {
        notifications.reset();
        auto owned = std::make_unique<RecordingNotificationCenter>();
        // The plain pointer has to be taken before the move below, which leaves owned empty.
        center = owned.get();
        // Set before the controller exists, because the controller reads the status by itself once
        // it is made and the wait below is for that read.
        center->status = status;
        notifications = std::make_unique<NotificationController>(std::move(owned), clock, baselines);
        // A new spy for each controller, so the number of checks starts at zero again after every
        // build.
        checks =
            std::make_unique<QSignalSpy>(notifications.get(), &NotificationController::lastCheckedAtChanged);
        // Construction accounts for exactly one status read. The sendTest cases count on this when
        // they expect 1 plus the number of permission requests.
        ASSERT_TRUE(waitUntil([&] { return center->statusReads == 1; }));
        // The count shows only that the centre was asked; the drain lets the answer reach the
        // controller before its status is compared.
        drainPostedEvents();
        ASSERT_EQ(notifications->authorizationStatus(), status);
    }

    // Counts from the start of the test and includes the load made while a session is restored. A
    // signed-in session followed by one full pass therefore gives 2.
    [[nodiscard]] qsizetype dataRequests() const { return fake.requestsTo("GET", "/mobile/data").size(); }

    // Waits for the end of the pass that sets lastCheckedAt for the n-th time.
    bool waitForChecks(qsizetype n) {
        // The number is cumulative for the current controller, not counted from the call. Using >=
        // lets the wait end even if more checks have arrived; tests that need an exact number
        // compare checks->size() themselves.
        return waitUntil([&] { return checks->size() >= n; });
    }

    // Gives nullopt both when nothing is stored for the account and when the stored data does not
    // decode. A stored but empty baseline is a value, which is how a test tells an account already
    // looked at from one never seen.
    [[nodiscard]] std::optional<NotificationBaseline> storedBaseline(const QString& account = "u1") const {
        const auto data = baselines.data(NotificationBaseline::defaultsKey(account));
        return data ? NotificationBaseline::decode(*data) : std::nullopt;
    }

    [[nodiscard]] QStringList addedIdentifiers() const {
        QStringList ids;
        for (const auto& request : center->added) {
            ids.append(request.identifier);
        }
        return ids;
    }

    VirtualClock clock;
    DevelopmentService fake;
    InMemoryUserDefaults baselines;
    ShellTestSessions sessions{clock, fake};
    // Owned by the controller, so it is valid only while notifications holds one, and build must
    // set it anew each time.
    RecordingNotificationCenter* center = nullptr;
    std::unique_ptr<NotificationController> notifications;
    std::unique_ptr<QSignalSpy> checks;
};

// --- polling ------------------------------------------------------------------------------------

TEST_F(NotificationControllerTest, SignedInTabIsComparedBeforeAndAfterItsReloadEveryThirtySeconds) {
    // Signing in already loads the account data, which is the first of the requests counted below.
    LiveSession& session = sessions.signedIn();
    EXPECT_TRUE(baselines.values().isEmpty()) << "construction touches no defaults";
    notifications->start(kControllerTab, session);
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(dataRequests(), 2) << "the restore, then the pass's own reload";
    EXPECT_TRUE(center->added.isEmpty()) << "the first look at an account only records it";
    // The baseline is stored although the account has nothing to show. Because of that, the
    // request that appears later counts as news instead of as part of a first look.
    EXPECT_EQ(storedBaseline(), NotificationBaseline{});
    EXPECT_EQ(notifications->lastCheckedAt(), clock.wallNow());
    // The deadline is measured from the present virtual time: after the clock has moved on by 30
    // seconds, the same value is expected again below, not 60.
    EXPECT_EQ(clock.nextDeadline(), Clock::Duration(30s));

    // Another part of the program reloads meanwhile; then the pass's own reload fails.
    fake.setSnapshot(snapshotJson({{kControllerR1, "pending", "incoming"}}));
    // This reload puts the new request into the session's snapshot outside any pass of the loop.
    ASSERT_TRUE(run(session.reload()).ok());
    // With the pass's own reload failing, the notification can come only from the comparison made
    // before it. Without that first comparison, the request loaded elsewhere would go unannounced
    // here.
    fake.on("GET", "/mobile/data", Response::json(503, "{}"));
    // Stopping one second short and then adding it pins the period to exactly 30 seconds: still
    // one check at 29, the second at 30.
    clock.advance(29s);
    drainPostedEvents();
    EXPECT_EQ(checks->size(), 1);
    clock.advance(1s);
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_EQ(addedIdentifiers(),
              QStringList{QStringLiteral("request-") + QString::fromLatin1(kControllerR1).toUpper()});
    const auto& posted = center->added.constFirst();
    EXPECT_EQ(posted.title, text("Новая заявка"));
    EXPECT_EQ(posted.body, text("Откройте Velarin, чтобы посмотреть и ответить."));
    const QVariantMap userInfo{{QStringLiteral("route"), QStringLiteral("requests")},
                               {QStringLiteral("profile_id"), kControllerTab.toString(QUuid::WithoutBraces)},
                               {QStringLiteral("account_id"), QStringLiteral("u1")}};
    EXPECT_EQ(posted.userInfo, userInfo);
    // The four are the restore, the first pass's reload, the reload made by the test and the
    // failed one of the second pass.
    EXPECT_EQ(dataRequests(), 4);
    EXPECT_EQ(clock.nextDeadline(), Clock::Duration(30s)) << "a failed reload keeps the period";
}

// A session that has no snapshot to compare. Without a token it is signed out; with one it is
// signed in but its data could not be loaded. The period is the sleep expected between two looks.
struct IdleCase {
    const char* name;
    std::optional<QString> token;
    Clock::Duration period;
};

// googletest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const IdleCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationControllerIdleTest : public NotificationControllerTest,
                                       public ::testing::WithParamInterface<IdleCase> {};

TEST_P(NotificationControllerIdleTest, SessionWithoutAccountDataIsOnlyLookedAt) {
    const IdleCase& c = GetParam();
    // Makes the load fail even for the row that has a token, so that session too is left without a
    // snapshot. The assertion below guards this precondition.
    fake.on("GET", "/mobile/data", Response::json(500, "{}"));
    LiveSession& session = sessions.restored(c.token);
    ASSERT_FALSE(session.snapshot().has_value());
    // Taken after the restore, since only requests made by the loop matter here.
    const qsizetype before = dataRequests();
    notifications->start(kControllerTab, session);
    // Waits for the loop to fall asleep, because an idle look does not set lastCheckedAt and
    // waitForChecks would run into its time limit.
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
    // Several rounds show that the loop goes back to sleep for the same period each time, rather
    // than ending or changing pace after its first look.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(clock.nextDeadline(), c.period);
        clock.advance(c.period);
        ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
    }
    EXPECT_EQ(dataRequests(), before) << "no reload without account data";
    EXPECT_EQ(center->permissionRequests, 0);
    EXPECT_FALSE(notifications->lastCheckedAt().has_value());
    EXPECT_TRUE(baselines.values().isEmpty());
}

// A signed-out tab is looked at every 2 seconds, while a token whose data is absent keeps the
// ordinary 30.
INSTANTIATE_TEST_SUITE_P(Cases, NotificationControllerIdleTest,
                         ::testing::Values(IdleCase{"SignedOutEveryTwoSeconds", std::nullopt, 2s},
                                           IdleCase{"TokenWithoutDataEveryThirtySeconds",
                                                    QStringLiteral("tok-1"), 30s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationControllerTest, BusySessionIsComparedWithoutReloadAndStillMarksTheCheck) {
    LiveSession& session = sessions.signedIn();
    // A busy session must not be reloaded by the loop, yet its present snapshot is still compared
    // and the baseline stored.
    LiveSessionTestPeer::setBusy(session, true);
    notifications->start(kControllerTab, session);
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(dataRequests(), 1) << "only the restore";
    EXPECT_TRUE(storedBaseline().has_value());
    EXPECT_EQ(clock.nextDeadline(), Clock::Duration(30s));

    LiveSessionTestPeer::setBusy(session, false);
    clock.advance(30s);
    ASSERT_TRUE(waitForChecks(2));
    // The restore plus one reload: the pass reloads again as soon as it finds the session free,
    // with no catching up for the one it left out.
    EXPECT_EQ(dataRequests(), 2);
}

TEST_F(NotificationControllerTest, DeniedNotificationsStillAdvanceTheBaseline) {
    build(Status::Denied);
    // Set before signing in, so c-1 is already in the first snapshot and belongs to the first
    // baseline.
    fake.setSnapshot(snapshotJson({}, {"c-1"}));
    notifications->start(kControllerTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    // The first pass asks even when the status is Denied, but the centre then answers without
    // showing a prompt, hence one request and no prompt.
    EXPECT_EQ(center->permissionRequests, 1);
    EXPECT_EQ(center->prompts, 0);

    // Brings both a new request and a new contact request, which would be announced if permission
    // were there.
    fake.setSnapshot(snapshotJson({{kControllerR1, "pending", "incoming"}}, {"c-1", "c-2"}));
    clock.advance(30s);
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_TRUE(center->added.isEmpty());
    ASSERT_TRUE(storedBaseline().has_value());
    // c-2 has joined the baseline although nothing was posted for it, so a later pass no longer
    // sees it as new.
    EXPECT_EQ(storedBaseline()->contactRequestIDs,
              (QSet<QString>{QStringLiteral("c-1"), QStringLiteral("c-2")}));

    // Allowed later: what was seen while denied is never announced.
    center->status = Status::Authorized;
    // The controller works from the status it last read, so a change made in the centre has to be
    // read again before the next pass.
    ASSERT_TRUE(run(notifications->updateAuthorizationStatus()).ok());
    clock.advance(30s);
    ASSERT_TRUE(waitForChecks(3));
    EXPECT_TRUE(center->added.isEmpty());
    EXPECT_EQ(center->permissionRequests, 1) << "only the first pass of the run asks";
}

TEST_F(NotificationControllerTest, OnlyTheFirstPassOfTheRunAsksForPermission) {
    // An undetermined status is the one in which a request leads to a prompt, so both the requests
    // and the prompts can be counted.
    build(Status::NotDetermined);
    center->promptAnswer = Status::Authorized;
    fake.setSnapshot(snapshotJson({}, {}, "u1"));
    LiveSession& first = sessions.signedIn();
    // The second session gets another account, so the two loops write separate baselines that can
    // be checked one by one.
    fake.setSnapshot(snapshotJson({}, {}, "u2"));
    LiveSession& second = sessions.signedIn();
    notifications->start(kControllerTab, first);
    notifications->start(kOtherTab, second);
    // Both passes done: both loops asleep.
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 2; }));
    // Two tabs each made a first pass but only one request went out: the asking is remembered for
    // the whole controller, not for each tab.
    EXPECT_EQ(center->permissionRequests, 1);
    EXPECT_EQ(center->prompts, 1);
    EXPECT_TRUE(notifications->isAuthorized());
    EXPECT_TRUE(storedBaseline("u1").has_value());
    EXPECT_TRUE(storedBaseline("u2").has_value());
}

TEST_F(NotificationControllerTest, SecondStartKeepsOneLoopAndAStaleLoopNeverTouchesTheNewOne) {
    LiveSession& session = sessions.signedIn();
    notifications->start(kControllerTab, session);
    // Starting a tab that is already polled must not add a loop. Two loops would show up as a
    // third data request and a second sleeper.
    notifications->start(kControllerTab, session);
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(dataRequests(), 2) << "one loop, one reload";
    EXPECT_EQ(clock.sleepers(), 1u);

    // The old loop is stopped while its reload is on the way, and the tab is started again.
    auto held = fake.hold("GET", "/mobile/data");
    clock.advance(30s);
    // Makes sure the request is really out before the stop; otherwise the loop could be stopped in
    // its sleep, which is a different case.
    ASSERT_TRUE(held.waitForArrival());
    notifications->stop(kControllerTab);
    // The tab counts as stopped at once, although the old coroutine is still waiting for its
    // answer.
    EXPECT_FALSE(notifications->isPolling(kControllerTab));
    notifications->start(kControllerTab, session);
    // This check is the new loop's, since the old one is still held in its reload.
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_TRUE(notifications->isPolling(kControllerTab));

    // The stale reload brings news: the old loop neither announces it nor ends the new loop.
    held.release(Response::json(200, snapshotJson({{kControllerR1, "pending", "incoming"}})));
    // The session taking in the new request proves that the held reload has ended. Only then, and
    // after the drain lets the old loop resume, do the checks for nothing having happened mean
    // anything.
    ASSERT_TRUE(waitUntil([&] { return session.snapshot() && !session.snapshot()->requests.empty(); }));
    drainPostedEvents();
    EXPECT_TRUE(center->added.isEmpty());
    EXPECT_TRUE(notifications->isPolling(kControllerTab));
    // Still two: the old loop does not mark a check when it resumes.
    EXPECT_EQ(checks->size(), 2);

    // The new loop goes on and announces it at its next pass.
    fake.setSnapshot(snapshotJson({{kControllerR1, "pending", "incoming"}}));
    clock.advance(30s);
    ASSERT_TRUE(waitForChecks(3));
    // The request is announced once, by the new loop. Had the stale loop recorded it in the
    // baseline, the new loop would have found no difference and stayed silent.
    EXPECT_EQ(center->added.size(), 1);
}

TEST_F(NotificationControllerTest, StopWakesASleepingLoopWhichEndsWithoutAnotherPass) {
    notifications->start(kControllerTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    const qsizetype before = dataRequests();
    notifications->stop(kControllerTab);
    // The second stop finds no loop for the tab and must change nothing.
    notifications->stop(kControllerTab);
    drainPostedEvents();
    // The cancelled wait has left the clock without any time passing, so the loop does not linger
    // until its deadline.
    EXPECT_EQ(clock.sleepers(), 0u);
    // Two whole periods, enough for a surviving loop to wake and send another request.
    clock.advance(60s);
    drainPostedEvents();
    EXPECT_EQ(dataRequests(), before);
    EXPECT_FALSE(notifications->isPolling(kControllerTab));
}

TEST_F(NotificationControllerTest, ReleasedSessionEndsItsLoopAndFreesTheTab) {
    LiveSession& session = sessions.signedIn();
    notifications->start(kControllerTab, session);
    ASSERT_TRUE(waitForChecks(1));
    sessions.release(session);
    // The loop learns that its session is gone only when it wakes, so the clock has to reach the
    // deadline before the tab becomes free.
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return !notifications->isPolling(kControllerTab); }));

    // A later session of the tab polls again.
    notifications->start(kControllerTab, sessions.signedIn());
    // The second check in all, but the first of the new session, as the spy goes on counting
    // across sessions.
    ASSERT_TRUE(waitForChecks(2));
    // Destroys the controller while a loop is asleep, then moves past that loop's deadline. There
    // is nothing to compare afterwards: the test holds if the waking clock reaches nothing that
    // was destroyed.
    notifications.reset();
    clock.advance(30s);
    drainPostedEvents();
}

// --- permission and the test notification -------------------------------------------------------

struct SendTestCase {
    const char* name;
    Status status;
    std::optional<Status> promptAnswer;
    bool failPermissionRequest;
    int expectedPermissionRequests;
    bool expectedPosted;
};

void PrintTo(const SendTestCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationControllerSendTestTest : public NotificationControllerTest,
                                           public ::testing::WithParamInterface<SendTestCase> {};

TEST_P(NotificationControllerSendTestTest, AsksWhileNotAuthorizedAndPostsOnlyWithPermission) {
    const SendTestCase& c = GetParam();
    build(c.status);
    // Set after build, which replaces the centre and with it these settings.
    center->promptAnswer = c.promptAnswer;
    center->failPermissionRequests = c.failPermissionRequest;
    ASSERT_TRUE(run(notifications->sendTest()).ok());
    EXPECT_EQ(center->permissionRequests, c.expectedPermissionRequests);
    // The 1 is the read made at construction. An undetermined status gives 1 + 1 = 2 reads, an
    // authorized one stays at 1.
    EXPECT_EQ(center->statusReads, 1 + c.expectedPermissionRequests)
        << "the status is read after every request";
    // Fatal on a mismatch, because the code below takes the first element of the list.
    ASSERT_EQ(center->added.size(), c.expectedPosted ? 1 : 0);
    if (!c.expectedPosted) {
        return;
    }
    const auto& posted = center->added.constFirst();
    EXPECT_EQ(posted.title, text("Velarin на связи"));
    EXPECT_EQ(posted.body, text("Системные уведомления клиента работают."));
    // No profile or account id: the test notification belongs to no tab, and a click on it leads
    // to the requests route only.
    EXPECT_EQ(posted.userInfo, (QVariantMap{{QStringLiteral("route"), QStringLiteral("requests")}}));
    const QString prefix = QStringLiteral("velarin-notification-test-");
    ASSERT_TRUE(posted.identifier.startsWith(prefix));
    const QString id = posted.identifier.mid(prefix.size());
    EXPECT_EQ(id, id.toUpper());
    // Text that is not a UUID parses to a null one, so this checks the form of the part after the
    // prefix.
    EXPECT_FALSE(QUuid::fromString(id).isNull());
}

// In the Denied row the prompt would say Authorized, so posting nothing shows that no prompt was
// reached. In the failing row it would say so too, but the request fails first, the status stays
// undetermined, and sendTest still completes normally.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationControllerSendTestTest,
    ::testing::Values(
        SendTestCase{"AuthorizedPostsWithoutAsking", Status::Authorized, std::nullopt, false, 0, true},
        SendTestCase{"ProvisionalCountsAsAuthorized", Status::Provisional, std::nullopt, false, 0, true},
        SendTestCase{"DeniedAsksAgainWithoutPromptAndPostsNothing", Status::Denied, Status::Authorized, false,
                     1, false},
        SendTestCase{"UndeterminedPromptAllowed", Status::NotDetermined, Status::Authorized, false, 1, true},
        SendTestCase{"UndeterminedPromptRefused", Status::NotDetermined, Status::Denied, false, 1, false},
        SendTestCase{"FailedRequestIsIgnored", Status::NotDetermined, Status::Authorized, true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationControllerTest, TestNotificationsGetFreshIdentifiersAndFailedAdditionsAreSilent) {
    ASSERT_TRUE(run(notifications->sendTest()).ok());
    ASSERT_TRUE(run(notifications->sendTest()).ok());
    ASSERT_EQ(center->added.size(), 2);
    // Different identifiers keep a second test notification from replacing the first.
    EXPECT_NE(center->added[0].identifier, center->added[1].identifier);
    // From here the centre refuses additions; sendTest is expected to complete without passing the
    // failure on.
    center->failAdds = true;
    EXPECT_TRUE(run(notifications->sendTest()).ok());
}

// --- incoming calls -----------------------------------------------------------------------------

struct CallCase {
    const char* name;
    CallState::Media media;
    const char* title;
};

void PrintTo(const CallCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationControllerCallTest : public NotificationControllerTest,
                                       public ::testing::WithParamInterface<CallCase> {};

TEST_P(NotificationControllerCallTest, PolledTabPostsTheCallWithItsIds) {
    notifications->start(kControllerTab, sessions.signedIn());
    // A call is announced only for a tab that is being polled. Waiting for the first pass also
    // gets that pass's own work out of the way before the call.
    ASSERT_TRUE(waitForChecks(1));
    QSignalSpy attention(notifications.get(), &NotificationController::incomingCallAttentionRequested);
    // The name holds markup characters, to show that the controller puts it into the body
    // unchanged.
    const IncomingCallInvite invite{
        .callID = kControllerCall, .peerName = QStringLiteral("Борис <b>"), .media = GetParam().media};
    ASSERT_TRUE(run(notifications->notifyIncomingCall(invite, kControllerTab, QStringLiteral("u1"))).ok());
    ASSERT_EQ(center->added.size(), 1);
    // A copy, not a reference as in the other tests, because the second call below adds to the
    // list and could leave a reference dangling.
    const auto posted = center->added.constFirst();
    EXPECT_EQ(posted.title, text(GetParam().title));
    EXPECT_EQ(posted.body, text("Борис <b> звонит в Velarin."))
        << "plain text; the centre escapes it if needed";
    // Built from the call id alone and in lower case, unlike the identifiers of requests. The same
    // call therefore yields the same identifier each time.
    EXPECT_EQ(posted.identifier, QStringLiteral("call-c0ffee00-1234-4abc-9def-00000000000a"));
    const QVariantMap userInfo{
        {QStringLiteral("route"), QStringLiteral("call")},
        {QStringLiteral("profile_id"), QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")},
        {QStringLiteral("account_id"), QStringLiteral("u1")},
        {QStringLiteral("call_id"), QStringLiteral("c0ffee00-1234-4abc-9def-00000000000a")}};
    EXPECT_EQ(posted.userInfo, userInfo);
    ASSERT_EQ(attention.size(), 1);
    // The second argument of the signal is the call's id.
    EXPECT_EQ(attention[0][1].value<QUuid>(), kControllerCall);

    // The same call again replaces its entry rather than adding one.
    ASSERT_TRUE(run(notifications->notifyIncomingCall(invite, kControllerTab, QStringLiteral("u1"))).ok());
    // The recording centre lists every addition, so there are two entries; the equal identifier is
    // what makes a real centre replace the first.
    ASSERT_EQ(center->added.size(), 2);
    EXPECT_EQ(center->added[1].identifier, posted.identifier);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationControllerCallTest,
                         ::testing::Values(CallCase{"Audio", CallState::Media::Audio, "Входящий звонок"},
                                           CallCase{"Video", CallState::Media::Video,
                                                    "Входящий видеозвонок"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationControllerTest, CallForATabThatIsNotPolledPostsNothing) {
    // Permission is missing but would be granted, so the absence of any request shows that the tab
    // is checked before permission is asked for.
    build(Status::NotDetermined);
    center->promptAnswer = Status::Authorized;
    QSignalSpy attention(notifications.get(), &NotificationController::incomingCallAttentionRequested);
    const IncomingCallInvite invite{
        .callID = kControllerCall, .peerName = QStringLiteral("Борис"), .media = CallState::Media::Audio};
    ASSERT_TRUE(run(notifications->notifyIncomingCall(invite, kControllerTab, QStringLiteral("u1"))).ok());
    EXPECT_TRUE(center->added.isEmpty());
    EXPECT_EQ(center->permissionRequests, 0);
    EXPECT_EQ(attention.size(), 0);
}

TEST_F(NotificationControllerTest, CallForATabStoppedDuringThePermissionRequestPostsNothing) {
    // With Denied, the loop's first pass uses up its request without a prompt, so the one prompt
    // counted below belongs to the call.
    build(Status::Denied);
    notifications->start(kControllerTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    // Changed after the first pass, so that the call finds permission undecided and has to ask for
    // it.
    center->status = Status::NotDetermined;
    center->promptAnswer = Status::Authorized;
    const IncomingCallInvite invite{
        .callID = kControllerCall, .peerName = QStringLiteral("Борис"), .media = CallState::Media::Video};
    // Starts the coroutine without waiting for its end, unlike run, so the stop below falls
    // between the permission request and the posting.
    auto call = testing_support::start(
        notifications->notifyIncomingCall(invite, kControllerTab, QStringLiteral("u1")));
    notifications->stop(kControllerTab);
    ASSERT_TRUE(waitUntil([&] { return call->finished; }));
    EXPECT_TRUE(call->ok());
    EXPECT_EQ(center->prompts, 1) << "asked at every call while permission is missing";
    // Permission was granted, so only a second look at whether the tab is still polled can have
    // kept the call from being posted.
    EXPECT_TRUE(center->added.isEmpty());
}

// --- clicks -------------------------------------------------------------------------------------

struct ClickCase {
    const char* name;
    QVariantMap userInfo;
    bool hook;
    NotificationRoute expectedHook;          // when the hook is set
    std::optional<QString> expectedNavigate; // without the hook
    std::optional<QUuid> expectedOpenCall;   // without the hook
};

void PrintTo(const ClickCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationControllerClickTest : public NotificationControllerTest,
                                        public ::testing::WithParamInterface<ClickCase> {};

TEST_P(NotificationControllerClickTest, BringsTheAppForwardThenRoutes) {
    const ClickCase& c = GetParam();
    std::vector<NotificationRoute> hooked;
    if (c.hook) {
        // Captures hooked by reference, so clicks may arrive only while the test body runs.
        notifications->setOnNavigate([&](std::optional<QUuid> profileID, std::optional<QString> accountID,
                                         const QString& route, std::optional<QUuid> callID) {
            hooked.push_back({profileID, accountID, route, callID});
        });
    }
    QSignalSpy forward(notifications.get(), &NotificationController::activationRequested);
    QSignalSpy navigate(notifications.get(), &NotificationController::velarinNavigate);
    QSignalSpy openCall(notifications.get(), &NotificationController::velarinOpenCall);
    // The click is handled before this call returns, so the results are compared without waiting.
    center->click(c.userInfo);

    ASSERT_EQ(forward.size(), 1);
    EXPECT_EQ(forward[0][0].toString(), QStringLiteral("token-1"));
    if (c.hook) {
        ASSERT_EQ(hooked.size(), 1u);
        EXPECT_EQ(hooked[0], c.expectedHook);
        EXPECT_EQ(navigate.size() + openCall.size(), 0) << "the hook alone routes";
        return;
    }
    ASSERT_EQ(navigate.size(), c.expectedNavigate ? 1 : 0);
    if (c.expectedNavigate) {
        EXPECT_EQ(navigate[0][0].toString(), *c.expectedNavigate);
    }
    ASSERT_EQ(openCall.size(), c.expectedOpenCall ? 1 : 0);
    if (c.expectedOpenCall) {
        EXPECT_EQ(openCall[0][0].value<QUuid>(), *c.expectedOpenCall);
    }
}

// These stand above the table that uses them, since objects at namespace scope in one source file
// are initialised in the order of their definitions.
const QString kRoute = QStringLiteral("route");
const QString kProfile = QStringLiteral("profile_id");
const QString kAccount = QStringLiteral("account_id");
const QString kCallID = QStringLiteral("call_id");
const QString kCallText = QStringLiteral("c0ffee00-1234-4abc-9def-00000000000a");
const QString kRequests = QStringLiteral("requests");

// Ids are read strictly, the route leniently. An upper-case profile id still equals
// kControllerTab, while "tab-1", the number 7 and a call id in braces each become nullopt,
// although QUuid itself would parse the braces. A missing or non-string route becomes requests.
// Without a hook, a call that has no id only brings the app forward.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationControllerClickTest,
    ::testing::Values(
        ClickCase{"TestNotificationReachesHookWithoutIds",
                  {{kRoute, kRequests}},
                  true,
                  {std::nullopt, std::nullopt, kRequests, std::nullopt},
                  {},
                  {}},
        ClickCase{"CallReachesHookWithEveryId",
                  {{kRoute, QStringLiteral("call")},
                   {kProfile, QStringLiteral("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D")},
                   {kAccount, QStringLiteral("u1")},
                   {kCallID, kCallText}},
                  true,
                  {kControllerTab, QStringLiteral("u1"), QStringLiteral("call"), kControllerCall},
                  {},
                  {}},
        ClickCase{"MissingRouteAndMalformedIdsFallBack",
                  {{kProfile, QStringLiteral("tab-1")},
                   {kAccount, 7},
                   {kCallID, QStringLiteral("{") + kCallText + "}"}},
                  true,
                  {std::nullopt, std::nullopt, kRequests, std::nullopt},
                  {},
                  {}},
        ClickCase{"RouteOfAnotherTypeFallsBack",
                  {{kRoute, QStringList{QStringLiteral("people")}}},
                  true,
                  {std::nullopt, std::nullopt, kRequests, std::nullopt},
                  {},
                  {}},
        ClickCase{"WithoutHookCallOpensTheCall",
                  {{kRoute, QStringLiteral("call")}, {kCallID, kCallText}},
                  false,
                  {},
                  std::nullopt,
                  kControllerCall},
        ClickCase{"WithoutHookCallWithoutIdDoesNothingMore",
                  {{kRoute, QStringLiteral("call")}},
                  false,
                  {},
                  std::nullopt,
                  std::nullopt},
        ClickCase{"WithoutHookFriendRequestNavigatesToPeople",
                  {{kRoute, QStringLiteral("people")}},
                  false,
                  {},
                  QStringLiteral("people"),
                  std::nullopt},
        ClickCase{"WithoutHookMissingRouteNavigatesToRequests", {}, false, {}, kRequests, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationControllerTest, CallClickWithoutAHookIsPostedOnTheApplicationsCallBusToo) {
    CallNotificationBus bus;
    notifications->setCallNotificationBus(&bus);
    QSignalSpy opened(&bus, &CallNotificationBus::velarinOpenCall);
    center->click({{kRoute, QStringLiteral("call")}, {kCallID, kCallText}});
    // A click that is not about a call must not reach the bus, so the count below stays at 1.
    center->click({{kRoute, kRequests}});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].value<QUuid>(), kControllerCall);
    // The bus signal also carries a tab; the clicked userInfo has no profile_id, so it is empty.
    EXPECT_EQ(opened[0][1].value<std::optional<QUuid>>(), std::nullopt) << "no tab is known";
}

} // namespace
