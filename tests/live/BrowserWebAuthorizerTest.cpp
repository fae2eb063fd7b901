/*
 * Drives the browser step of a passkey login from opening the page to the callback, a cancel, a
 * stop or a destroyed authorizer. Each wait ties three parties together: the launcher records the
 * page it was asked to open, the router matches an incoming callback to a wait by its state, and
 * the authorizer hands the URL to the suspended caller. The tests therefore check both sides, that
 * the caller gets the right result and that neither the authorizer nor the router still counts a
 * step as pending. Idle state is expected at once, while the caller's outcome is awaited through
 * the event loop.
 */
#include "live/BrowserWebAuthorizer.h"

#include "core/Errors.h"
#include "live/LiveSession.h"
#include "platform/BrowserCallbackRouter.h"

#include "platform/RecordingBrowserLauncher.h"
#include "support/Coro.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

const QUrl kPage(QStringLiteral("https://velarin.invalid/authorize?request=r-1"));
const QString kState = QStringLiteral("state-1");
const QUrl kCallback(QStringLiteral("velarinwire.ios://callback?state=state-1&code=code-1"));

// An error of another type gives a fixed text, so a comparison with an expected message fails
// instead of dereferencing null.
template <class T>
QString liveErrorText(const testing_support::Outcome<T>& outcome) {
    const LiveError* e = outcome.template errorAs<LiveError>();
    return e ? e->message() : QStringLiteral("<other>");
}

class BrowserWebAuthorizerTest : public ::testing::Test {
protected:
    // Returns while the wait is still open; the tests look at the launcher right afterwards, so
    // authorize() must reach the launch without a turn of the event loop. The default token has no
    // stop source and never stops.
    std::shared_ptr<testing_support::Outcome<QUrl>>
    begin(const QString& state = kState, bool ephemeral = false, std::stop_token token = {}) {
        return start(authorizer->authorize(kPage, ephemeral, state, std::move(token)));
    }

    // Lets queued resumptions run; the outcome must then stay as it was.
    static void settle() {
        bool posted = false;
        // The closure refers to a local, so the wait below must see it run before this function
        // returns.
        async::post([&] { posted = true; });
        ASSERT_TRUE(waitUntil([&] { return posted; }));
    }

    // Order matters: the authorizer is built on the launcher and the router, and reverse
    // destruction lets both outlive it. The spy needs the authorizer's pointer, so it comes last.
    RecordingBrowserLauncher launcher;
    BrowserCallbackRouter router;
    std::unique_ptr<BrowserWebAuthorizer> authorizer =
        std::make_unique<BrowserWebAuthorizer>(launcher, router);
    QSignalSpy waitingChanged{authorizer.get(), &BrowserWebAuthorizer::waitingChanged};
};

TEST_F(BrowserWebAuthorizerTest, CallbackCarryingTheStateEndsTheWaitWithIt) {
    auto outcome = begin(kState, true);
    ASSERT_EQ(launcher.opened.size(), 1);
    EXPECT_EQ(launcher.opened[0].url, kPage);
    EXPECT_TRUE(launcher.opened[0].ephemeral);
    EXPECT_TRUE(authorizer->isWaiting());
    EXPECT_TRUE(router.hasPendingBrowserStep());
    EXPECT_EQ(waitingChanged.count(), 1);

    // A state nobody awaits is turned down without using up the wait, which the matching callback
    // then still finds.
    EXPECT_FALSE(router.route(QUrl(QStringLiteral("velarinwire.ios://callback?state=other&code=x"))));
    EXPECT_TRUE(router.route(kCallback));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(*outcome->value, kCallback);
    EXPECT_FALSE(authorizer->isWaiting());
    EXPECT_FALSE(router.hasPendingBrowserStep());
    EXPECT_EQ(waitingChanged.count(), 2);

    // Idle again: the next step starts at once, with its own flag.
    auto next = begin(QStringLiteral("state-2"), false);
    ASSERT_EQ(launcher.opened.size(), 2);
    EXPECT_FALSE(launcher.opened[1].ephemeral);
    EXPECT_TRUE(authorizer->isWaiting());
}

TEST_F(BrowserWebAuthorizerTest, SecondAuthorizeWhilePendingFailsAndLeavesThePendingOneUntouched) {
    auto pending = begin();

    // The state differs from the pending one, so the refusal comes from this authorizer being
    // busy, not from a clash in the router.
    const auto second = run(authorizer->authorize(kPage, false, QStringLiteral("state-2"), {}));
    EXPECT_EQ(liveErrorText(second), QStringLiteral("Подтверждение passkey уже открыто."));
    EXPECT_EQ(launcher.opened.size(), 1);
    EXPECT_TRUE(authorizer->isWaiting());
    EXPECT_FALSE(pending->finished);

    EXPECT_TRUE(router.route(kCallback));
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_EQ(pending->value, kCallback);
}

