/*
 * Plays calls between several simulated computers and a development call service, and checks what
 * the user's own actions, refused permissions, unacceptable answers and competing invitations do
 * to each side. A test first sets up the computers, usually places a ringing call from b to a1
 * with a2 as the callee's second computer, then starts an action without waiting for it. settle()
 * brings the scenario to a stated condition before the results are compared, so checks placed
 * ahead of it would look at unfinished work. Answers can be replaced or held back, which fixes the
 * moment at which a hang-up meets a pending request.
 */
#include "CallServiceScenario.h"

#include "chat/e2ee/ChatE2EE.h"
#include "dev/service/AccountServiceReplies.h"
#include "support/Coro.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;
using devservice::DevelopmentCallService;
using devservice::Response;
using testing_support::start;

namespace {

using CallServiceActionTest = CallServiceScenario;

// Compared word for word with the error in the call's state, so it has to be kept equal to the
// text the call service sets.
QString invalidResponseText() {
    return QStringLiteral("Сервер вернул некорректные параметры звонка.");
}

// For the server ID X and the action accept this gives /mobile/calls/X/accept.
QByteArray callPath(const QString& serverID, const char* action) {
    return "/mobile/calls/" + serverID.toUtf8() + '/' + action;
}

// --- Answers that the callee must not take ---------------------------------------------------------

struct BadAnswerCase {
    const char* name;
    const char* action; // the request whose answer is replaced
    // The replacement, from the call as the service holds it and the answering device.
    std::function<QJsonObject(const DevelopmentCallService::Call&, const QString& deviceID)> answer;
};

// The scenario is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CallServiceBadAnswerTest : public CallServiceActionTest,
                                 public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(CallServiceBadAnswerTest, AnswerThatNamesTheWrongPartyFailsTheCallAndEndsItOnTheService) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const QString serverID = serverCallID();
    // In canonical form, as a device ID is written in the service's JSON, so accepted_by_device_id
    // in the replacement names this computer correctly.
    const QString deviceID = ChatE2EE::canonicalUUID(a1->identity().deviceID);
    // Set up only after the call was placed, because the path needs the server's ID and the answer
    // is built from the call as the service holds it.
    calls.failRequest("POST", callPath(serverID, GetParam().action), 1,
                      devservice::replies::ok(GetParam().answer(*calls.call(serverID), deviceID)));
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished; }, "the answer ends");
    EXPECT_EQ(a1->state().error, invalidResponseText());
    // The answer must be rejected before media is connected, not connected and then torn down.
    EXPECT_EQ(a1->media->connectionCount, 0);
    EXPECT_FALSE(a1->service->isUsingMedia());
    // Exactly one end request: the callee has to report the failure, as the service would
    // otherwise keep the call open for the caller.
    settle([&] { return fake.requestsTo("POST", callPath(serverID, "end")).size() == 1; },
           "the service is told the call ended");
    settle([&] { return b->state().is<CallState::Terminal>(); }, "the caller learns of the end");
}

// Builds a complete accepted call from the service's own record. Only callerDevice is the test's
// to choose, so a rejection can be traced to that one field.
QJsonObject acceptedCall(const DevelopmentCallService::Call& call, const QString& deviceID,
                         const QString& callerDevice) {
    // Also used as the time of acceptance, which keeps it from lying before the call's creation.
    const QString now = devservice::replies::isoText(call.createdAt);
    return QJsonObject{
        {QStringLiteral("id"), call.id},
        {QStringLiteral("client_call_id"), call.clientCallID},
        {QStringLiteral("caller_user_id"), call.callerUserID},
        {QStringLiteral("callee_user_id"), call.calleeUserID},
        {QStringLiteral("media_kind"), call.mediaKind},
        {QStringLiteral("state"), QStringLiteral("accepted")},
        {QStringLiteral("caller_device_id"), callerDevice},
        {QStringLiteral("created_at"), now},
        {QStringLiteral("ringing_expires_at"), devservice::replies::isoText(call.ringingExpiresAt)},
        {QStringLiteral("accepted_by_device_id"), deviceID},
        {QStringLiteral("accepted_at"), now},
    };
}

