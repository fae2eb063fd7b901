/*
 * Runs pairings between computers of one account over the fake service: a new computer publishes a
 * request, the trusted one lists it, each side confirms its transcript, the trusted one approves
 * and the new one finishes. Tests either run single polls through poll() or start the loop and
 * move virtual time. Flow calls also end normally when they refuse to act, so the results are read
 * from the relay, the store, the prompt counters and the service's request log.
 */
#include "AutomaticChatPairingFixture.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"

#include <QSignalSpy>

namespace {

using Item = ChatPairingRelay::Item;

// A GET here reads the inbox and a POST publishes a request. A single record lives below it, under
// the request's id.
const QByteArray kInbox = "/mobile/chat/pairings";
// The text the store must report when the approval does not match the code that was verified on
// the new computer.
const QString kMismatch =
    QStringLiteral("Ключ подтверждения не совпадает с проверенным кодом. Привязка остановлена.");

class AutomaticChatPairingFlowTest : public AutomaticChatPairingFixture {
protected:
    // Runs one poll to its end without the loop. ok() also holds when the poll ends in an error
    // kept by the store, as with the substituted root below, so tests check the state afterwards.
    void poll(PairingComputer& c) {
        const auto polled = run(c.flow->poll(c.accountID()));
        ASSERT_TRUE(polled.ok());
    }
    // The new computer posts its request, and the trusted one lists it.
    Item postAndList(PairingComputer& requester, PairingComputer& trusted) {
        // The requester goes first, because the trusted computer can list only what the service
        // already holds.
        poll(requester);
        EXPECT_TRUE(requester.relay().outgoing().has_value())
            << requester.relay().error().value_or("").toStdString();
        poll(trusted);
        EXPECT_EQ(trusted.flow->pendingIncoming().size(), 1);
        // value(0) gives a default item for an empty list, so a failed expectation above does not
        // become an access out of range.
        return trusted.flow->pendingIncoming().value(0);
    }
    // Both users confirm what their screens show, and the trusted computer approves.
    void confirmAndApprove(PairingComputer& requester, PairingComputer& trusted, const Item& incoming) {
        ASSERT_TRUE(requester.relay().outgoing().has_value());
        // Each side confirms a transcript that its own flow computes from its own copy of the
        // request.
        requester.flow->setConfirmedRequesterTranscript(
            requester.flow->transcript(*requester.relay().outgoing()));
        // review() has to come before the confirmation, because it clears any incoming transcript
        // confirmed earlier.
        trusted.flow->review();
        ASSERT_EQ(trusted.flow->selectedIncoming(), incoming);
        trusted.flow->setConfirmedIncomingTranscript(trusted.flow->transcript(incoming));
        // ok() alone proves nothing here, since approve() also ends normally when it refuses. The
        // approved id below is the evidence.
        ASSERT_TRUE(run(trusted.flow->approve(incoming)).ok());
        ASSERT_EQ(trusted.flow->approvedIncomingID(), incoming.id)
            << trusted.relay().error().value_or("").toStdString();
    }
    // A pairing up to the approval: the new computer's outgoing item reads "approved" afterwards.
    void approvedUpToFinish(PairingComputer& requester, PairingComputer& trusted) {
        const Item incoming = postAndList(requester, trusted);
        confirmAndApprove(requester, trusted, incoming);
        poll(requester); // re-reads the request, now approved (and may finish)
    }
};

TEST_F(AutomaticChatPairingFlowTest, TwoClientsOfOneAccountPairAutomatically) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    // A poll never prompts, so the chats must be open beforehand for the loop to finish the
    // pairing by itself. With the lock off this unlock asks for nothing, which the counters at the
    // end confirm.
    ASSERT_TRUE(run(requester.gate->unlock()).ok());
    ASSERT_TRUE(requester.gate->isUnlocked());

    // The new computer's loop posts its request at once.
    requester.flow->startPolling();
    until([&] { return requester.relay().outgoing().has_value(); });
    // A failure in until() does not end the test, so the value is checked again before it is
    // dereferenced.
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    const Item outgoing = *requester.relay().outgoing();
    EXPECT_EQ(outgoing.status, QStringLiteral("pending"));

