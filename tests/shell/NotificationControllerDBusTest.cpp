/*
 * Drives NotificationController from polling through to delivery over D-Bus. A typical test sets a
 * snapshot, starts the controller for a tab and waits for the first check, which stores a baseline
 * without showing anything. It then changes the snapshot, advances the virtual clock by 30
 * seconds, waits for the second check and compares what the fake server received. The other tests
 * stop a pass halfway, click on a shown notification and announce an incoming call directly.
 */
#include "shell/NotificationController.h"

#include "platform/FreedesktopNotifications.h"
#include "shell/NotificationBaseline.h"

#include "ShellTestSessions.h"
#include "support/FakeNotificationServer.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::FakeNotificationServer;
using testing_support::run;
using testing_support::waitUntil;

namespace {

const char* const kDBusR1 = "6d4c2b1a-0f9e-4d8c-b7a6-000000000001";
const char* const kDBusR2 = "6d4c2b1a-0f9e-4d8c-b7a6-000000000002";
// Given to start() as the tab and expected back as the profile ID when a click is routed.
const QUuid kDBusTab = QUuid::fromString(QStringLiteral("4f3e2d1c-0b9a-4877-8655-443322110000"));

const char* const kDBusAnswerBody = "Откройте Velarin, чтобы посмотреть и ответить.";
const char* const kDBusDecisionBody = "Откройте Velarin, чтобы посмотреть решение.";

using Shown = std::pair<QString, QString>; // summary, body

Shown shown(const char* summary, const char* body) {
    return {QString::fromUtf8(summary), QString::fromUtf8(body)};
}

// The whole polling and delivery path against a notification server on a private bus: real
// sessions load account data from the fake service, time is virtual.
class NotificationControllerDBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture claims the notification service's bus name, which on an ordinary desktop
        // session would compete with the running notification daemon. After the skip the test body
        // does not run, but TearDown still does, so it has to cope with a null controller.
        if (!qEnvironmentVariableIsSet("VELARIN_PRIVATE_SESSION_BUS")) {
            GTEST_SKIP() << "needs the private bus of run-with-session-bus.sh";
        }
        // Advertises body-markup, which goes with the escaped body that the incoming call test
        // expects.
        server = std::make_unique<FakeNotificationServer>(
            QStringList{QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("body-markup")});
        // The server takes its name before the controller is created, so there is someone to
        // answer the controller's first calls.
        ASSERT_TRUE(server->claimName());
        notifications = std::make_unique<NotificationController>(
            std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus()), clock, baselines);
        // Attached before any test calls start(), so the first check cannot be missed.
        checks =
            std::make_unique<QSignalSpy>(notifications.get(), &NotificationController::lastCheckedAtChanged);
        // Authorization arrives asynchronously; a test that started earlier could run its first
        // pass before delivery is possible.
        ASSERT_TRUE(waitUntil([&] { return notifications->isAuthorized(); }));
    }

    // Loops still asleep end once their cancelled waits resume.
    void TearDown() override {
        // The controller goes first, while the clock, sessions and baselines it worked with still
        // exist. The rounds of posted events below then let resumed loops finish before those
        // members are destroyed.
        notifications.reset();
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    // Counts all checks since SetUp, not since the previous wait, so a test's second pass is
    // waited for with 2.
    bool waitForChecks(qsizetype n) {
        return waitUntil([&] { return checks->size() >= n; });
    }

    [[nodiscard]] std::vector<Shown> shownSoFar() const {
        std::vector<Shown> out;
        for (const auto& notify : server->notifications()) {
            out.emplace_back(notify.summary, notify.body);
        }
        return out;
    }

    // The key belongs to account u1, the one the sessions sign in as. The result is nullopt until
    // a baseline has been stored.
    [[nodiscard]] std::optional<QByteArray> storedBaseline() const {
        return baselines.data(NotificationBaseline::defaultsKey(QStringLiteral("u1")));
    }

    // Members are destroyed in reverse order, so sessions goes before the clock and the fake
    // service it was built from.
    VirtualClock clock;
    DevelopmentService fake;
    InMemoryUserDefaults baselines;
    ShellTestSessions sessions{clock, fake};
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<NotificationController> notifications;
    std::unique_ptr<QSignalSpy> checks;
};