TEST_F(BrowserWebAuthorizerTest, CancelEndsTheWaitAsTheSilentCancelledLogin) {
    auto outcome = begin();
    authorizer->cancel();
    EXPECT_FALSE(authorizer->isWaiting());
    EXPECT_FALSE(router.hasPendingBrowserStep());
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));

    const auto* error = outcome->errorAs<WebAuthenticationError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), WebAuthenticationError::kCanceledLogin);
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(outcome->error));

    // The browser's page is still open: its callback arriving now changes nothing.
    EXPECT_FALSE(router.route(kCallback));
    // An absent change cannot be waited for, so the queue is drained before checking that the late
    // callback left no value.
    settle();
    EXPECT_FALSE(outcome->value.has_value());
    EXPECT_FALSE(authorizer->isWaiting());
    EXPECT_EQ(waitingChanged.count(), 2);

    // Cancel while idle does nothing.
    authorizer->cancel();
    EXPECT_EQ(waitingChanged.count(), 2);
}

TEST_F(BrowserWebAuthorizerTest, StoppedTokenEndsTheWaitWithCancellationAndUnregisters) {
    std::stop_source stop;
    auto outcome = begin(kState, false, stop.get_token());
    // Stop callbacks run inside request_stop(), so the wait is already gone on the next line.
    stop.request_stop();
    EXPECT_FALSE(authorizer->isWaiting());
    EXPECT_FALSE(router.hasPendingBrowserStep());

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    EXPECT_FALSE(router.route(kCallback));
    EXPECT_TRUE(
        run(authorizer->authorize(kPage, false, kState, stop.get_token())).errorAs<CancellationError>());
    // A token stopped before the start opens nothing.
    EXPECT_EQ(launcher.opened.size(), 1);
}

TEST_F(BrowserWebAuthorizerTest, RefusedLaunchFailsWithoutEverWaiting) {
    launcher.refuses = true;
    const auto outcome = run(authorizer->authorize(kPage, true, kState, {}));

    EXPECT_EQ(liveErrorText(outcome), QStringLiteral("Не удалось открыть подтверждение passkey."));
    EXPECT_FALSE(authorizer->isWaiting());
    EXPECT_FALSE(router.hasPendingBrowserStep());
    // Zero signals, not a pair: waiting is never switched on and off again around a refused
    // launch.
    EXPECT_EQ(waitingChanged.count(), 0);
    EXPECT_FALSE(router.route(kCallback));

    launcher.refuses = false;
    // Reuses the same state, which would be refused as already awaited had the failed launch left
    // it registered.
    auto retry = begin();
    EXPECT_TRUE(authorizer->isWaiting());
}

TEST_F(BrowserWebAuthorizerTest, TwoTabsWaitAtOnceAndAStateAlreadyAwaitedIsRefused) {
    BrowserWebAuthorizer other(launcher, router);
    auto mine = begin();
    // The second authorizer is idle, so only the shared router can cause this refusal, and it
    // comes before any page opens.
    const auto clash = run(other.authorize(kPage, false, kState, {}));
    EXPECT_EQ(liveErrorText(clash), QStringLiteral("Не удалось открыть подтверждение passkey."));
    EXPECT_EQ(launcher.opened.size(), 1);

    const QUrl otherCallback(QStringLiteral("velarinwire.ios://callback?state=state-2&code=code-2"));
    auto theirs = start(other.authorize(kPage, false, QStringLiteral("state-2"), {}));
    EXPECT_TRUE(router.route(otherCallback));
    ASSERT_TRUE(waitUntil([&] { return theirs->finished; }));
    EXPECT_EQ(theirs->value, otherCallback);
    // The later wait ends first: callbacks are matched by state, not by the order in which the
    // waits began.
    EXPECT_FALSE(mine->finished);
    EXPECT_TRUE(router.hasPendingBrowserStep());

    EXPECT_TRUE(router.route(kCallback));
    ASSERT_TRUE(waitUntil([&] { return mine->finished; }));
    EXPECT_EQ(mine->value, kCallback);
}

TEST_F(BrowserWebAuthorizerTest, DestroyedAuthorizerReleasesItsWaitingCaller) {
    auto outcome = begin();
    authorizer.reset();

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    EXPECT_FALSE(router.hasPendingBrowserStep());
    EXPECT_FALSE(router.route(kCallback));
}

} // namespace
