/*
 * Tests how a browser callback finds the step waiting for it by the state in its query. A step
 * starts with expect(), which returns a registration, and ends when route() delivers its callback
 * or the registration is destroyed. The fixture records deliveries together with the state of the
 * receiver that ran, and a spy counts changes of the pending flag, so the tests can check both who
 * was called and when the flag was announced.
 */
#include "platform/BrowserCallbackRouter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QUrl callback(const QString& query) {
    return QUrl(QStringLiteral("velarinwire.ios://callback?") + query);
}

class BrowserCallbackRouterTest : public ::testing::Test {
protected:
    // The caller must keep the result: dropping it ends the step at once. The state is captured by
    // value, so delivered shows which receiver ran, independently of what the URL says.
    std::unique_ptr<BrowserCallbackRouter::Registration> expect(const QString& state) {
        return router.expect(state, [this, state](const QUrl& url) { delivered.append({state, url}); });
    }

    BrowserCallbackRouter router;
    // Declared after router because it connects to it on construction.
    QSignalSpy pendingChanged{&router, &BrowserCallbackRouter::pendingBrowserStepChanged};
    QList<QPair<QString, QUrl>> delivered;
};

TEST_F(BrowserCallbackRouterTest, EachWaitingStepGetsOnlyTheCallbackCarryingItsState) {
    auto first = expect(QStringLiteral("state-a"));
    auto second = expect(QStringLiteral("state-b"));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(router.hasPendingBrowserStep());
    // The signal tells of the flag changing, not of each step: the first expect() raises it, the
    // second leaves it true.
    EXPECT_EQ(pendingChanged.count(), 1);

    // The later step is answered first, so the order of registration can't be what decides.
    const QUrl forB = callback(QStringLiteral("code=c-b&state=state-b"));
    EXPECT_TRUE(router.route(forB));
    EXPECT_EQ(delivered, (QList<QPair<QString, QUrl>>{{QStringLiteral("state-b"), forB}}));
    EXPECT_TRUE(router.hasPendingBrowserStep());
    EXPECT_EQ(pendingChanged.count(), 1);

    // Delivered once: the same callback again reaches nobody.
    EXPECT_FALSE(router.route(forB));

    // Here state comes before code, the other way round from forB; its place in the query must not
    // matter.
    const QUrl forA = callback(QStringLiteral("state=state-a&code=c-a"));
    EXPECT_TRUE(router.route(forA));
    EXPECT_EQ(delivered.size(), 2);
    EXPECT_EQ(delivered.last(), qMakePair(QStringLiteral("state-a"), forA));
    EXPECT_FALSE(router.hasPendingBrowserStep());
    EXPECT_EQ(pendingChanged.count(), 2);
}

struct DroppedCase {
    const char* name;
    const char* query;
};

void PrintTo(const DroppedCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base beside the fixture's.
class BrowserCallbackRouterDropTest : public BrowserCallbackRouterTest,
                                      public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(BrowserCallbackRouterDropTest, CallbackIsDroppedAndEveryStepKeepsWaiting) {
    auto first = expect(QStringLiteral("state-a"));
    auto second = expect(QStringLiteral("state-b"));

    EXPECT_FALSE(router.route(callback(QString::fromUtf8(GetParam().query))));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(router.hasPendingBrowserStep());

    // Both steps still get their own callbacks afterwards.
    EXPECT_TRUE(router.route(callback(QStringLiteral("state=state-a"))));
    // Both deliveries succeed only if the dropped callback used up neither step.
    EXPECT_TRUE(router.route(callback(QStringLiteral("state=state-b"))));
}

// The state must match exactly and occur once. Even two equal values are dropped, and "state-", a
// prefix of both waiting states, reaches neither.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, BrowserCallbackRouterDropTest,
    ::testing::Values(DroppedCase{"UnknownState", "state=state-c&code=c"}, DroppedCase{"NoState", "code=c"},
                      DroppedCase{"EmptyState", "state=&code=c"},
                      DroppedCase{"StateDiffersInCase", "state=STATE-A&code=c"},
                      DroppedCase{"StatePrefix", "state=state-&code=c"},
                      DroppedCase{"TwoEqualStates", "state=state-a&state=state-a&code=c"},
                      DroppedCase{"TwoWaitingStates", "state=state-a&state=state-b&code=c"},
                      DroppedCase{"StateUnderAnotherName", "State=state-a&code=c"}),
    [](const ::testing::TestParamInfo<DroppedCase>& info) { return std::string(info.param.name); });