    poll(trusted);
    ASSERT_EQ(trusted.flow->pendingIncoming().size(), 1);
    const Item incoming = trusted.flow->pendingIncoming().first();
    EXPECT_EQ(incoming.requestCode, outgoing.requestCode);

    // Both devices show the same code, over the same root.
    const std::optional<QString> shownOnNew = requester.flow->verificationCode(outgoing);
    const std::optional<QString> shownOnTrusted = trusted.flow->verificationCode(incoming);
    ASSERT_TRUE(shownOnNew.has_value());
    EXPECT_EQ(shownOnNew, shownOnTrusted);
    EXPECT_EQ(shownOnNew->size(), 39);

    // Until now the new computer has only shown its code. The confirmation set in here is what
    // lets its next poll finish.
    confirmAndApprove(requester, trusted, incoming);
    EXPECT_EQ(pairings.approvals(), 1);
    // The trusted sheet stays open in the approved state.
    EXPECT_EQ(trusted.flow->selectedIncoming(), incoming);

    // The new computer's next poll sees the approval and finishes by itself.
    nextPoll(requester);
    until([&] { return !requester.store().pairingRequired(); });
    EXPECT_FALSE(requester.relay().outgoing().has_value());
    ASSERT_TRUE(requester.store().localDevice().has_value());
    // The request is published under the new computer's device id, so the paired store must carry
    // that same id.
    EXPECT_EQ(ChatE2EE::canonicalUUID(requester.store().localDevice()->deviceID()), incoming.id);
    EXPECT_EQ(requester.store().error(), std::nullopt);
    // Neither needed a prompt with the lock off.
    EXPECT_EQ(*requester.unlockPrompts, 0);
    EXPECT_EQ(*trusted.unlockPrompts, 0);
    requester.flow->stopPolling();
}

TEST_F(AutomaticChatPairingFlowTest, AnotherRootGivesAnotherCodeAndTheFinishRefuses) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    ASSERT_TRUE(run(requester.gate->unlock()).ok());
    // The inbox the new computer reads names a substituted root.
    const QString aliceText = ChatE2EE::canonicalUUID(requester.client->accountID);
    // The trusted computer has already registered the account's root, so a registry must exist.
    const auto* registry = chat.registry(aliceText);
    ASSERT_NE(registry, nullptr);
    const QString substituted = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x5a'));
    // The epoch stays as it is and only the root changes, so a difference between the two codes
    // comes from the root alone.
    pairings.setInboxIdentity(aliceText, registry->identityEpoch, substituted);
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    // Put back before the trusted computer polls, since both read the inbox of the same account.
    // From here on only the new computer has seen the false root.
    pairings.setInboxIdentity(aliceText, registry->identityEpoch,
                              ChatE2EE::base64URLEncodedString(registry->rootPublicKey));

    poll(trusted);
    ASSERT_EQ(trusted.flow->pendingIncoming().size(), 1);
    const Item incoming = trusted.flow->pendingIncoming().first();
    const std::optional<QString> shownOnNew = requester.flow->verificationCode(*requester.relay().outgoing());
    const std::optional<QString> shownOnTrusted = trusted.flow->verificationCode(incoming);
    ASSERT_TRUE(shownOnNew && shownOnTrusted);
    EXPECT_NE(*shownOnNew, *shownOnTrusted);

    // Even when both users (wrongly) confirm, the approval carries the real root and is refused.
    confirmAndApprove(requester, trusted, incoming);
    // The gate is open and the request is confirmed, so this poll gets as far as finishing. The
    // store then refuses: the item reads approved, pairing is still required and the mismatch text
    // is set.
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    const Item approved = *requester.relay().outgoing();
    EXPECT_EQ(approved.status, QStringLiteral("approved"));
    EXPECT_TRUE(requester.store().pairingRequired());
    EXPECT_EQ(requester.store().error(), kMismatch);

    // Finishing by hand must be no way around the check: the same refusal, with the approved item
    // kept.
    ASSERT_TRUE(run(requester.flow->finishOutgoing(approved, std::nullopt)).ok());
    EXPECT_TRUE(requester.store().pairingRequired());
    EXPECT_EQ(requester.relay().outgoing(), approved);
    EXPECT_EQ(requester.store().error(), kMismatch);
}

