#include "calls/HTTPCallTransport.h"
#include "calls/VerifiedChatCallKeyProvider.h"

#include "dev/service/DevelopmentCallService.h"

#include "ChatStoreFixture.h"

#include <deque>
#include <memory>

namespace {

using devservice::DevelopmentCallService;

// Bob calls Alice, who has two computers, over the fake service: every computer drives its own
// transport over its session and its own key provider over its chat store, in the order the call
// service uses them. Without a media layer the call ends at checked credentials and equal keys.
class CallSignallingScenarioTest : public ChatStoreFixture {
protected:
    // One computer as its call service sees it.
    struct Computer {
        ChatStoreClient* client = nullptr;
        std::unique_ptr<HTTPCallTransport> transport;
        std::unique_ptr<VerifiedChatCallKeyProvider> provider;
        CallLocalIdentity identity;
        std::optional<QString> cursor;
    };

    CallSignallingScenarioTest() {
        calls.setClock(&clock);
        // Grants name the media server the build is configured with.
        calls.setMediaURL(HTTPCallTransport::configuredMediaServerURL().toString());
    }

    // Stores and sessions end before the fake service (the fixture's destructor), the computers'
    // call objects before them.
    void TearDown() override { computers.clear(); }

    Computer& callComputer(ChatStoreClient& c) {
        Computer& computer = computers.emplace_back();
        computer.client = &c;
        LiveSession* session = c.session.get();
        computer.transport = std::make_unique<HTTPCallTransport>(
            [session](QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop) {
                return session->callsJSON(std::move(path), std::move(method), std::move(body), stop);
            },
            [session](QString path, std::optional<QString> lastEventID, std::stop_token stop) {
                return session->callsSSE(std::move(path), std::move(lastEventID), stop);
            },
            clock);
        computer.provider = std::make_unique<VerifiedChatCallKeyProvider>(*c.store);
        return computer;
    }

    // Listening: the identity, the stored cursor, then the feed's first page, which places the
    // computer at the head.
    void listen(Computer& computer) {
        computer.identity = computer.provider->localIdentity();
        computer.cursor = computer.provider->eventCursor();
        ASSERT_FALSE(computer.cursor.has_value());
        const auto page = run(computer.transport->nextEvents(computer.identity, computer.cursor));
        ASSERT_TRUE(page.ok()) << errorOf(page).toStdString();
        EXPECT_TRUE(page.value->events.isEmpty());
        adopt(computer, *page.value);
    }

    // The call service keeps the page's cursor when it moves.
    static void adopt(Computer& computer, const CallEventPage& page) {
        ASSERT_TRUE(page.cursor.has_value());
        if (page.cursor != computer.cursor) {
            computer.provider->persistEventCursor(*page.cursor);
            computer.cursor = page.cursor;
        }
        EXPECT_EQ(computer.provider->eventCursor(), computer.cursor);
    }

    // The next page that carries an event (pages of other users' ringing move only the cursor).
    CallTransportEvent nextEvent(Computer& computer) {
        for (int page = 0; page < 5; ++page) {
            const auto read = run(computer.transport->nextEvents(computer.identity, computer.cursor));
            EXPECT_TRUE(read.ok()) << errorOf(read).toStdString();
            if (!read.ok()) {
                break;
            }
            adopt(computer, *read.value);
            if (!read.value->events.isEmpty()) {
                EXPECT_EQ(read.value->events.size(), 1);
                return read.value->events.first();
            }
        }
        ADD_FAILURE() << "no event reached the computer";
        return CallTransportEvent::Declined{};
    }

    // Alice's two computers and Bob's, each listening at the head of its feed.
    void setUpComputers() {
        ChatStoreClient& a = client(alice);
        ready(a);
        ChatStoreClient& a2 = secondDevice(a);
        ChatStoreClient& b = client(bob);
        ready(b);
        aliceFirst = &callComputer(a);
        aliceSecond = &callComputer(a2);
        bobs = &callComputer(b);
        for (Computer* computer : {aliceFirst, aliceSecond, bobs}) {
            ASSERT_NO_FATAL_FAILURE(listen(*computer));
        }
    }

