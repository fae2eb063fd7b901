/*
 * Drives the listening side of CallService: the feed read that parks on the server, the cursor
 * stored after each page, the back-off after failures and the poll of the call list. Each test
 * builds computers through CallServiceScenario, scripts failures on the fake service and then
 * moves the shared fake clock by hand. Since sleeps and requests finish on the event loop, a test
 * waits with settle or expectPause until the loop has really reached its next sleep or parked
 * read, and advances the clock after that. Recorded requests, the stored cursor and the warning
 * are then compared with what one loop should leave behind.
 */
#include "CallServiceScenario.h"

#include "support/Coro.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <algorithm>

using namespace std::chrono_literals;
using devservice::serviceError;

namespace {

const QByteArray kFeedPath = "/mobile/realtime/events";
const QByteArray kCallsPath = "/mobile/calls";

// The tests compare the whole text, so a new wording in the service has to be repeated here.
QString reconnecting() {
    return QStringLiteral("Связь с сервером звонков восстанавливается…");
}

class CallServiceListeningTest : public CallServiceScenario {
protected:
    // Bob's computer alone, ready for calls, its application in the background (no poll), built but
    // not listening.
    CallComputer& bobAlone() {
        // ready has to run first: it gives this computer its chat device, without which the loop
        // fails before it sends anything. The test without a chat device skips that step on
        // purpose.
        ChatStoreClient& c = client(bob);
        ready(c);
        CallComputer& computer = callComputer(c);
        computer.application.active = false;
        return computer;
    }

    // The feed reads of one computer, oldest first.
    QList<devservice::RecordedRequest> feedReads(const CallComputer& computer) const {
        // Alice's two computers share one account, so only the device id in the query tells their
        // reads apart.
        const QString device = computer.identity().deviceID.toString(QUuid::WithoutBraces);
        QList<devservice::RecordedRequest> reads = fake.requestsTo("GET", kFeedPath);
        reads.removeIf(
            [&](const auto& read) { return read.queryItem(QStringLiteral("device_id")) != device; });
        return reads;
    }

    // The computer reads its feed again exactly `delay` after its last read failed: not a
    // millisecond before. Time moves only once the loop pauses: moved while the loop still handled
    // the failure, it would be lost.
    void expectFeedReadAfter(const CallComputer& computer, Clock::Duration delay) {
        // With a delay of 4 s the clock moves 3.999 s, the count must stay as it was, and the last
        // millisecond has to bring the new read.
        expectPause(delay);
        const auto reads = [&] { return feedReads(computer).size(); };
        // Counted once the pause is pending, so the read that failed is already included and only
        // a new one can raise the number.
        const auto before = reads();
        clock.advance(delay - 1ms);
        // There is no condition to wait for when nothing should happen, so the loop gets a fixed
        // number of turns in which an early read would show up.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(reads(), before) << "too early";
        clock.advance(1ms);
        settle([&] { return reads() > before; }, "the feed is read again");
    }

    // Waits until a sleep of `delay` is pending beside the poll's.
    void expectPause(Clock::Duration delay) {
        settle([&] { return pauses(delay); }, "the loop pauses");
    }
    [[nodiscard]] bool pauses(Clock::Duration delay) const {
        // The entries are compared with the delay itself, not with the current time plus the
        // delay, so the same value works however far the clock has moved.
        const auto pending = clock.deadlines();
        return std::find(pending.begin(), pending.end(), delay) != pending.end();
    }