TEST_F(BrowserCallbackRouterTest, EndedRegistrationNoLongerReceives) {
    auto registration = expect(QStringLiteral("state-a"));
    registration.reset();

    EXPECT_FALSE(router.hasPendingBrowserStep());
    // One change when the step began and one when its registration ended without a delivery.
    EXPECT_EQ(pendingChanged.count(), 2);
    EXPECT_FALSE(router.route(callback(QStringLiteral("state=state-a"))));
    EXPECT_TRUE(delivered.isEmpty());
}

TEST_F(BrowserCallbackRouterTest, StateMustNameExactlyOneStep) {
    auto first = expect(QStringLiteral("state-a"));
    EXPECT_EQ(expect(QStringLiteral("state-a")), nullptr);
    // An empty state is refused like a duplicate, with a null registration, so no step can wait
    // for a callback that names none.
    EXPECT_EQ(expect(QString()), nullptr);

    // The refused duplicate did not replace the first receiver.
    EXPECT_TRUE(router.route(callback(QStringLiteral("state=state-a"))));
    EXPECT_EQ(delivered.size(), 1);
}

TEST_F(BrowserCallbackRouterTest, ReceiverMayStartTheNextStepAtOnce) {
    std::unique_ptr<BrowserCallbackRouter::Registration> next;
    // The receiver calls expect() while route() is still running, so the router has to cope with
    // its set of steps changing during a delivery.
    auto first = router.expect(QStringLiteral("state-a"),
                               [&](const QUrl&) { next = expect(QStringLiteral("state-b")); });

    EXPECT_TRUE(router.route(callback(QStringLiteral("state=state-a"))));
    // This step was already delivered; ending its registration now must not take the newer one
    // with it.
    first.reset();

    EXPECT_TRUE(router.hasPendingBrowserStep());
    // Still 1: the flag is not announced as false and then true again between the two steps.
    EXPECT_EQ(pendingChanged.count(), 1);
    EXPECT_TRUE(router.route(callback(QStringLiteral("state=state-b"))));
}

TEST(BrowserCallbackRouterLifetimeTest, RegistrationMayOutliveTheRouter) {
    auto router = std::make_unique<BrowserCallbackRouter>();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> receiverState = held;
    // The pointer is moved into the receiver, leaving it the sole owner, so the weak pointer
    // expires exactly when the receiver is destroyed.
    auto registration = router->expect(QStringLiteral("state-a"), [held = std::move(held)](const QUrl&) {});
    ASSERT_NE(registration, nullptr);
    router.reset();
    // The router let go of the step's receiver with itself.
    EXPECT_TRUE(receiverState.expired());

    // A router made next (often where the old one was, with the same first id) is not touched when
    // the stale registration ends.
    auto next = std::make_unique<BrowserCallbackRouter>();
    QSignalSpy nextChanged(next.get(), &BrowserCallbackRouter::pendingBrowserStepChanged);
    bool delivered = false;
    auto waiting = next->expect(QStringLiteral("state-a"), [&delivered](const QUrl&) { delivered = true; });
    registration.reset();
    EXPECT_TRUE(next->hasPendingBrowserStep());
    // The one change comes from the new step starting; a second would mean the stale registration
    // had ended it.
    EXPECT_EQ(nextChanged.count(), 1);
    EXPECT_TRUE(next->route(callback(QStringLiteral("state=state-a"))));
    EXPECT_TRUE(delivered);
}

} // namespace
