/*
 * Runs the FreedesktopNotifications client against a fake notification server over a real D-Bus
 * session bus. The fixture first lets the fake server claim the service name, then creates the
 * client and a spy on its activated signal. Tests send requests through add(), inspect what the
 * server received, and let the server emit signals back to see which of them the client reports as
 * clicks. Since signals arrive asynchronously, a test that expects something to be ignored follows
 * it with a click that must arrive and then counts the clicks.
 */
#include "platform/FreedesktopNotifications.h"

#include "core/Errors.h"

#include "support/Coro.h"
#include "support/FakeNotificationServer.h"

#include <QSignalSpy>

#include "shell/QtTestPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using testing_support::FakeNotificationServer;
using testing_support::run;
using testing_support::waitUntil;

namespace {

using NotificationStatus = LocalNotificationCenter::AuthorizationStatus;
using Request = LocalNotificationCenter::Request;

// These tests own the notification service name, so they run only inside run-with-session-bus.sh,
// on a private bus; the desktop's own notification server is never reached.
bool onPrivateBus() {
    return qEnvironmentVariableIsSet("VELARIN_PRIVATE_SESSION_BUS");
}

// The identifier is also stored in the user info under "route", so a reported click can be traced
// back to the request that caused it.
Request request(const char* identifier, const char* title = "Заголовок", const char* body = "Текст") {
    return {QString::fromLatin1(identifier), QString::fromUtf8(title), QString::fromUtf8(body),
            QVariantMap{{QStringLiteral("route"), QString::fromLatin1(identifier)}}};
}

class FreedesktopNotificationsDBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPrivateBus()) {
            // The skip returns from SetUp with the three pointers still null. GoogleTest then
            // leaves out the test body, so nothing uses them.
            GTEST_SKIP() << "needs the private bus of run-with-session-bus.sh";
        }
        server = std::make_unique<FakeNotificationServer>();
        // The name must be owned before the client sends anything, or its calls would find no
        // server.
        ASSERT_TRUE(server->claimName());
        client = std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
        clicks = std::make_unique<QSignalSpy>(client.get(), &LocalNotificationCenter::activated);
    }

    // Runs the coroutine to its end, so the server has answered by the time this returns. A failed
    // assertion here leaves only this helper, not the calling test.
    void add(const Request& r) {
        auto outcome = run(client->add(r));
        ASSERT_TRUE(outcome.ok()) << (outcome.error ? describeError(outcome.error).toStdString() : "");
    }

    // The route of the n-th click, which identifies the notification in these tests.
    [[nodiscard]] QString clickedRoute(int n) const {
        // The signal's first argument is the user info map and its second is the activation token.
        return clicks->at(n).at(0).toMap().value(QStringLiteral("route")).toString();
    }

    // Members are destroyed in reverse order: the spy goes before the client it watches, and the
    // client before the server.
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<FreedesktopNotifications> client;
    std::unique_ptr<QSignalSpy> clicks;
};

TEST_F(FreedesktopNotificationsDBusTest, AnsweringServerAuthorizesAndNoServerDenies) {
    auto status = run(client->authorizationStatus());
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status.value, NotificationStatus::Authorized);
    EXPECT_TRUE(run(client->requestAuthorization()).ok());

    // From here on nobody answers under the service name. The status query still succeeds and
    // reports Denied as an ordinary value, while add() reports an error.
    server.reset();
    status = run(client->authorizationStatus());
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status.value, NotificationStatus::Denied);
    EXPECT_NE(run(client->add(request("a"))).error, nullptr);
}

// The third request repeats the identifier "a", so it must name the id the server gave the first
// one. "a" and "b" on their first use send 0, which in the notification protocol means a new
// notification.
TEST_F(FreedesktopNotificationsDBusTest, NotifyCarriesTheAppAndTheDefaultActionAndReplacesByIdentifier) {
    add(request("a", "Новая заявка", "Откройте Velarin"));
    add(request("b"));
    add(request("a", "Новая заявка", "ещё раз"));
    const auto& sent = server->notifications();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].appName, "Velarin");
    EXPECT_EQ(sent[0].summary, QString::fromUtf8("Новая заявка"));
    EXPECT_EQ(sent[0].body, QString::fromUtf8("Откройте Velarin"));
    // The protocol lists actions as pairs of key and label; this is the single pair "default" with
    // an empty label.
    EXPECT_EQ(sent[0].actions, (QStringList{QStringLiteral("default"), QString()}));
    EXPECT_EQ(sent[0].hints, (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("velarin")}}));
    // In the protocol, -1 leaves the time of expiry to the server.
    EXPECT_EQ(sent[0].expireTimeout, -1);
    EXPECT_EQ(sent[0].replacesID, 0u);
    EXPECT_EQ(sent[1].replacesID, 0u);
    EXPECT_EQ(sent[2].replacesID, sent[0].id);
}

// One row gives the capabilities the server announces and the body it must then receive for the
// same input text.
struct MarkupCase {
    const char* name;
    QStringList capabilities;
    const char* expectedBody;
};

// GoogleTest finds this overload by argument type and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const MarkupCase& row, std::ostream* out) {
    *out << row.name;
}