    // Places a call from Bob's computer to Alice: the client call id and the prepared key.
    std::pair<QUuid, PreparedCallMediaKey> bobCallsAlice() {
        const QUuid callID = QUuid::createUuid();
        const auto prepared = run(bobs->provider->prepareOutgoingKey(callID, aliceFirst->client->accountID,
                                                                     CallState::Media::Audio));
        EXPECT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
        if (!prepared.ok()) {
            return {};
        }
        const auto started = run(bobs->transport->startOutgoing(OutgoingCallRequest{
            callID, aliceFirst->client->accountID, CallState::Media::Audio, prepared.value->offer}));
        EXPECT_TRUE(started.ok()) << errorOf(started).toStdString();
        return {callID, *prepared.value};
    }

    // A computer whose answer comes after another one's: it learns that the other computer took the
    // call and stands down, as does its feed.
    void answersTooLate(Computer& computer, const QUuid& callID, const AcceptedCallInfo& taken) {
        const auto late = run(computer.transport->accept(callID, computer.identity.deviceID));
        ASSERT_TRUE(late.ok()) << errorOf(late).toStdString();
        const QList<devservice::RecordedRequest> recorded = fake.requests();
        const QByteArray serverCall = "/mobile/calls/" + calls.calls().first().id.toUtf8();
        ASSERT_GE(recorded.size(), 2);
        EXPECT_EQ(recorded.at(recorded.size() - 2).path, serverCall + "/accept"); // refused as settled
        EXPECT_EQ(recorded.last().method, "GET");
        EXPECT_EQ(recorded.last().path, serverCall); // then read
        EXPECT_EQ(late.value->acceptedDeviceID, taken.acceptedDeviceID);
        EXPECT_EQ(late.value->startedAt, taken.startedAt);
        const CallTransportEvent seen = nextEvent(computer);
        const auto* accepted = std::get_if<CallTransportEvent::Accepted>(&seen.value);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->info, taken);
        EXPECT_EQ(calls.calls().first().acceptedByDeviceID, ChatE2EE::canonicalUUID(taken.acceptedDeviceID));
    }

    // A video call's invite from `caller` (its user and device), its envelope made for `computer`.
    static void expectInvite(const IncomingCallInvite& invite, const QUuid& callID,
                             const CallLocalIdentity& caller, const Computer& computer,
                             const QDateTime& expiresAt) {
        EXPECT_EQ(invite.callID, callID);
        EXPECT_EQ(invite.peerID, caller.userID);
        EXPECT_EQ(invite.media, CallState::Media::Video);
        EXPECT_EQ(invite.expiresAt, expiresAt);
        ASSERT_EQ(invite.keyEnvelope.recipientDeviceID, computer.identity.deviceID);
        EXPECT_EQ(invite.keyEnvelope.senderDeviceID, caller.deviceID);
    }

    // Checked credentials into one room, each naming the other's device.
    static void expectOneRoom(const CallJoinCredentials& callerSide, const CallJoinCredentials& answererSide,
                              const AcceptedCallInfo& info, const QDateTime& now) {
        EXPECT_EQ(callerSide.serverURL, HTTPCallTransport::configuredMediaServerURL());
        EXPECT_EQ(callerSide.roomName, answererSide.roomName);
        EXPECT_FALSE(callerSide.participantToken.isEmpty());
        EXPECT_NE(callerSide.participantToken, answererSide.participantToken);
        EXPECT_EQ(callerSide.localDeviceID, answererSide.remoteDeviceID);
        EXPECT_EQ(callerSide.remoteDeviceID, answererSide.localDeviceID);
        EXPECT_EQ(callerSide.startedAt, info.startedAt);
        EXPECT_GT(answererSide.expiresAt, now);
    }

    DevelopmentCallService calls{fake, accounts, chat};
    std::deque<Computer> computers;
    Computer* aliceFirst = nullptr;
    Computer* aliceSecond = nullptr;
    Computer* bobs = nullptr;
};

template <class Case>
const Case* as(const CallTransportEvent& event) {
    return std::get_if<Case>(&event.value);
}