TEST_F(AutomaticChatPairingFlowTest, LockedChatsWaitForTheUserAndFinishOnOpenChats) {
    PairingComputer& trusted = trustedComputer();
    // The lock is on and the gate is left closed, which is the one thing that keeps the approved
    // request from finishing.
    PairingComputer& requester = newComputer(/*chatLockOn=*/true);
    approvedUpToFinish(requester, trusted);
    // Polls never prompt: the approved, confirmed request waits.
    poll(requester);
    EXPECT_EQ(*requester.unlockPrompts, 0);
    EXPECT_TRUE(requester.store().pairingRequired());
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    const Item approved = *requester.relay().outgoing();
    ASSERT_EQ(approved.status, QStringLiteral("approved"));

    // A cancelled unlock leaves request and confirmation as they were.
    *requester.refuseUnlock = true;
    // Remembered so that the refused unlock can be shown to keep the confirmation. Losing it would
    // make the user compare the codes again.
    const std::optional<QString> confirmation = requester.flow->confirmedRequesterTranscript();
    ASSERT_TRUE(run(requester.flow->finishOutgoing(approved, std::nullopt)).ok());
    // The refused prompt counts as well, so the successful one below brings the total to two.
    EXPECT_EQ(*requester.unlockPrompts, 1);
    EXPECT_TRUE(requester.store().pairingRequired());
    EXPECT_EQ(requester.relay().outgoing(), approved);
    EXPECT_EQ(requester.flow->confirmedRequesterTranscript(), confirmation);

    // "Открыть чаты" unlocks and finishes.
    *requester.refuseUnlock = false;
    ASSERT_TRUE(run(requester.flow->finishOutgoing(approved, std::nullopt)).ok());
    EXPECT_EQ(*requester.unlockPrompts, 2);
    EXPECT_FALSE(requester.store().pairingRequired());
    EXPECT_FALSE(requester.relay().outgoing().has_value());
}

// One way in which an approved item cannot be finished. expiresIn is added to the virtual wall
// time when the test runs: -1 s has just expired and 0 s expires exactly now.
struct UnfinishableCase {
    const char* name;
    bool withApprovalCode;
    std::chrono::seconds expiresIn;
};

class UnfinishableItemTest : public AutomaticChatPairingFlowTest,
                             public ::testing::WithParamInterface<UnfinishableCase> {};

// An approved item without its code, or past its expiry (equal to now included), is never finished:
// not even the chats are opened for it.
TEST_P(UnfinishableItemTest, IsNeverFinished) {
    // The result is not needed. The call gives the account its root, without which the next
    // computer would not have to be paired.
    trustedComputer();
    // With the lock on, any attempt to open the chats would show up in the prompt counter.
    PairingComputer& requester = newComputer(/*chatLockOn=*/true);
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    Item item = *requester.relay().outgoing();
    // A confirmation given while the request is pending still counts once it is approved, as the
    // completed pairings in the other tests show. The status can therefore change after this line.
    requester.flow->setConfirmedRequesterTranscript(requester.flow->transcript(item));
    // Edits a local copy. The service's record stays pending, so the item handed to
    // finishOutgoing() is all that claims an approval.
    item.status = QStringLiteral("approved");
    item.approvalCode = GetParam().withApprovalCode
                            ? std::optional(QStringLiteral("velarin-chat-pair-approval-v1:x"))
                            : std::nullopt;
    // Taken from the virtual clock, so the zero row yields an expiry equal to now. A UTC offset
    // written as +00:00 is turned into Z.
    item.expiresAt = clock.wallNow()
                         .addSecs(GetParam().expiresIn.count())
                         .toString(Qt::ISODateWithMs)
                         .replace("+00:00", "Z");
    // The store may already hold an error from its activation, so the test asks for no change
    // rather than for no error.
    const std::optional<QString> errorBefore = requester.store().error();

    ASSERT_TRUE(run(requester.flow->finishOutgoing(item, std::nullopt)).ok());
    EXPECT_EQ(*requester.unlockPrompts, 0);
    EXPECT_TRUE(requester.store().pairingRequired());
    EXPECT_EQ(requester.store().error(), errorBefore);
}