    // The fake feed files its parked reads under the account id without braces; feed().waiting and
    // releaseFeed both take this form.
    [[nodiscard]] QString account(const CallComputer& computer) const {
        return computer.client->accountID.toString(QUuid::WithoutBraces);
    }
};

// The delay doubles from one second, 1, 2, 4, 8, and the next step of 16 is cut to 15. The warning
// stays up through all five failures.
TEST_F(CallServiceListeningTest, FeedFailuresBackOffUpToFifteenSecondsAndOneSuccessClearsTheWarning) {
    CallComputer& computer = bobAlone();
    // Each script fails the next read that no earlier script took: five reads in a row.
    for (int failures = 0; failures < 5; ++failures) {
        calls.failRequest("GET", kFeedPath, 1, serviceError(503, "unavailable", QStringLiteral("Нет.")));
    }
    // Attached before listening starts, so that the first appearance of the warning is counted
    // too. Two signals in total mean that repeated failures with the same text announce nothing
    // new.
    QSignalSpy warnings(computer.service.get(), &CallService::signalingWarningChanged);
    computer.service->startListening();

    settle([&] { return computer.service->signalingWarning().has_value(); }, "the first read fails");
    for (const Clock::Duration delay : {1s, 2s, 4s, 8s, 15s}) {
        EXPECT_EQ(computer.service->signalingWarning(), reconnecting());
        ASSERT_NO_FATAL_FAILURE(expectFeedReadAfter(computer, delay));
    }
    // A read without a cursor is answered at once with the head, and the read after it parks. A
    // parked read therefore shows that a page was handled successfully, which is what clears the
    // warning.
    settle([&] { return calls.feed().waiting(account(computer)) == 1; }, "the sixth read parks");
    EXPECT_EQ(computer.service->signalingWarning(), std::nullopt);
    EXPECT_EQ(warnings.size(), 2) << "shown once, cleared once";
    EXPECT_EQ(fake.requestsTo("GET", kFeedPath).size(), 7) << "five failures, the head, the parked read";

    // A failure after a success waits one second again.
    calls.failRequest("GET", kFeedPath, 1, serviceError(500, "broken", QStringLiteral("Нет.")));
    // The parked read reached the service before the new script was set, so it is answered
    // normally and the read that follows it takes the failure.
    calls.releaseFeed(account(computer));
    settle([&] { return computer.service->signalingWarning().has_value(); }, "the read fails");
    expectFeedReadAfter(computer, 1s);
}

TEST_F(CallServiceListeningTest, CursorIsStoredAfterItsPageAndTheNextReadResumesFromIt) {
    CallComputer& computer = bobAlone();
    ASSERT_EQ(computer.service->keyProvider().eventCursor(), std::nullopt);
    // listen returns once a read is parked. By then the first read has fetched the head and the
    // second one waits there, hence exactly two requests.
    listen(computer);
    const auto reads = fake.requestsTo("GET", kFeedPath);
    ASSERT_EQ(reads.size(), 2);
    EXPECT_EQ(reads[0].queryItem(QStringLiteral("cursor")), std::nullopt) << "nothing stored yet";
    EXPECT_EQ(computer.service->keyProvider().eventCursor(), QStringLiteral("0"));
    EXPECT_EQ(reads[1].queryItem(QStringLiteral("cursor")), QStringLiteral("0"));

    // Releasing the feed answers the parked read with a page whose cursor is 1.
    calls.releaseFeed(account(computer));
    // The third request is the sign that the page is finished: its cursor is stored before the
    // loop reads on.
    settle([&] { return fake.requestsTo("GET", kFeedPath).size() == 3; }, "the next read goes out");
    EXPECT_EQ(computer.service->keyProvider().eventCursor(), QStringLiteral("1"));
    EXPECT_EQ(fake.requestsTo("GET", kFeedPath)[2].queryItem(QStringLiteral("cursor")), QStringLiteral("1"));
}

TEST_F(CallServiceListeningTest, CursorThatCannotBeStoredRepeatsItsPageWithoutASecondRing) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // With both applications in the background the poll lists no calls, so the ring can come only
    // from the feed page that is read twice.
    a1->application.active = false;
    a2->application.active = false;
    // Alice's first computer can no longer write its chat trust record.
    a1->client->keychain->forcedUpdate = Keychain::Status::Failed;
    // Update and add are both forced to fail, so the record can be written neither way.
    a1->client->keychain->forcedAdd = Keychain::Status::Failed;
    const std::optional<QString> before = a1->service->keyProvider().eventCursor();
    // placeCall waits until this computer rings. It does so although the cursor cannot be stored,
    // because the page's events are handled before its cursor is written.
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));

    settle([&] { return a1->service->signalingWarning().has_value(); }, "storing the cursor fails");
    EXPECT_EQ(a1->service->signalingWarning(), reconnecting());
    const int reads = int(feedReads(*a1).size());
    ASSERT_NO_FATAL_FAILURE(expectFeedReadAfter(*a1, 1s));
    EXPECT_EQ(feedReads(*a1).last().queryItem(QStringLiteral("cursor")), before) << "the same page again";

    // Writing works again from here, but the repeated read is already out and its page may have
    // been handled just before this point.
    a1->client->keychain->forcedUpdate.reset();
    a1->client->keychain->forcedAdd.reset();
    // The page read again is stored now, or, when it was handled before the record could be
    // written again, after one more pause.
    settle([&] { return !a1->service->signalingWarning() || pauses(2s); }, "the page is handled");
    // A warning still standing means the repeated page failed as well. That is the second failure
    // in a row, so the back-off is 2 s.
    if (a1->service->signalingWarning()) {
        clock.advance(2s);
    }
    settle([&] { return !a1->service->signalingWarning(); }, "the page is stored at last");
    // Only a lower bound, because one or two repeats are needed depending on when the record
    // became writable.
    EXPECT_GT(int(feedReads(*a1).size()), reads);
    EXPECT_NE(a1->service->keyProvider().eventCursor(), before);
    EXPECT_TRUE(a1->state().is<CallState::IncomingRinging>());
    // The same invite arrived at least twice, yet it may notify and ask for attention only once.
    EXPECT_EQ(a1->notified.size(), 1);
    EXPECT_EQ(a1->application.attentionRequests, 1);
}