TEST_F(CallSignallingScenarioTest, BobCallsAliceTwoComputersRingOneAnswersTheOtherStandsDown) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    Computer& a1 = *aliceFirst;
    Computer& a2 = *aliceSecond;
    Computer& b = *bobs;
    ChatStoreClient& a = *a1.client;
    ChatStoreClient& bClient = *b.client;

    // Alice's computers wait on the feed while Bob places the call.
    const auto ringing1 = testing_support::start(a1.transport->nextEvents(a1.identity, a1.cursor));
    const auto ringing2 = testing_support::start(a2.transport->nextEvents(a2.identity, a2.cursor));
    ASSERT_TRUE(testing_support::waitUntil([&] { return calls.feed().waiting(alice.id) == 2; }));

    const QUuid callID = QUuid::createUuid();
    const QUuid aliceID = a.accountID;
    const QUuid bobID = bClient.accountID;
    const CallLocalIdentity bobIdentity = b.provider->localIdentity();
    const auto prepared = run(b.provider->prepareOutgoingKey(callID, aliceID, CallState::Media::Video));
    ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
    ASSERT_EQ(prepared.value->offer.senderDeviceID, bobIdentity.deviceID);
    ASSERT_EQ(prepared.value->keysByRecipientDeviceID.size(), 2);
    const auto started = run(b.transport->startOutgoing(
        OutgoingCallRequest{callID, aliceID, CallState::Media::Video, prepared.value->offer}));
    ASSERT_TRUE(started.ok()) << errorOf(started).toStdString();

    // Both computers ring, each with its own envelope, and each opens the one key Bob made.
    QByteArray keys[2];
    IncomingCallInvite invites[2];
    int index = 0;
    for (auto [computer, ringing] : {std::pair{&a1, ringing1}, std::pair{&a2, ringing2}}) {
        ASSERT_TRUE(testing_support::waitUntil([&] { return ringing->finished; }));
        ASSERT_TRUE(ringing->ok()) << errorOf(*ringing).toStdString();
        adopt(*computer, *ringing->value);
        ASSERT_EQ(ringing->value->events.size(), 1);
        const auto* incoming = as<CallTransportEvent::Incoming>(ringing->value->events.first());
        ASSERT_NE(incoming, nullptr);
        const IncomingCallInvite& invite = incoming->invite;
        ASSERT_NO_FATAL_FAILURE(expectInvite(invite, callID, {bobID, bobIdentity.deviceID}, *computer,
                                             clock.wallNow().addSecs(60)));
        const auto key = run(computer->provider->openIncomingKey(invite.callID, invite.peerID, invite.media,
                                                                 invite.keyEnvelope));
        ASSERT_TRUE(key.ok()) << errorOf(key).toStdString();
        EXPECT_EQ(key.value->size(), 32);
        EXPECT_EQ(*key.value, prepared.value->keysByRecipientDeviceID.value(computer->identity.deviceID));
        keys[index] = *key.value;
        invites[index++] = invite;
    }
    EXPECT_EQ(keys[0], keys[1]);

    // The second computer answers.
    const auto answered = run(a2.transport->accept(callID, a2.identity.deviceID));
    ASSERT_TRUE(answered.ok()) << errorOf(answered).toStdString();
    const AcceptedCallInfo info = *answered.value;
    EXPECT_EQ(info.callID, callID);
    EXPECT_EQ(info.callerDeviceID, invites[1].keyEnvelope.senderDeviceID);
    EXPECT_EQ(info.acceptedDeviceID, a2.identity.deviceID);

    ASSERT_NO_FATAL_FAILURE(answersTooLate(a1, callID, info));

    // Bob hears of the answer, takes the key under the answering device, checks it and joins.
    const CallTransportEvent seenByB = nextEvent(b);
    const auto* accepted = as<CallTransportEvent::Accepted>(seenByB);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->info, info);
    ASSERT_TRUE(prepared.value->keysByRecipientDeviceID.contains(accepted->info.acceptedDeviceID));
    const QByteArray bobKey = prepared.value->keysByRecipientDeviceID.value(accepted->info.acceptedDeviceID);
    const auto answererValid =
        run(b.provider->validateActivePeerDevice(accepted->info.acceptedDeviceID, aliceID));
    ASSERT_TRUE(answererValid.ok()) << errorOf(answererValid).toStdString();
    const auto bobGrant = run(b.transport->joinGrant(
        callID, bobIdentity.deviceID, accepted->info.acceptedDeviceID, accepted->info.startedAt));
    ASSERT_TRUE(bobGrant.ok()) << errorOf(bobGrant).toStdString();

    // Alice's answering computer checks the caller's device and joins too.
    const auto callerValid = run(a2.provider->validateActivePeerDevice(info.callerDeviceID, bobID));
    ASSERT_TRUE(callerValid.ok()) << errorOf(callerValid).toStdString();
    const auto aliceGrant =
        run(a2.transport->joinGrant(callID, a2.identity.deviceID, info.callerDeviceID, info.startedAt));
    ASSERT_TRUE(aliceGrant.ok()) << errorOf(aliceGrant).toStdString();

    expectOneRoom(*bobGrant.value, *aliceGrant.value, info, clock.wallNow());
    EXPECT_EQ(bobKey, keys[1]) << "one key on both sides";

    // The computer that stood down gets no grant.
    const auto refused =
        run(a1.transport->joinGrant(callID, a1.identity.deviceID, info.callerDeviceID, info.startedAt));
    EXPECT_FALSE(refused.ok());

    // Bob hangs up; both of Alice's computers hear it.
    const auto ended = run(b.transport->end(callID, bobIdentity.deviceID));
    ASSERT_TRUE(ended.ok()) << errorOf(ended).toStdString();
    for (Computer* computer : {&a1, &a2}) {
        const CallTransportEvent last = nextEvent(*computer);
        ASSERT_NE(as<CallTransportEvent::Ended>(last), nullptr);
        EXPECT_EQ(as<CallTransportEvent::Ended>(last)->callID, callID);
    }
    EXPECT_EQ(calls.calls().first().state, DevelopmentCallService::State::Ended);
}

