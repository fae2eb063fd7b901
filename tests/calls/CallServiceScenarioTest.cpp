/*
 * Drives the call services of Bob and of Alice's two computers against one fake service and checks
 * how a call starts, connects and ends on each side. Each test calls setUpComputers and then
 * placeCall, inside ASSERT_NO_FATAL_FAILURE because a fatal failure in a helper returns only from
 * that helper. A user's action is launched with start(), and settle() processes events until its
 * effect shows. Virtual time stands still during settle(), so deadlines, polls and quiet periods
 * need an explicit clock.advance. Checks read both the computers' own state and the fake service's
 * record of the call.
 */
#include "CallServiceScenario.h"

#include "chat/e2ee/ChatE2EE.h"
#include "support/Coro.h"

using namespace std::chrono_literals;
using devservice::DevelopmentCallService;
using testing_support::start;

namespace {

using CallServiceScenarioTest = CallServiceScenario;

TEST_F(CallServiceScenarioTest, AnsweredCallConnectsBothSidesAtTheServiceStartAndHangingUpEndsIt) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Video, {a2}));
    const QUuid callID = *b->state().callID;
    for (CallComputer* callee : {a1, a2}) {
        EXPECT_EQ(callee->state().callID, callID);
        EXPECT_EQ(callee->state().peerID, b->client->accountID);
        EXPECT_EQ(callee->application.attentionRequests, 1);
        ASSERT_EQ(callee->notified.size(), 1);
        EXPECT_EQ(callee->notified[0].callID, callID);
    }

    // Alice answers on her first computer; her second one learns it and stands down.
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished && connectedAt(a1->state()); }, "the answered call connects");
    settle([&] { return connectedAt(b->state()).has_value(); }, "the caller connects");
    settle([&] { return a2->state().is<CallState::Terminal>(); }, "the other computer stands down");
    // Alice's second computer ends as Busy, not Ended, because the call goes on elsewhere. Its
    // media session must not have connected at all.
    EXPECT_EQ(terminalKind(a2->state()), CallState::TerminalReason::Kind::Busy);
    EXPECT_EQ(a2->media->connectionCount, 0);

    const DevelopmentCallService::Call* served = calls.call(serverCallID());
    ASSERT_NE(served, nullptr);
    ASSERT_TRUE(served->acceptedAt.has_value());
    // Both sides of this comparison are optionals, and two empty ones would be equal. The
    // assertion on acceptedAt above makes sure that a real time is compared.
    EXPECT_EQ(connectedAt(a1->state()), served->acceptedAt);
    EXPECT_EQ(connectedAt(b->state()), served->acceptedAt) << "both timers count from the same start";
    EXPECT_EQ(a1->media->lastMediaKey, b->media->lastMediaKey);
    EXPECT_EQ(a1->media->lastMediaKey.size(), 32);
    EXPECT_TRUE(a1->service->canControlMedia());
    EXPECT_TRUE(b->service->isUsingMedia());
    // Comparing with a one-element list checks the id and also that the announcement came exactly
    // once.
    EXPECT_EQ(b->mediaWillStart, QList<QUuid>({callID}));

    const auto hangingUp = start(b->service->end());
    settle([&] { return hangingUp->finished; }, "the hang-up is sent");
    // No settle is needed for Bob: his state is already terminal when end() finishes. Alice's
    // computer hears of the end through the service, so her side has to be waited for.
    EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Ended);
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "the callee learns of the end");
    EXPECT_EQ(terminalKind(a1->state()), CallState::TerminalReason::Kind::Ended);
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Ended);
    // The second computer is left out because it stood down without connecting.
    for (CallComputer* side : {a1, b}) {
        EXPECT_EQ(side->mediaDidEnd, QList<QUuid>({callID}));
        EXPECT_EQ(side->media->disconnectionCount, 1);
        EXPECT_FALSE(side->service->isUsingMedia());
    }
}

