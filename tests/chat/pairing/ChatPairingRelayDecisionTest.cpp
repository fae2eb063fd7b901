/*
 * Tests how the relay approves and rejects requests on the trusted computer, against the fake
 * pairing service. An approval reads the record again, asks the callback for a code, posts it and
 * drops the request once the service's answer matches; a code that could not be delivered is kept
 * for a retry. The tests therefore compare three traces: the codes that were authorized, the codes
 * that were posted and the requests the relay still lists. Each starts with one pending request
 * and an empty request log.
 */
#include "ChatPairingRelayFixture.h"

#include "chat/e2ee/ChatPairing.h"

#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using Item = ChatPairingRelay::Item;

} // namespace

// Approvals and rejections on Alice's trusted computer; request 1 is published by the first tick.
class ChatPairingRelayDecisionTest : public ChatPairingRelayFixture {
protected:
    ChatPairingRelayDecisionTest() {
        post(requestCode(1));
        tick();
        EXPECT_EQ(relay.requests().size(), 1);
        // Forgets the setup traffic, so that request counts in the tests start at zero.
        fake.clearRequests();
    }

    // Works only while the relay still lists the request. A successful decision removes it, so
    // tests that need the item afterwards copy it first.
    [[nodiscard]] Item published() const { return relay.requests().first(); }

    // An authorization that answers `code` and counts its calls.
    ChatPairingRelay::Authorize counting(std::optional<QString> code) {
        // The coroutine reads code and this from the lambda's captures, so the callable must live
        // until the coroutine has finished.
        return [this, code](QString requestCode) -> QCoro::Task<std::optional<QString>> {
            // Recorded before the answer, so a call that yields no code is counted too.
            authorizedCodes.append(requestCode);
            co_return code;
        };
    }

    // ok() says only that the task ended normally. The returned value tells whether the request
    // was approved; a missing value counts as not approved.
    bool approve(const Item& item, ChatPairingRelay::Authorize authorize) {
        const auto outcome = run(relay.approve(item, alice.id, network(*trusted), std::move(authorize)));
        EXPECT_TRUE(outcome.ok());
        return outcome.value.value_or(false);
    }

    bool reject(const Item& item) {
        const auto outcome = run(relay.reject(item, alice.id, network(*trusted)));
        EXPECT_TRUE(outcome.ok());
        return outcome.value.value_or(false);
    }

    // Path of request 1: without a suffix it is the record that an approval reads again, with
    // /approval or /reject it is where the decision is posted.
    [[nodiscard]] QByteArray recordPath(const QString& suffix = {}) const {
        return "/mobile/chat/pairings/" + deviceID(1).toUtf8() + suffix.toUtf8();
    }

    // The codes in the order in which they were sent, failed deliveries included, so a retry shows
    // up as a second entry.
    [[nodiscard]] QStringList postedApprovals() const {
        QStringList codes;
        for (const auto& request : fake.requestsTo("POST", recordPath(QStringLiteral("/approval")))) {
            codes.append(QJsonDocument::fromJson(request.body)
                             .object()
                             .value(QLatin1StringView("approval_code"))
                             .toString());
        }
        return codes;
    }

    QStringList authorizedCodes;
};

TEST_F(ChatPairingRelayDecisionTest, ApprovalByTheStoreAdmitsTheNewComputerEndToEnd) {
    auto& fresh = client(alice);
    Peer::loadPersistedIdentity(*fresh.store, fresh.accountID);
    // The new computer's own relay. The fixture's relay stays with the trusted computer, so the
    // test plays both ends.
    ChatPairingRelay own(clock);
    own.reset(alice.id);
    tick(own, fresh, requestOf(fresh));
    ASSERT_TRUE(own.outgoing().has_value());
    tick();
    ASSERT_EQ(relay.requests().size(), 2);
    // The list also holds request 1 from the constructor, so the new computer's request is the
    // last of two.
    const Item request = relay.requests().last();
    ASSERT_EQ(request.id, own.outgoing()->id);

    ChatStore& store = *trusted->store;
    // Here the real store issues the code, where the other tests use a scripted answer. run()
    // waits for the end, so capturing the store by reference holds.
    const auto approved = run(relay.approve(request, alice.id, network(*trusted), [&store](QString code) {
        return store.authorizePairing(std::move(code));
    }));
    ASSERT_TRUE(approved.ok());
    ASSERT_EQ(approved.value, true) << relay.error().value_or(QString()).toStdString()
                                    << store.error().value_or(QString()).toStdString();
    // The one left is request 1, which this approval must not touch.
    EXPECT_EQ(relay.requests().size(), 1);
    EXPECT_FALSE(relay.isBusy());

    tick(own, fresh, requestOf(fresh));
    ASSERT_EQ(own.outgoing()->status, QStringLiteral("approved"));
    ASSERT_TRUE(own.outgoing()->approvalCode.has_value());
    // Computed by the new computer from its own request, as the code its user would have compared.
    // Completing takes it together with the approval and the request code.
    const QString verified =
        fresh.store->automaticPairingVerificationCode(fresh.accountID, own.outgoing()->requestCode);
    const auto completed = run(fresh.store->completeAutomaticPairing(*own.outgoing()->approvalCode,
                                                                     own.outgoing()->requestCode, verified));
    EXPECT_EQ(completed.value, true) << fresh.store->error().value_or(QString()).toStdString();
}