// The loop fails before any request here, so there is no read to wait for and the pauses
// themselves are checked. The second 15 s shows that the delay stays at its limit.
TEST_F(CallServiceListeningTest, WithoutAChatDeviceNothingIsRequestedAndTheLoopBacksOffToFifteenSeconds) {
    ChatStoreClient& c = client(bob); // signed in, no chat device on this computer
    CallComputer& computer = callComputer(c);
    computer.application.active = false;
    computer.service->startListening();
    for (const Clock::Duration delay : {1s, 2s, 4s, 8s, 15s, 15s}) {
        ASSERT_NO_FATAL_FAILURE(expectPause(delay));
        clock.advance(delay);
    }
    EXPECT_EQ(computer.service->signalingWarning(), reconnecting());
    EXPECT_TRUE(fake.requestsTo(kFeedPath).isEmpty());
}

TEST_F(CallServiceListeningTest, CallListIsPolledEveryTwoSecondsOnlyWhileTheApplicationIsActive) {
    CallComputer& computer = bobAlone();
    listen(computer);
    const auto listings = [&] { return fake.requestsTo("GET", kCallsPath).size(); };
    // Five poll periods go by without a listing while the application is in the background.
    clock.advance(10s);
    EXPECT_EQ(listings(), 0);

    // Becoming active sends nothing by itself; the listing goes out when the poll's current sleep
    // ends.
    computer.application.active = true;
    // The poll sleeps again once it has handled a listing; time moved before that would be lost.
    expectPause(2s);
    clock.advance(2s);
    settle([&] { return listings() == 1; }, "the first listing");
    expectPause(2s);
    clock.advance(2s);
    settle([&] { return listings() == 2; }, "one listing every 2 s");
    EXPECT_EQ(computer.service->signalingWarning(), std::nullopt);
}

TEST_F(CallServiceListeningTest, SecondStartKeepsTheOneLoopAndStopThenStartResumesFromTheStoredCursor) {
    CallComputer& computer = bobAlone();
    listen(computer);
    // Attached after the first start, so it counts only what the second start would announce.
    QSignalSpy listening(computer.service.get(), &CallService::listeningChanged);
    computer.service->startListening();
    EXPECT_EQ(listening.size(), 0);
    // A second loop would have parked a second read under the same account.
    EXPECT_EQ(calls.feed().waiting(account(computer)), 1);

    computer.service->stopListeningForLogout();
    EXPECT_FALSE(computer.service->isListening());
    // The old read has to be gone before the feed is released, or the release would answer it
    // instead of moving on unread.
    settle([&] { return calls.feed().waiting(account(computer)) == 0; }, "the parked read is given up");
    // The feed moves from cursor 0 to 1 while nobody reads. The new loop has to fetch that page
    // before it can park, so its last read carries 1.
    calls.releaseFeed(account(computer));
    listen(computer);
    const auto reads = fake.requestsTo("GET", kFeedPath);
    EXPECT_EQ(reads.last().queryItem(QStringLiteral("cursor")), QStringLiteral("1"))
        << "the new loop reads the stored cursor and reads on from there";
    EXPECT_EQ(computer.service->keyProvider().eventCursor(), QStringLiteral("1"));
}

// The application flag is left as built, unlike in most tests here, because the poll has to list
// calls for this one to pass.
TEST_F(CallServiceListeningTest, WhileTheFeedFailsThePollBringsTheEndOfTheCall) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = testing_support::start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");

    // Alice's first computer is the only one left reading Alice's feed, and every read fails from
    // the next one on.
    a2->service->stopListeningForLogout();
    // Both of Alice's computers park under one account, so the count falls from two to one when
    // the second gives up its read.
    settle([&] { return calls.feed().waiting(account(*a1)) == 1; }, "only Alice's first computer reads");
    // Far more failures than the back-off can use up in the two seconds this test lets pass, so
    // the feed cannot recover and bring the end itself.
    for (int failures = 0; failures < 20; ++failures) {
        calls.failRequest("GET", kFeedPath, 1, serviceError(503, "unavailable", QStringLiteral("Нет.")));
    }
    calls.releaseFeed(account(*a1));
    settle([&] { return a1->service->signalingWarning().has_value(); }, "Alice's feed fails");
    const auto ending = testing_support::start(b->service->end());
    settle([&] { return ending->finished; }, "Bob hangs up");
    // One poll period. The feed may retry within it too, but that read meets another scripted
    // failure.
    clock.advance(2s);
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "the poll brings the end");
    EXPECT_EQ(terminalKind(a1->state()), CallState::TerminalReason::Kind::Ended);
    EXPECT_FALSE(a1->service->isUsingMedia());
}

} // namespace