struct PassCase {
    const char* name;
    // Both fields hold complete snapshots, not changes: an entry missing from the second one is
    // gone from the account.
    QByteArray before;
    QByteArray after;
    std::vector<Shown> expected;
};

void PrintTo(const PassCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationControllerDBusPassTest : public NotificationControllerDBusTest,
                                           public ::testing::WithParamInterface<PassCase> {};

TEST_P(NotificationControllerDBusPassTest, FirstPassIsSilentThenTheNextPassShowsWhatChanged) {
    const PassCase& c = GetParam();
    fake.setSnapshot(c.before);
    notifications->start(kDBusTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    // Holds even for rows whose first snapshot already has a pending incoming request, such as
    // SameIncomingRequestAgain: entries found at the first pass are recorded, not announced.
    EXPECT_TRUE(server->notifications().isEmpty());
    EXPECT_TRUE(storedBaseline().has_value());

    // The new snapshot must be in place before the clock moves, since the advance wakes the pass
    // that loads it.
    fake.setSnapshot(c.after);
    clock.advance(30s);
    // For rows that expect nothing, this signal is the proof that the second pass ran; without the
    // wait an empty list would prove nothing.
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_EQ(shownSoFar(), c.expected);
    for (const auto& notify : server->notifications()) {
        EXPECT_EQ(notify.appName, "Velarin");
    }
}

// In the last row the two requests have the same title and body, so it shows that requests come
// before the friend request but not which request came first.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationControllerDBusPassTest,
    ::testing::Values(
        PassCase{"NewIncomingRequest",
                 snapshotJson(),
                 snapshotJson({{kDBusR1, "pending", "incoming"}}),
                 {shown("Новая заявка", kDBusAnswerBody)}},
        PassCase{"SameIncomingRequestAgain",
                 snapshotJson({{kDBusR1, "pending", "incoming"}}),
                 snapshotJson({{kDBusR1, "pending", "incoming"}}),
                 {}},
        PassCase{"IncomingRequestDecidedWhenFirstSeen",
                 snapshotJson(),
                 snapshotJson({{kDBusR1, "rejected", "incoming"}}),
                 {}},
        PassCase{"OwnRequestApproved",
                 snapshotJson({{kDBusR1, "pending", "outgoing"}}),
                 snapshotJson({{kDBusR1, "approved", "outgoing"}}),
                 {shown("Заявка подтверждена", kDBusDecisionBody)}},
        PassCase{"OwnRequestRejected",
                 snapshotJson({{kDBusR1, "pending", "outgoing"}}),
                 snapshotJson({{kDBusR1, "rejected", "outgoing"}}),
                 {shown("Заявка отклонена", kDBusDecisionBody)}},
        PassCase{"OwnRequestCancelled",
                 snapshotJson({{kDBusR1, "pending", "outgoing"}}),
                 snapshotJson({{kDBusR1, "cancelled", "outgoing"}}),
                 {}},
        PassCase{"OwnRequestCreatedAndDecidedBetweenPasses",
                 snapshotJson(),
                 snapshotJson({{kDBusR1, "approved", "outgoing"}}),
                 {}},
        PassCase{"TwoRequestsThenAFriendRequest",
                 snapshotJson(),
                 snapshotJson({{kDBusR2, "pending", "incoming"}, {kDBusR1, "pending", "incoming"}}, {"c-1"}),
                 {shown("Новая заявка", kDBusAnswerBody), shown("Новая заявка", kDBusAnswerBody),
                  shown("Новый запрос в друзья", kDBusAnswerBody)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationControllerDBusTest, StopMidPassKeepsTheBaselineAndTheNextStartShowsTheSameEntriesAgain) {
    fake.setSnapshot(snapshotJson());
    LiveSession& session = sessions.signedIn();
    notifications->start(kDBusTab, session);
    ASSERT_TRUE(waitForChecks(1));
    const auto baselineBefore = storedBaseline();

    fake.setSnapshot(snapshotJson({{kDBusR1, "pending", "incoming"}, {kDBusR2, "pending", "incoming"}}));
    // Replies are withheld before the clock moves, so the pass stalls on its first notification
    // with the second still unsent.
    server->setHoldingNotify(true);
    clock.advance(30s);
    ASSERT_TRUE(server->waitForNotifications(1));
    // Stops while that call is unanswered. The reply released afterwards must neither resume the
    // pass nor save a baseline, or R2 would count as known without having been shown.
    notifications->stop(kDBusTab);
    server->setHoldingNotify(false);
    server->releaseHeld();
    EXPECT_EQ(storedBaseline(), baselineBefore);

    notifications->start(kDBusTab, session);
    // The number is 2, not 3, because the stopped pass never reported a check.
    ASSERT_TRUE(waitForChecks(2));
    const auto& sent = server->notifications();
    // One notification came from the stopped pass and two from the restarted one. R1 is sent again
    // and replaces its earlier entry by server id; R2 was never shown, so its replacesID is 0.
    ASSERT_EQ(sent.size(), 3) << "the stopped pass showed nothing after its first notification";
    EXPECT_EQ(sent[0].replacesID, 0u);
    EXPECT_EQ(sent[1].replacesID, sent[0].id) << "the same event keeps its one entry";
    EXPECT_EQ(sent[2].replacesID, 0u);
    // The completed pass now records both requests.
    EXPECT_NE(storedBaseline(), baselineBefore);
}

TEST_F(NotificationControllerDBusTest, ClickOnAFriendRequestRoutesToPeople) {
    fake.setSnapshot(snapshotJson());
    notifications->start(kDBusTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    fake.setSnapshot(snapshotJson({}, {"c-1"}));
    clock.advance(30s);
    ASSERT_TRUE(waitForChecks(2));
    ASSERT_EQ(server->notifications().size(), 1);
    const uint id = server->notifications()[0].id;

    QSignalSpy forward(notifications.get(), &NotificationController::activationRequested);
    QSignalSpy navigate(notifications.get(), &NotificationController::velarinNavigate);
    // In the desktop notification protocol, default is the action key for a click on the
    // notification itself.
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return navigate.size() == 1; }));
    EXPECT_EQ(navigate[0][0].toString(), "people");
    EXPECT_EQ(forward.size(), 1);

    // Stays empty until the hook runs, which gives the wait below something to test.
    std::optional<std::tuple<std::optional<QUuid>, std::optional<QString>, QString, std::optional<QUuid>>>
        hooked;
    // Once set, the hook takes the route in place of the velarinNavigate signal: after the second
    // click navigate is still at 1, while activationRequested has been emitted for both clicks and
    // stands at 2.
    notifications->setOnNavigate(
        [&](std::optional<QUuid> profileID, std::optional<QString> accountID, const QString& route,
            std::optional<QUuid> callID) { hooked.emplace(profileID, accountID, route, callID); });
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return hooked.has_value(); }));
    // The call ID is empty because a friend request has no call behind it.
    EXPECT_EQ(*hooked, std::make_tuple(std::optional(kDBusTab), std::optional(QStringLiteral("u1")),
                                       QStringLiteral("people"), std::optional<QUuid>()));
    EXPECT_EQ(navigate.size(), 1);
    EXPECT_EQ(forward.size(), 2);
}

TEST_F(NotificationControllerDBusTest, IncomingCallShowsThePeerNameAsPlainText) {
    fake.setSnapshot(snapshotJson());
    notifications->start(kDBusTab, sessions.signedIn());
    ASSERT_TRUE(waitForChecks(1));
    // The name contains markup characters on purpose: & must arrive as &amp; and <Ко> as
    // &lt;Ко&gt;, so the server displays the name literally. Video selects the video call title.
    const IncomingCallInvite invite{.callID = QUuid::createUuid(),
                                    .peerName = QStringLiteral("Борис & <Ко>"),
                                    .media = CallState::Media::Video};
    // Sent directly, without advancing the clock. The snapshot was empty, so this is the one
    // notification the server has.
    ASSERT_TRUE(run(notifications->notifyIncomingCall(invite, kDBusTab, QStringLiteral("u1"))).ok());
    EXPECT_EQ(shownSoFar(), (std::vector<Shown>{
                                shown("Входящий видеозвонок", "Борис &amp; &lt;Ко&gt; звонит в Velarin.")}));
}

} // namespace