// Each row has a single defect: the first has five minutes left but no code, the other two have a
// code but no time left.
INSTANTIATE_TEST_SUITE_P(Items, UnfinishableItemTest,
                         ::testing::Values(UnfinishableCase{"NoApprovalCode", false, std::chrono::minutes(5)},
                                           UnfinishableCase{"Expired", true, std::chrono::seconds(-1)},
                                           UnfinishableCase{"ExpiringNow", true, std::chrono::seconds(0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutomaticChatPairingFlowTest, ThePollActivatesAStoreThatDoesNotYetRequirePairingBeforeFinishing) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    ASSERT_TRUE(run(requester.gate->unlock()).ok());
    const Item incoming = postAndList(requester, trusted);
    confirmAndApprove(requester, trusted, incoming);
    // A store that has not loaded yet (started again) does not say that pairing is required.
    restart(*requester.client);
    // A second gate and flow over the same client, which start without the confirmation given to
    // the earlier flow.
    PairingComputer& restarted = computer(*requester.client, false);
    ASSERT_TRUE(run(restarted.gate->unlock()).ok());
    ASSERT_FALSE(restarted.store().pairingRequired());
    poll(restarted); // posts the same code, finds it approved; the flow has no confirmation yet
    ASSERT_TRUE(restarted.relay().outgoing().has_value());
    ASSERT_EQ(restarted.relay().outgoing()->status, QStringLiteral("approved"));
    // False here means that the store has not loaded, not that it is paired. Without a
    // confirmation the poll leaves it in that state.
    EXPECT_FALSE(restarted.store().pairingRequired());
    restarted.flow->setConfirmedRequesterTranscript(
        restarted.flow->transcript(*restarted.relay().outgoing()));
    // With the confirmation in place, this one poll takes the store from not loaded to paired.
    poll(restarted);
    EXPECT_FALSE(restarted.store().pairingRequired());
    // pairingRequired() was false before the poll too, so the local device is what tells a paired
    // store from one that has not loaded.
    EXPECT_TRUE(restarted.store().localDevice().has_value());
    EXPECT_FALSE(restarted.relay().outgoing().has_value());
}

TEST_F(AutomaticChatPairingFlowTest, StartingAgainGivesANewCodeThatTheOldConfirmationDoesNotCover) {
    trustedComputer();
    PairingComputer& requester = newComputer();
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    const Item first = *requester.relay().outgoing();
    // Kept so that the confirmation of the first request can be offered again for the second.
    const std::optional<QString> firstTranscript = requester.flow->transcript(first);
    requester.flow->setConfirmedRequesterTranscript(firstTranscript);

    // Drops the request and its confirmation at once, before any poll.
    requester.flow->restartOutgoing();
    EXPECT_FALSE(requester.relay().outgoing().has_value());
    EXPECT_EQ(requester.flow->confirmedRequesterTranscript(), std::nullopt);

    // Nothing is outgoing any more, so this poll publishes a new request.
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    const Item second = *requester.relay().outgoing();
    EXPECT_NE(second.requestCode, first.requestCode);
    EXPECT_NE(second.id, first.id);
    EXPECT_NE(requester.flow->verificationCode(second), requester.flow->verificationCode(first));
    // Puts the old confirmation back on purpose. It is compared with the transcript of the item in
    // question, so it must not cover the second request.
    requester.flow->setConfirmedRequesterTranscript(firstTranscript);
    EXPECT_FALSE(requester.flow->requesterConfirmed(second));
}

TEST_F(AutomaticChatPairingFlowTest, StartingAgainOnATrustedComputerReportsItsOwnText) {
    PairingComputer& trusted = trustedComputer();
    // No poll is needed: the relay holds the failure text as soon as the call returns.
    trusted.flow->restartOutgoing();
    EXPECT_EQ(trusted.relay().error(), QStringLiteral("Не удалось начать привязку заново."));
}

TEST_F(AutomaticChatPairingFlowTest, AConfirmationCoversOnlyItsOwnRequest) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& first = newComputer();
    PairingComputer& second = newComputer();
    // Both requests are posted before the trusted computer polls, so a single poll lists the two
    // together.
    poll(first);
    poll(second);
    poll(trusted);
    ASSERT_EQ(trusted.flow->pendingIncoming().size(), 2);
    const Item a = trusted.flow->pendingIncoming().at(0);
    const Item b = trusted.flow->pendingIncoming().at(1);

    trusted.flow->setConfirmedIncomingTranscript(trusted.flow->transcript(a));
    EXPECT_TRUE(trusted.flow->incomingConfirmed(a));
    EXPECT_FALSE(trusted.flow->incomingConfirmed(b));
    // Request a is confirmed and b is approved. The call ends normally but must leave no approved
    // id and no approval at the service.
    ASSERT_TRUE(run(trusted.flow->approve(b)).ok());
    EXPECT_EQ(trusted.flow->approvedIncomingID(), std::nullopt);
    EXPECT_EQ(pairings.approvals(), 0);
    // An approval reads the record again before it posts. Zero reads show that the missing
    // confirmation stopped it before it reached the network.
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings/" + b.id.toUtf8()), 0);

    // The same request under another account id is another transcript.
    std::optional<LiveSnapshot> other = trusted.client->session->snapshot();
    // Only the account id changes. Item a and its stored confirmation stay the same, so the id
    // alone must make the transcript differ.
    other->account.id = bob.id;
    LiveSessionTestPeer::setSnapshot(*trusted.client->session, other);
    EXPECT_FALSE(trusted.flow->incomingConfirmed(a));
    // The confirmation that covered a under Alice's id no longer does, so nothing is sent for it
    // either.
    ASSERT_TRUE(run(trusted.flow->approve(a)).ok());
    EXPECT_EQ(pairings.approvals(), 0);
}

TEST_F(AutomaticChatPairingFlowTest, RejectingClosesTheSheetAndNeedsNoConfirmation) {
    PairingComputer& trusted = trustedComputer(/*chatLockOn=*/true);
    PairingComputer& requester = newComputer();
    // Requests can be listed while the trusted computer's chats are still locked; deciding on one
    // is what opens them.
    const Item incoming = postAndList(requester, trusted);
    trusted.flow->review();
    ASSERT_TRUE(trusted.flow->selectedIncoming().has_value());

    // No transcript has been confirmed at this point, and the rejection must go through all the
    // same.
    ASSERT_TRUE(run(trusted.flow->reject(incoming)).ok());
    EXPECT_EQ(*trusted.unlockPrompts, 1); // the chats were opened first
    EXPECT_EQ(trusted.flow->selectedIncoming(), std::nullopt);
    EXPECT_EQ(pairings.rejections(), 1);
    EXPECT_TRUE(trusted.flow->pendingIncoming().isEmpty());

    // The new computer keeps its rejected request and shows the status instead of dropping the
    // item.
    poll(requester);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    EXPECT_EQ(requester.relay().outgoing()->status, QStringLiteral("rejected"));
}

TEST_F(AutomaticChatPairingFlowTest, AnUnlockTheUserRefusesApprovesNothing) {
    PairingComputer& trusted = trustedComputer(/*chatLockOn=*/true);
    PairingComputer& requester = newComputer();
    const Item incoming = postAndList(requester, trusted);
    trusted.flow->review();
    // Confirmed, so that the refused unlock is the only thing left to stop the approval.
    trusted.flow->setConfirmedIncomingTranscript(trusted.flow->transcript(incoming));
    *trusted.refuseUnlock = true;
    // Refusing the prompt ends the call normally: no error reaches the caller, and the gate stays
    // locked.
    ASSERT_TRUE(run(trusted.flow->approve(incoming)).ok());
    EXPECT_EQ(*trusted.unlockPrompts, 1);
    EXPECT_EQ(trusted.flow->approvedIncomingID(), std::nullopt);
    EXPECT_EQ(pairings.approvals(), 0);
    EXPECT_FALSE(trusted.gate->isUnlocked());
}

TEST_F(AutomaticChatPairingFlowTest, ReviewOpensTheFirstPendingRequestUnconfirmed) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& first = newComputer();
    PairingComputer& second = newComputer();
    poll(first);
    poll(second);
    poll(trusted);
    ASSERT_EQ(trusted.flow->pendingIncoming().size(), 2);
    ASSERT_TRUE(first.relay().outgoing().has_value());
    // Stands for a confirmation left over from an earlier request. If review() kept it, the sheet
    // would open with a confirmation already in place.
    trusted.flow->setConfirmedIncomingTranscript(QStringLiteral("earlier"));
    trusted.flow->review();
    EXPECT_EQ(trusted.flow->selectedIncoming(), trusted.flow->pendingIncoming().first());
    // The computer that posted first comes first in the list, so its request is the one opened.
    EXPECT_EQ(trusted.flow->selectedIncoming()->id, first.relay().outgoing()->id);
    EXPECT_EQ(trusted.flow->confirmedIncomingTranscript(), std::nullopt);
}