// The base fixture already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class FreedesktopNotificationsMarkupDBusTest : public FreedesktopNotificationsDBusTest,
                                               public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(FreedesktopNotificationsMarkupDBusTest, BodyStaysPlainTextOnEveryServer) {
    // The capabilities are set before the first add(), so no notification has gone out under
    // different ones.
    server->setCapabilities(GetParam().capabilities);
    add(request("a", "Тема <i>", "Борис & <Ко> > 1"));
    ASSERT_EQ(server->notifications().size(), 1);
    EXPECT_EQ(server->notifications()[0].body, QString::fromUtf8(GetParam().expectedBody));
    EXPECT_EQ(server->notifications()[0].summary, QString::fromUtf8("Тема <i>"))
        << "a summary is never markup";
}

// Only the second server announces body-markup, and only there are the special characters
// replaced: & becomes &amp;, < becomes &lt; and > becomes &gt;. Escaping for the first server
// would show those entities to the user literally.
INSTANTIATE_TEST_SUITE_P(Cases, FreedesktopNotificationsMarkupDBusTest,
                         ::testing::Values(MarkupCase{"PlainServerGetsTheTextAsItIs",
                                                      {QStringLiteral("body")},
                                                      "Борис & <Ко> > 1"},
                                           MarkupCase{"MarkupServerGetsItEscaped",
                                                      {QStringLiteral("body"), QStringLiteral("body-markup")},
                                                      "Борис &amp; &lt;Ко&gt; &gt; 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FreedesktopNotificationsDBusTest, ClickOfTheServerOnItsOwnIdReportsTheUserInfoAndToken) {
    add(request("a"));
    const uint id = server->notifications()[0].id;
    // The token travels in a signal of its own ahead of the click, so the client has to keep it
    // for that id until the action arrives.
    server->emitActivationToken(id, QStringLiteral("xdg-token"));
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks->size() == 1; }));
    EXPECT_EQ(clicks->at(0).at(0).toMap(), (QVariantMap{{QStringLiteral("route"), QStringLiteral("a")}}));
    EXPECT_EQ(clicks->at(0).at(1).toString(), "xdg-token");
}

TEST_F(FreedesktopNotificationsDBusTest, ClicksFromOthersOnOtherIdsOrOtherActionsAreIgnored) {
    add(request("a"));
    add(request("b"));
    const uint a = server->notifications()[0].id;
    const uint b = server->notifications()[1].id;
    FakeNotificationServer::emitActionInvokedAsStranger(a, QStringLiteral("default"));
    // The sum is larger than either id, so it matches neither notification.
    server->emitActionInvoked(a + b + 100, QStringLiteral("default"));
    server->emitActionInvoked(a, QStringLiteral("reply"));
    // Signals of one sender arrive in order, and the stranger's was routed first: b's click is the
    // last thing to arrive.
    server->emitActionInvoked(b, QStringLiteral("default"));
    // Waiting for at least one click, and checking the exact number afterwards, makes a wrongly
    // reported click fail the count rather than time out.
    ASSERT_TRUE(waitUntil([&] { return clicks->size() >= 1; }));
    ASSERT_EQ(clicks->size(), 1);
    EXPECT_EQ(clickedRoute(0), "b");
}

TEST_F(FreedesktopNotificationsDBusTest, ServerThatGaveUpTheNameIsNoLongerHeardAndItsIdsAreForgotten) {
    add(request("a"));
    const uint oldID = server->notifications()[0].id;
    // The old server gives up the name but stays alive on the bus, so it can still emit signals
    // below.
    server->releaseName();
    auto successor = std::make_unique<FakeNotificationServer>();
    ASSERT_TRUE(successor->claimName());
    server->emitActionInvoked(oldID, QStringLiteral("default"));

    add(request("a"));
    add(request("b"));
    ASSERT_EQ(successor->notifications().size(), 2);
    EXPECT_EQ(successor->notifications()[0].replacesID, 0u) << "the old server's id means nothing here";
    // Only this click may count. One reported for the old server's id would make the total 2 or
    // put another route first.
    successor->emitActionInvoked(successor->notifications()[1].id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks->size() >= 1; }));
    ASSERT_EQ(clicks->size(), 1);
    EXPECT_EQ(clickedRoute(0), "b");
}

TEST_F(FreedesktopNotificationsDBusTest, ClosedNotificationIsForgottenAndShownAnewNextTime) {
    add(request("a"));
    add(request("b"));
    const uint a = server->notifications()[0].id;
    // The close is sent before b's click by the same sender, so once that click has arrived the
    // client has handled the close as well.
    server->emitNotificationClosed(a, 2);
    server->emitActionInvoked(server->notifications()[1].id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks->size() == 1; })); // the close has been seen too

    server->emitActionInvoked(a, QStringLiteral("default"));
    add(request("a"));
    EXPECT_EQ(server->notifications().constLast().replacesID, 0u);
    // By now b and the new "a" should have been reported, 2 clicks in all. The click on the closed
    // id was emitted earlier, so if it had been reported the count would be 3.
    server->emitActionInvoked(server->notifications().constLast().id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks->size() >= 2; }));
    ASSERT_EQ(clicks->size(), 2) << "the closed entry's click was not reported";
    EXPECT_EQ(clickedRoute(1), "a");
}

} // namespace