TEST_F(CallSignallingScenarioTest, ComputerThatSleptThroughACallCatchesUpFromItsStoredCursor) {
    ASSERT_NO_FATAL_FAILURE(setUpComputers());
    Computer& a1 = *aliceFirst;
    Computer& b = *bobs;
    ChatStoreClient& sleeper = *aliceSecond->client;
    const QString storedCursor = *aliceSecond->cursor;

    // The whole call happens while Alice's second computer is away.
    const auto [callID, prepared] = bobCallsAlice();
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(as<CallTransportEvent::Incoming>(nextEvent(a1)), nullptr);
    const auto answered = run(a1.transport->accept(callID, a1.identity.deviceID));
    ASSERT_TRUE(answered.ok()) << errorOf(answered).toStdString();
    const auto ended = run(b.transport->end(callID, b.provider->localIdentity().deviceID));
    ASSERT_TRUE(ended.ok()) << errorOf(ended).toStdString();

    // It starts again with a new store and a new transport; the cursor comes from its keychain.
    restart(sleeper);
    Computer& back = callComputer(sleeper);
    back.identity = back.provider->localIdentity();
    back.cursor = back.provider->eventCursor();
    ASSERT_EQ(back.cursor, storedCursor);

    // The ringing is reported as it was; the answer of a call that has ended since gives no event
    // but moves the cursor on, so the end is reached instead of the same position failing for ever.
    const auto ringing = run(back.transport->nextEvents(back.identity, back.cursor));
    ASSERT_TRUE(ringing.ok()) << errorOf(ringing).toStdString();
    ASSERT_EQ(ringing.value->events.size(), 1);
    EXPECT_NE(as<CallTransportEvent::Incoming>(ringing.value->events.first()), nullptr);
    adopt(back, *ringing.value);
    const auto stale = run(back.transport->nextEvents(back.identity, back.cursor));
    ASSERT_TRUE(stale.ok()) << errorOf(stale).toStdString();
    EXPECT_TRUE(stale.value->events.isEmpty());
    adopt(back, *stale.value);
    const CallTransportEvent last = nextEvent(back);
    ASSERT_NE(as<CallTransportEvent::Ended>(last), nullptr);
    EXPECT_EQ(as<CallTransportEvent::Ended>(last)->callID, callID);
    EXPECT_EQ(back.provider->eventCursor(), QString::number(calls.feed().latest(alice.id)));
}

} // namespace