const BadAnswerCase kBadAnswerCases[] = {
    {"AcceptNamesAnotherCallerDevice", "accept",
     [](const DevelopmentCallService::Call& call, const QString& deviceID) {
         // A fresh random UUID, so it cannot equal the device that placed the call.
         return acceptedCall(call, deviceID, ChatE2EE::canonicalUUID(QUuid::createUuid()));
     }},
    {"GrantForAnotherMediaServer", "join-grant",
     [](const DevelopmentCallService::Call&, const QString&) {
         // Here the accept request keeps its normal answer and the failure comes one step later.
         // The expiry lies far ahead, which leaves the foreign endpoint as the reason to reject;
         // names under .invalid are reserved and never resolve.
         return QJsonObject{{QStringLiteral("provider"), QStringLiteral("livekit")},
                            {QStringLiteral("endpoint"), QStringLiteral("wss://elsewhere.invalid/")},
                            {QStringLiteral("room"), QStringLiteral("room")},
                            {QStringLiteral("token"), QStringLiteral("token")},
                            {QStringLiteral("expires_at"), QStringLiteral("2099-01-01T00:00:00Z")}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Answers, CallServiceBadAnswerTest, ::testing::ValuesIn(kBadAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Placing and answering against the user's own actions -------------------------------------------

TEST_F(CallServiceActionTest, HangingUpWhileTheKeyIsPreparedCancelsTheCallBeforeAnythingIsReserved) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Taken before the call is placed, so the placing stops at its request for the device list.
    auto registry = fake.hold("GET", "/mobile/chat/devices");
    const auto placing = start(
        b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
    // Makes sure the placing is really under way; otherwise the hang-up could run before there is
    // a call to cancel.
    ASSERT_TRUE(registry.waitForArrival());
    const auto ending = start(b->service->end());
    settle([&] { return ending->finished; }, "the hang-up ends");
    EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Cancelled);

    // The late answer is a proper one, so the placing resumes and has to notice by itself that the
    // call was cancelled.
    registry.release(chat.answer(registry.request()));
    settle([&] { return placing->finished; }, "the placing stops");
    EXPECT_TRUE(b->mediaWillStart.isEmpty());
    EXPECT_EQ(calls.startedCalls(), 0);
    // Checked again because the resumed placing could have overwritten the state.
    EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Cancelled);
}

TEST_F(CallServiceActionTest, HangingUpDuringTheStartRequestLeavesNoRingingCallOnTheService) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    auto starting = fake.hold("POST", "/mobile/calls");
    const auto placing = start(
        b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
    ASSERT_TRUE(starting.waitForArrival());
    const auto ending = start(b->service->end());
    settle([&] { return ending->finished; }, "the hang-up ends");
    // Media is released at the hang-up, without waiting for the start request that is still held.
    EXPECT_EQ(b->mediaDidEnd.size(), 1);

    // Only now does the service handle the request and create the call. The caller has already
    // hung up, so it has to end the call once the answer tells it the ID.
    starting.release(calls.answer(starting.request()));
    settle([&] { return placing->finished; }, "the placing stops");
    // An ASSERT, because serverCallID() below needs a call to exist.
    ASSERT_EQ(calls.startedCalls(), 1);
    settle([&] { return calls.call(serverCallID())->state == DevelopmentCallService::State::Ended; },
           "the late start is ended on the service");
    EXPECT_EQ(b->mediaDidEnd.size(), 1) << "released once";
}

struct RefusalCase {
    const char* name;
    bool callerRefuses; // else the callee refuses when answering
};

class CallServiceRefusalTest : public CallServiceActionTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

// The caller is asked for permission before the start request, so a refusal leaves nothing on the
// service. The callee already has a ringing call, so its refusal must go out as a decline for the
// caller to stop ringing.
TEST_P(CallServiceRefusalTest, RefusedPermissionEndsTheCallAndOnlyAnAnsweringCalleeTellsTheService) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    CallComputer& refusing = GetParam().callerRefuses ? *b : *a1;
    refusing.permissions->requestResult = false;
    if (GetParam().callerRefuses) {
        const auto placing = start(b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"),
                                                             CallState::Media::Video));
        settle([&] { return placing->finished; }, "the placing ends");
        EXPECT_EQ(calls.startedCalls(), 0) << "the service never hears of the call";
    } else {
        ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Video, {a2}));
        const auto answering = start(a1->service->accept());
        settle([&] { return answering->finished; }, "the answer ends");
        settle([&] { return b->state().is<CallState::Terminal>(); }, "the caller hears the decline");
        EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Declined);
    }
    EXPECT_EQ(terminalKind(refusing.state()), CallState::TerminalReason::Kind::PermissionDenied);
    // A refused permission is a reason for ending, not a failure, so no error text is set.
    EXPECT_EQ(refusing.state().error, std::nullopt);
    // The end of media use is announced once even though the call never connected.
    EXPECT_EQ(refusing.mediaDidEnd.size(), 1);
    EXPECT_FALSE(refusing.service->isUsingMedia());
}