// --- The polling loop -----------------------------------------------------------------------------

TEST_F(AutomaticChatPairingFlowTest, PollsFollowEachOtherFiveSecondsAfterEachEnds) {
    trustedComputer();
    PairingComputer& requester = newComputer();
    requester.flow->startPolling();
    // A full interval until the next deadline means that the first poll has ended and the loop has
    // just gone to sleep.
    until([&] {
        return clock.nextDeadline() ==
               std::optional<Clock::Duration>(AutomaticChatPairingModifier::kPollInterval);
    });
    // The first poll reads the inbox once and publishes the request once.
    EXPECT_EQ(sent("GET", kInbox), 1);
    EXPECT_EQ(sent("POST", kInbox), 1);

    // Four of the five seconds pass, so one is left and nothing may be sent. The single second
    // further down makes the poll due.
    clock.advance(std::chrono::seconds(4));
    // Gives a loop that woke too early the chance to send its request, so that the count below
    // would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(sent("GET", kInbox), 1);
    clock.advance(std::chrono::seconds(1));
    until([&] {
        return clock.nextDeadline() ==
               std::optional<Clock::Duration>(AutomaticChatPairingModifier::kPollInterval);
    });
    EXPECT_EQ(sent("GET", kInbox), 2);
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    // The second poll reads the computer's own record, since a request is already outgoing.
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings/" + requester.relay().outgoing()->id.toUtf8()), 1);

    // Off screen: no more polls.
    requester.flow->stopPolling();
    // Six poll intervals, enough for a loop that is still running to show itself.
    clock.advance(std::chrono::seconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(sent("GET", kInbox), 2);
}

TEST_F(AutomaticChatPairingFlowTest, AnotherAccountStartsAFreshRunAndNoAccountStopsPolling) {
    trustedComputer();
    PairingComputer& requester = newComputer();
    requester.flow->startPolling();
    until([&] { return requester.relay().outgoing().has_value(); });
    ASSERT_TRUE(requester.relay().outgoing().has_value());
    // Set so that the test can tell whether the confirmation survives repeated account data and is
    // gone after a real change.
    requester.flow->setConfirmedRequesterTranscript(
        requester.flow->transcript(*requester.relay().outgoing()));
    const std::optional<LiveSnapshot> original = requester.client->session->snapshot();

    // The same account data again changes nothing.
    LiveSessionTestPeer::setSnapshot(*requester.client->session, original);
    EXPECT_TRUE(requester.relay().outgoing().has_value());
    EXPECT_TRUE(requester.flow->confirmedRequesterTranscript().has_value());

    // No account: the relay is reset without one and nothing is polled.
    LiveSessionTestPeer::setSnapshot(*requester.client->session, std::nullopt);
    // Checked without processing events: the reset happens while the snapshot is being set.
    EXPECT_FALSE(requester.relay().outgoing().has_value());
    // Counted after the account is gone, so that later reads can be measured against it.
    const int inboxReads = sent("GET", kInbox);
    clock.advance(std::chrono::seconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(sent("GET", kInbox), inboxReads);

    // The account back: a fresh run polls at once, without the earlier confirmation.
    LiveSessionTestPeer::setSnapshot(*requester.client->session, original);
    until([&] { return requester.relay().outgoing().has_value(); });
    EXPECT_EQ(requester.flow->confirmedRequesterTranscript(), std::nullopt);
    // The clock has not moved since the account came back, so the one extra read is the first poll
    // of the new run, which did not wait for an interval.
    EXPECT_EQ(sent("GET", kInbox), inboxReads + 1);
    requester.flow->stopPolling();
}

} // namespace