TEST_F(ChatPairingRelayDecisionTest, ApprovalPostsTheCodeAndDropsTheRequest) {
    QSignalSpy busy(&relay, &ChatPairingRelay::busyChanged);
    EXPECT_TRUE(approve(published(), counting(approvalCode(1))));

    EXPECT_EQ(postedApprovals(), QStringList{approvalCode(1)});
    EXPECT_EQ(authorizedCodes, QStringList{requestCode(1)});
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_FALSE(relay.isBusy());
    // Two changes: busy when the approval starts and idle when it ends.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(pairings.record(alice.id, deviceID(1))->status, QStringLiteral("approved"));
}

// One edit to the service's copy of the request, made after the relay has listed it.
struct ChangedRecord {
    const char* name;
    std::function<void(QJsonObject&)> change;
};

class ChatPairingRelayChangedRecordTest : public ChatPairingRelayDecisionTest,
                                          public ::testing::WithParamInterface<ChangedRecord> {};

const ChangedRecord kChangedRecords[] = {
    {"AnotherStatus", [](QJsonObject& r) { r.insert(QStringLiteral("status"), QStringLiteral("rejected")); }},
    {"AnotherCode",
     [](QJsonObject& r) {
         // The id stays the same and only the code grows by one letter, so comparing ids would not
         // notice the change.
         r.insert(QStringLiteral("request_code"),
                  r.value(QLatin1StringView("request_code")).toString() + u'A');
     }},
    {"NewExpiry",
     [](QJsonObject& r) {
         r.insert(QStringLiteral("expires_at"), QStringLiteral("2027-01-01T00:00:00.000Z"));
     }},
    {"ApprovedWithoutOurCode",
     [](QJsonObject& r) {
         // An approved record counts as done only when it carries the code this relay issued
         // itself. Here it carries another one, and nothing has been issued yet.
         r.insert(QStringLiteral("status"), QStringLiteral("approved"));
         r.insert(QStringLiteral("approval_code"), QStringLiteral("velarin-chat-pair-approval-v1:other"));
     }},
    {"ExpiredMeanwhile",
     [](QJsonObject& r) { r.insert(QStringLiteral("expires_at"), QStringLiteral("2026-12-01T12:00:00Z")); }},
};