const RefusalCase kRefusalCases[] = {{"Caller", true}, {"Callee", false}};

INSTANTIATE_TEST_SUITE_P(Refusals, CallServiceRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Invitations against the current call -----------------------------------------------------------

TEST_F(CallServiceActionTest, InvitationIsIgnoredDuringACallAndReplacesAFinishedOne) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    // Signed in to Bob's account, so Alice can be called again while b is busy with the first
    // call.
    ChatStoreClient& bobsSecond = secondDevice(*b->client);
    CallComputer& b2 = callComputer(bobsSecond);
    ASSERT_NO_FATAL_FAILURE(listen(b2));
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const auto answering = start(a1->service->accept());
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");
    settle([&] { return a2->state().is<CallState::Terminal>(); }, "the second computer stands down");
    // A full copy of the state, so the comparison further down catches any trace the second
    // invitation leaves on the busy computer.
    const CallState connected = a1->state();

    // Bob's other computer calls Alice too.
    const auto again = start(
        b2.service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
    settle([&] { return again->finished; }, "the second call is placed");
    settle([&] { return a2->state().is<CallState::IncomingRinging>(); }, "the finished call is replaced");
    EXPECT_EQ(a2->state().callID, b2.state().callID);
    clock.advance(4s); // the polls go round twice
    // One notification for each of the two calls. The polls have repeated the second invitation by
    // now, and it must not be counted again.
    settle([&] { return a2->notified.size() == 2; }, "");
    EXPECT_EQ(a1->state(), connected) << "no ringing during a call";
    EXPECT_EQ(a1->notified.size(), 1);
    EXPECT_EQ(a1->application.attentionRequests, 1);
    EXPECT_EQ(a2->application.attentionRequests, 2) << "the same invitation from feed and poll rings once";
    // The busy computer must not decline on its own: a2 belongs to the same user and is still
    // ringing.
    EXPECT_EQ(calls.calls().last().state, DevelopmentCallService::State::Ringing)
        << "the busy callee tells nothing";
}

TEST_F(CallServiceActionTest, DismissClearsOnlyAFinishedCallWithItsWarning) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio, {a2}));
    const CallState ringing = a1->state();
    // The call is still ringing, so this must change nothing; dismissing is not a way to decline.
    a1->service->dismissTerminal();
    EXPECT_EQ(a1->state(), ringing);

    const auto declining = start(a1->service->decline());
    settle([&] { return declining->finished; }, "the decline ends");
    a1->media->deliverEvent(CallMediaSessionEvent::Warning{QStringLiteral("x")}); // dropped: no media
    // Now the call is terminal, so the same method takes the state back to Idle and drops the call
    // ID with it.
    a1->service->dismissTerminal();
    EXPECT_TRUE(a1->state().is<CallState::Idle>());
    EXPECT_EQ(a1->state().callID, std::nullopt);
    EXPECT_EQ(a1->service->signalingWarning(), std::nullopt);
}

} // namespace