TEST_F(CallServiceScenarioTest, QuietCallHeldPastTheFeedReadTimeOutShowsNoReconnectWarning) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished && connectedAt(a1->state()); }, "the answered call connects");
    settle([&] { return connectedAt(b->state()).has_value(); }, "the caller connects");
    const auto accountOf = [](const CallComputer* side) {
        return side->client->accountID.toString(QUuid::WithoutBraces);
    };
    // Every computer has taken its account's last event and reads again at the head.
    const auto caughtUp = [&] {
        // The stored cursor is the event number as decimal text, so a latest event 7 must match
        // the cursor "7".
        for (const CallComputer* side : {a1, a2, b}) {
            const QString latest = QString::number(calls.feed().latest(accountOf(side)));
            if (side->service->keyProvider().eventCursor() != latest) {
                return false;
            }
        }
        // Alice's two computers share one account and therefore one feed, which gives two parked
        // reads there and one on Bob's. Matching cursors alone would not show that the following
        // reads have already reached the service.
        return calls.feed().waiting(accountOf(a1)) == 2 && calls.feed().waiting(accountOf(b)) == 1;
    };
    settle(caughtUp, "every feed read parks at the head");

    // Nothing happens to the call for well over a feed read's 60 s.
    for (int stretch = 0; stretch < 5; ++stretch) {
        // Time moves one quiet period at a step, with a wait after each, so that every computer
        // takes the new cursor and parks again before the clock moves on. The warning is checked
        // after each round, not just at the end.
        clock.advance(devservice::DevelopmentRealtimeFeed::kQuietCursor);
        settle(caughtUp, "the quiet feeds are read again");
        for (const CallComputer* side : {a1, a2, b}) {
            EXPECT_EQ(side->service->signalingWarning(), std::nullopt) << "stretch " << stretch;
        }
    }
    // Shows that the quiet stretches really put cursor events on the feed; without them the loop
    // could pass with no read ever being answered.
    EXPECT_EQ(calls.feed().events(accountOf(b)).last().name, QByteArray("realtime.cursor"));
    EXPECT_TRUE(connectedAt(a1->state()).has_value());
    EXPECT_TRUE(connectedAt(b->state()).has_value());
}

TEST_F(CallServiceScenarioTest, DeclinedCallEndsDeclinedOnEverySide) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    // The decline comes from the second computer, so the first one, which did nothing, must learn
    // of it from the service just as Bob does.
    const auto declining = start(a2->service->decline());
    settle([&] { return declining->finished; }, "the decline is sent");
    for (CallComputer* side : {a2, b, a1}) {
        settle([&] { return side->state().is<CallState::Terminal>(); }, "the decline reaches every side");
        EXPECT_EQ(terminalKind(side->state()), CallState::TerminalReason::Kind::Declined);
    }
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Declined);
    // Bob's computer announces the end of media although nobody answered: a caller takes the
    // devices while ringing out, a callee only on answering.
    EXPECT_EQ(b->mediaDidEnd.size(), 1);
    EXPECT_TRUE(a1->mediaWillStart.isEmpty()) << "a ringing callee never took the devices";
}

TEST_F(CallServiceScenarioTest, UnansweredCallExpiresAsMissedOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    clock.advance(DevelopmentCallService::kRingingTime);
    // Makes the service look at its deadlines now that the clock has reached them, so the test
    // does not depend on a request arriving to trigger that.
    calls.expireDue();
    for (CallComputer* side : {a1, a2, b}) {
        settle([&] { return side->state().is<CallState::Terminal>(); }, "the expiry reaches every side");
        EXPECT_EQ(terminalKind(side->state()), CallState::TerminalReason::Kind::Missed);
    }
    // The caller's media session is disconnected once even though the call was never answered.
    EXPECT_EQ(b->media->disconnectionCount, 1);
    EXPECT_FALSE(b->service->isUsingMedia());
}

TEST_F(CallServiceScenarioTest, AnswerGivenAfterTheRingingDeadlineIsAMissedCallAndDeclinedOnTheService) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    for (CallComputer* computer : {a1, a2, b}) {
        computer->application.active = false; // nothing but the user's answer reaches the service
    }
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    clock.advance(DevelopmentCallService::kRingingTime);
    // expireDue is not called here, so the Missed state has to come from the answering computer's
    // own check of the deadline.
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished; }, "the late answer ends");
    EXPECT_EQ(terminalKind(a1->state()), CallState::TerminalReason::Kind::Missed);
    EXPECT_EQ(a1->media->connectionCount, 0);
    EXPECT_TRUE(a1->mediaWillStart.isEmpty());
    // The deadline itself counts as past: declined for the device the key was sealed for.
    const QByteArray call = "/mobile/calls/" + serverCallID().toUtf8();
    // One decline in total also shows that the second computer, which rang as well, sent none of
    // its own.
    const auto declines = fake.requestsTo("POST", call + "/decline");
    ASSERT_EQ(declines.size(), 1);
    EXPECT_TRUE(declines[0].body.contains(ChatE2EE::canonicalUUID(a1->identity().deviceID).toUtf8()));
    EXPECT_TRUE(fake.requestsTo("POST", call + "/accept").isEmpty());
}