TEST_P(ChatPairingRelayChangedRecordTest, IsNeverApproved) {
    QJsonObject fresh = published().toJSON();
    GetParam().change(fresh);
    // The relay still lists the old copy while the service now holds the edited one, so the
    // difference appears when approve() reads the record again.
    pairings.plantRecord(alice.id, fresh);

    EXPECT_FALSE(approve(published(), counting(approvalCode(1))));

    EXPECT_EQ(relay.error(), invalidField(QStringLiteral("pairing request changed; compare the code again")));
    // The change must be found before the callback is asked; otherwise a code would be issued for
    // a request nobody compared.
    EXPECT_TRUE(authorizedCodes.isEmpty());
    EXPECT_TRUE(postedApprovals().isEmpty());
    EXPECT_FALSE(relay.isBusy());
    EXPECT_EQ(relay.requests().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelayChangedRecordTest, ::testing::ValuesIn(kChangedRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatPairingRelayDecisionTest, RetryAfterALostDeliveryFindsItDoneWithoutPostingAgain) {
    // The service carries out the approval but its answer is lost, so the relay reports a failure
    // although the record is already approved.
    pairings.loseNextAnswer("POST", recordPath(QStringLiteral("/approval")));
    EXPECT_FALSE(approve(published(), counting(approvalCode(1))));
    EXPECT_TRUE(relay.error().has_value());
    EXPECT_EQ(pairings.record(alice.id, deviceID(1))->status, QStringLiteral("approved"));

    // Offers code 2, which must not be asked for: the record read again is approved with code 1,
    // the one kept from the first attempt, so the relay reports success without a post.
    EXPECT_TRUE(approve(published(), counting(approvalCode(2))));

    EXPECT_EQ(authorizedCodes.size(), 1);
    EXPECT_EQ(postedApprovals(), QStringList{approvalCode(1)});
    EXPECT_FALSE(relay.error().has_value());
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(ChatPairingRelayDecisionTest, RetryAfterAFailedDeliveryPostsTheSameCodeWithoutAuthorizingAgain) {
    pairings.failRequest(
        "POST", recordPath(QStringLiteral("/approval")), 1,
        devservice::DevelopmentChatService::error(503, QStringLiteral("busy"), QStringLiteral("Занято.")));
    EXPECT_FALSE(approve(published(), counting(approvalCode(1))));
    EXPECT_EQ(relay.error(), QStringLiteral("Занято."));

    // Again offers code 2. The record is still pending this time, so the kept code 1 is posted
    // once more, which gives the list 1, 1 and a single authorization.
    EXPECT_TRUE(approve(published(), counting(approvalCode(2))));

    EXPECT_EQ(authorizedCodes.size(), 1);
    EXPECT_EQ(postedApprovals(), QStringList({approvalCode(1), approvalCode(1)}));
    EXPECT_EQ(pairings.record(alice.id, deviceID(1))->approvalCode, approvalCode(1));
}

TEST_F(ChatPairingRelayDecisionTest, DeliveryAnsweredWithAnotherCodeFailsAndKeepsTheCachedCode) {
    QJsonObject answer = published().toJSON();
    answer.insert(QStringLiteral("status"), QStringLiteral("approved"));
    // The relay posts code 1 and the prepared answer names code 2, so the approved status alone
    // must not be taken as success.
    answer.insert(QStringLiteral("approval_code"), approvalCode(2));
    fake.enqueue("POST", recordPath(QStringLiteral("/approval")),
                 devservice::Response::json(200, QJsonDocument(answer).toJson()));

    EXPECT_FALSE(approve(published(), counting(approvalCode(1))));
    EXPECT_EQ(relay.error(), invalidField(QStringLiteral("pairing approval delivery")));

    // The prepared answer is used up, so this post reaches the service itself, with the code kept
    // from the first attempt.
    EXPECT_TRUE(approve(published(), counting(approvalCode(1))));
    EXPECT_EQ(authorizedCodes.size(), 1);
    EXPECT_EQ(postedApprovals(), QStringList({approvalCode(1), approvalCode(1)}));
}

TEST_F(ChatPairingRelayDecisionTest, NoApprovalCodeEndsQuietly) {
    // A callback without a code, as after a cancelled authorization, is no error: the request
    // stays listed and can be approved later.
    EXPECT_FALSE(approve(published(), counting(std::nullopt)));
    EXPECT_FALSE(relay.isBusy());
    EXPECT_FALSE(relay.error().has_value());
    EXPECT_TRUE(postedApprovals().isEmpty());
    EXPECT_EQ(relay.requests().size(), 1);
}

TEST_F(ChatPairingRelayDecisionTest, ApprovalStartClearsAnEarlierError) {
    relay.setError(QStringLiteral("earlier failure"));
    EXPECT_TRUE(approve(published(), counting(approvalCode(1))));
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayDecisionTest, ApprovalOfARequestNotPendingOrExpiredIsRefusedSilently) {
    Item approved = published();
    approved.status = QStringLiteral("approved");
    QSignalSpy busy(&relay, &ChatPairingRelay::busyChanged);
    EXPECT_FALSE(approve(approved, counting(approvalCode(1))));

    // Moves time by exactly one lifetime. An expiry equal to now already counts as expired.
    clock.advance(devservice::DevelopmentChatPairingService::kLifetime);
    EXPECT_FALSE(approve(published(), counting(approvalCode(1))));

    EXPECT_EQ(fake.requestCount(), 0);
    // The refusal comes before the relay turns busy, so observers see no change at all.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_TRUE(authorizedCodes.isEmpty());
}

TEST_F(ChatPairingRelayDecisionTest, ApprovalOfAnItemOfAnotherAccountFailsBeforeAnyRequest) {
    Item foreign = published();
    foreign.id = deviceID(2);
    // The code is made for Bob while the approval runs for Alice's account.
    foreign.requestCode = requestCode(2, bob.id, 1);
    EXPECT_FALSE(approve(foreign, counting(approvalCode(1))));
    EXPECT_EQ(relay.error(), invalidField(QStringLiteral("pairing account")));
    // The fallback is true, so a missing result cannot pass for a refusal.
    EXPECT_FALSE(run(relay.reject(foreign, alice.id, network(*trusted))).value.value_or(true));
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(ChatPairingRelayDecisionTest, WhileAnApprovalRunsNoTickOrOtherDecisionStarts) {
    // Holds back the answer to the approval's first read, so the relay stays busy while the other
    // calls are tried.
    auto held = fake.hold("GET", recordPath());
    auto approval = testing_support::start(
        relay.approve(published(), alice.id, network(*trusted), counting(approvalCode(1))));
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_TRUE(relay.isBusy());

    tick();
    EXPECT_FALSE(reject(published()));
    // The one request is the held read itself; neither the tick nor the rejection added another.
    EXPECT_EQ(fake.requestCount(), 1);

    // Passes on the service's real answer, so the approval goes on as usual and succeeds.
    held.release(pairings.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return approval->finished; }));
    EXPECT_EQ(approval->value, true);
}

TEST_F(ChatPairingRelayDecisionTest, ResetWhileAuthorizingDropsTheCodeAndTheDelivery) {
    const Item item = published();
    QPointer<ChatPairingRelay> target(&relay);
    int authorizations = 0;
    const auto authorize = [&, target](QString) -> QCoro::Task<std::optional<QString>> {
        ++authorizations;
        // The view started over while the authorization ran.
        target->reset(aliceID());
        co_return approvalCode(1);
    };
    EXPECT_FALSE(approve(item, authorize));
    EXPECT_FALSE(relay.isBusy());
    EXPECT_FALSE(relay.error().has_value());
    EXPECT_TRUE(postedApprovals().isEmpty());

    // Nothing was cached: the next approval authorizes again.
    EXPECT_TRUE(approve(item, counting(approvalCode(1))));
    // One call counted in the local callback and one in the recorded list. A kept code would have
    // made the second unnecessary, and the sum would be 1.
    EXPECT_EQ(authorizations + authorizedCodes.size(), 2);
}

TEST_F(ChatPairingRelayDecisionTest, RejectionSendsAnEmptyObjectEvenForAnExpiredRequest) {
    relay.setError(QStringLiteral("earlier failure"));
    // The request is now as old as the one an approval refuses. Rejecting grants nothing, so
    // expiry does not stop it.
    clock.advance(devservice::DevelopmentChatPairingService::kLifetime);

    EXPECT_TRUE(reject(published()));

    const auto sentRejections = fake.requestsTo("POST", recordPath(QStringLiteral("/reject")));
    ASSERT_EQ(sentRejections.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sentRejections.first().body).object(), QJsonObject());
    EXPECT_TRUE(relay.requests().isEmpty());
    // A rejection neither clears nor replaces the error.
    EXPECT_EQ(relay.error(), QStringLiteral("earlier failure"));
    EXPECT_EQ(pairings.record(alice.id, deviceID(1))->status, QStringLiteral("rejected"));
}

TEST_F(ChatPairingRelayDecisionTest, RejectionAnsweredWithAnotherStatusFails) {
    QJsonObject answer = published().toJSON();
    // The answer succeeds as a request but names a status other than rejected, so the relay must
    // report an error and keep the item.
    answer.insert(QStringLiteral("status"), QStringLiteral("expired"));
    fake.enqueue("POST", recordPath(QStringLiteral("/reject")),
                 devservice::Response::json(200, QJsonDocument(answer).toJson()));

    EXPECT_FALSE(reject(published()));

    EXPECT_EQ(relay.error(), invalidField(QStringLiteral("pairing rejection")));
    EXPECT_EQ(relay.requests().size(), 1);
    EXPECT_FALSE(relay.isBusy());
}

TEST_F(ChatPairingRelayDecisionTest, RejectionAfterAFailedDeliveryForgetsTheCachedCode) {
    const Item item = published();
    pairings.failRequest(
        "POST", recordPath(QStringLiteral("/approval")), 1,
        devservice::DevelopmentChatService::error(503, QStringLiteral("busy"), QStringLiteral("Занято.")));
    // The failed delivery leaves code 1 with the relay, ready for a retry.
    EXPECT_FALSE(approve(item, counting(approvalCode(1))));
    EXPECT_TRUE(reject(item));

    // The same request offered again needs a new authorization.
    pairings.plantRecord(alice.id, item.toJSON());
    // A code that was still kept would be posted without asking and the approval would succeed.
    // The false result and the second authorization show that the rejection dropped it.
    EXPECT_FALSE(approve(item, counting(std::nullopt)));
    EXPECT_EQ(authorizedCodes.size(), 2);
}