TEST_F(CallServiceScenarioTest, AcceptanceByADeviceThatGotNoKeyFailsTheCallerAndEndsItOnTheService) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    // A third computer of Alice, trusted only after Bob sealed the call's key for the first two,
    // answers the call on the service.
    ChatStoreClient& third = secondDevice(*a1->client);
    // This computer is built but never set listening; it only lends its device identity. The
    // computers live in a deque, which keeps references valid when it grows at an end, so a1, a2
    // and b stay usable.
    CallComputer& a3 = callComputer(third);
    const QByteArray body =
        "{\"device_id\":\"" + ChatE2EE::canonicalUUID(a3.identity().deviceID).toUtf8() + "\"}";
    // Posts the acceptance straight through the session, bypassing the call service, so that no
    // check on the answering side can stop it before it reaches Bob.
    const auto answered = CallServiceScenario::run(third.session->callsJSON(
        QStringLiteral("/mobile/calls/") + serverCallID() + QStringLiteral("/accept"), "POST", body));
    ASSERT_TRUE(answered.ok()) << errorOf(answered).toStdString();

    settle([&] { return b->state().is<CallState::Terminal>(); }, "the caller refuses the device");
    // The message is compared word for word, so a change to the text shown to the user has to be
    // made here too.
    EXPECT_EQ(b->state().error, QStringLiteral("Сервер вернул неподтверждённое устройство собеседника."));
    EXPECT_EQ(b->media->connectionCount, 0);
    // Bob's local state turns terminal before the service is sure to have his request, hence a
    // separate wait.
    settle([&] { return calls.call(serverCallID())->state == DevelopmentCallService::State::Ended; },
           "the caller ends the call on the service");
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "Alice's computer stands down");
}

TEST_F(CallServiceScenarioTest, ServerRecordingReportedByTheMediaFailsTheCallAndEndsItForThePeer) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");

    // The event is delivered by a direct call. The next check runs before any further events are
    // processed and must still find the call active; settle then lets the failure run.
    a1->media->deliverEvent(CallMediaSessionEvent::ServerRecordingDetected{});
    EXPECT_TRUE(a1->state().isActive()) << "the failure runs after the event handler returned";
    settle([&] { return a1->state().is<CallState::Terminal>(); }, "the call fails");
    EXPECT_EQ(a1->state().error, QStringLiteral("LiveKit сообщил о серверной записи. Звонок остановлен."));
    settle([&] { return b->state().is<CallState::Terminal>(); }, "the peer learns of the end");
    // The peer sees an ordinary end; the recording error stays on the computer that detected it.
    EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Ended);
    EXPECT_EQ(a1->mediaDidEnd.size(), 1);
}

TEST_F(CallServiceScenarioTest, SignOutMidCallForgetsTheCallAtOnceReleasesTheMediaAndTellsTheServiceNothing) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");

    // The checks that follow directly have no settle, so the call must be forgotten before this
    // returns, leaving Idle rather than Terminal. Releasing the media takes longer and is waited
    // for.
    a1->service->stopListeningForLogout();
    EXPECT_EQ(a1->state().callID, std::nullopt);
    EXPECT_TRUE(a1->state().is<CallState::Idle>());
    EXPECT_FALSE(a1->service->isListening());
    settle([&] { return !a1->service->isUsingMedia(); }, "the media are released afterwards");
    EXPECT_EQ(a1->media->disconnectionCount, 1);
    EXPECT_EQ(a1->mediaDidEnd.size(), 1);
    // Gives Bob's computer time to hear of an end, had one been sent, before checking that the
    // service still holds the call as accepted and Bob is still connected.
    clock.advance(5s);
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Accepted);
    EXPECT_TRUE(connectedAt(b->state()).has_value());
}

TEST_F(CallServiceScenarioTest, CallEndedByTheServiceEndsTheConnectedCallOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");
    // Neither user hangs up here, so both sides must end on the service's word alone.
    ASSERT_TRUE(calls.endByService(serverCallID()));
    for (CallComputer* side : {a1, b}) {
        settle([&] { return side->state().is<CallState::Terminal>(); }, "the end reaches both sides");
        EXPECT_EQ(terminalKind(side->state()), CallState::TerminalReason::Kind::Ended);
        EXPECT_FALSE(side->service->isUsingMedia());
    }
}

// Fault mended here: the event stream and the poll of the call list both bring the acceptance. The
// second handler passed its check while the first was still confirming Alice's device, and both went
// on to connect: the second connect cancelled the first, and the caller's call failed.
TEST_F(CallServiceScenarioTest, AcceptanceBroughtByTheStreamAndThePollAlikeConnectsTheCallerOnce) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    // Bob's first check of Alice's accepting device waits; every other registry read is answered.
    const QString alice = ChatE2EE::canonicalUUID(a1->client->accountID);
    const QString serverID = serverCallID();
    std::optional<devservice::HeldRequest> firstCheck;
    // Installed after placeCall, so the device reads made while the call was being placed are not
    // affected. Each request must be released or kept for later, or its reader would go on
    // waiting.
    fake.onDeferred(
        "GET", "/mobile/chat/devices",
        [&](const devservice::RecordedRequest& request, devservice::HeldRequest held) {
            const bool accepted = calls.call(serverID)->state == DevelopmentCallService::State::Accepted;
            // An empty firstCheck doubles as the flag for "not caught yet". The user_id test lets
            // through the reads in which Alice's computer looks up Bob's devices.
            if (!firstCheck && accepted && request.queryItem(QStringLiteral("user_id")) == alice) {
                firstCheck = held;
                return;
            }
            held.release(chat.answer(request));
        });

    const auto answering = start(a1->service->accept());
    settle([&] { return firstCheck.has_value(); }, "the caller checks the accepting device");
    // The poll brings the same acceptance while the first check waits.
    clock.advance(2s);
    // The connection is made while the stream's check is still held, so it can only come from the
    // other report.
    settle([&] { return b->media->connectionCount == 1; }, "the second report connects the caller");
    // The held check came from the stream: its next read starts once that handler is done.
    const QString bobDevice = ChatE2EE::canonicalUUID(b->identity().deviceID);
    const auto streamReads = [&] {
        const auto reads = fake.requestsTo("GET", "/mobile/realtime/events");
        return std::count_if(reads.begin(), reads.end(), [&](const devservice::RecordedRequest& read) {
            // Alice's computers read their feed at the same path, so reads are counted by Bob's
            // device.
            return read.queryItem(QStringLiteral("device_id")) == bobDevice;
        });
    };
    // Counted before the release; taken afterwards, the count could already include the new read
    // and the wait would not end.
    const auto readsBefore = streamReads();
    firstCheck->release(chat.answer(firstCheck->request()));
    // Without this wait the connection count could be checked before the released handler had its
    // chance to connect a second time.
    settle([&] { return streamReads() > readsBefore; }, "the stream's handler ends");
    settle([&] { return connectedAt(b->state()).has_value() && connectedAt(a1->state()).has_value(); },
           "the call connects");
    EXPECT_EQ(b->media->connectionCount, 1);
    EXPECT_EQ(b->state().error, std::nullopt);
    EXPECT_TRUE(connectedAt(b->state()).has_value());
}

// Fault mended here: a computer whose clock ran ahead of the service by more than the ringing time
// declined every call as expired the moment it arrived. The service's own time, learned from the
// Date field of its answers, is what deadlines are compared with.
TEST_F(CallServiceScenarioTest, CalleeWhoseClockRunsAheadOfTheServiceStillRingsAndAnswers) {
    // Set before any computer talks to the service, so its first answers already carry the skewed
    // time. Example: local 12:01:30 is 12:00:00 on the service. A 60 s ringing deadline is then
    // 12:01:00, already past locally but a full minute away on the service.
    calls.setClockSkew(-90s);
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Ringing);
    const auto answering = start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");
}

TEST_F(CallServiceScenarioTest, AnswerPastTheServiceDeadlineIsMissedWhenTheLocalClockRunsBehind) {
    // Example in seconds: local 0 is 90 on the service, so a call with 60 s of ringing expires at
    // 150. After 61 s the service reads 151, past the deadline, while the local clock reads only
    // 61.
    calls.setClockSkew(90s);
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    for (CallComputer* computer : {a1, a2, b}) {
        computer->application.active = false; // no poll makes the service look at its deadlines
    }
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    // Past the deadline on the service's time, a minute and a half before it on the local one.
    clock.advance(DevelopmentCallService::kRingingTime + 1s);
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished; }, "the answer ends");
    EXPECT_EQ(terminalKind(a1->state()), CallState::TerminalReason::Kind::Missed);
    // A late answer counts as a missed call, not as a failure, so no error is shown.
    EXPECT_EQ(a1->state().error, std::nullopt);
    EXPECT_TRUE(a1->mediaWillStart.isEmpty());
    const QByteArray call = "/mobile/calls/" + serverCallID().toUtf8();
    EXPECT_EQ(fake.requestsTo("POST", call + "/decline").size(), 1) << "declined at once";
    EXPECT_TRUE(fake.requestsTo("POST", call + "/accept").isEmpty());
}

} // namespace
