/*
 * Checks the fake pairing relay by sending it real chat session requests and comparing both its
 * answers and the records and counters held in pairings. The helpers build one request each and
 * pass it to call(), which flattens the session's outcome into an Answer of status, error code and
 * JSON body. Creation refusals run as a table; acceptance, inbox, expiry, approval, planted
 * records and injected failures have tests of their own. Request codes, approval codes and device
 * ids go by the same number n, so a test can address a record by deviceID(n) once requestCode(n)
 * has been posted.
 */
#include "ChatPairingRelayFixture.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatPairing.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {

struct Answer {
    int status = 0; // 200 for a success, 0 for no answer
    // Filled only for an HTTP error. An empty optional equals no string, so comparing it with an
    // expected code also fails when the request succeeded or got no answer.
    std::optional<QString> code;
    QJsonObject body;
};

} // namespace

// The fake relay's own rules, over the session as the product sends its requests.
class DevelopmentChatPairingServiceTest : public ChatPairingRelayFixture {
public:
    // Without a body the request carries none, while an empty object is sent as "{}"; rejectRecord
    // depends on that difference.
    Answer call(ChatStoreClient& c, const QString& path, const QByteArray& method,
                std::optional<QJsonObject> body = std::nullopt) {
        std::optional<QByteArray> bytes;
        if (body) {
            bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        }
        const auto outcome = run(c.session->chatJSON(path, method, bytes));
        Answer answer;
        // Success is reported as 200 whatever the exact code was, since the session hands over
        // only the bytes. Bytes that are not a JSON object leave the body empty.
        if (outcome.ok()) {
            answer.status = 200;
            answer.body = QJsonDocument::fromJson(*outcome.value).object();
        } else if (const auto* http = outcome.errorAs<LiveHTTPError>()) {
            // An error of another kind matches neither branch and leaves status at 0, which the
            // lost answer test looks for.
            answer.status = http->status();
            answer.code = http->code();
        }
        return answer;
    }

    // Posts as the fixture's trusted client unless another is given, so a test can send a code as
    // a different user.
    Answer create(const QString& code, ChatStoreClient* c = nullptr) {
        return call(c ? *c : *trusted, QStringLiteral("/mobile/chat/pairings"), "POST",
                    QJsonObject{{QStringLiteral("request_code"), code}});
    }

    Answer approveRecord(const QString& id, const QString& approval) {
        return call(*trusted, QStringLiteral("/mobile/chat/pairings/%1/approval").arg(id), "POST",
                    QJsonObject{{QStringLiteral("approval_code"), approval}});
    }

    Answer rejectRecord(const QString& id) {
        return call(*trusted, QStringLiteral("/mobile/chat/pairings/%1/reject").arg(id), "POST",
                    QJsonObject());
    }

    Answer read(const QString& id) {
        return call(*trusted, QStringLiteral("/mobile/chat/pairings/") + id, "GET");
    }
};

TEST_F(DevelopmentChatPairingServiceTest, CreatedRecordCarriesTheDeviceIdAndExpiresInTenMinutes) {
    const Answer created = create(requestCode(1));
    ASSERT_EQ(created.status, 200);
    // Fixed before the clock moves, so the comparisons a minute later also show that repeating the
    // code does not extend the expiry. Comparing whole objects makes an unexpected extra field
    // fail too.
    const QJsonObject expected{
        {QStringLiteral("id"), deviceID(1)},
        {QStringLiteral("request_code"), requestCode(1)},
        {QStringLiteral("status"), QStringLiteral("pending")},
        {QStringLiteral("expires_at"), clock.wallNow().toUTC().addSecs(600).toString(Qt::ISODateWithMs)},
    };
    EXPECT_EQ(created.body, expected);
    EXPECT_TRUE(created.body.value(QLatin1StringView("expires_at")).toString().endsWith(u'Z'));

    // Posting the same code again answers the same record.
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(create(requestCode(1)).body, expected);
    EXPECT_EQ(read(deviceID(1)).body, expected);
    // Counts records made, not posts: two posts of one code leave it at 1.
    EXPECT_EQ(pairings.creations(), 1);
}

// One row of the refusal table. The body is a function because codes depend on the running
// fixture's users and epoch, and because some rows must first create records through it.
struct CreationRefusal {
    const char* name;
    std::function<QJsonObject(DevelopmentChatPairingServiceTest&)> body;
    int status;
    const char* code;
};

class DevelopmentChatPairingServiceCreationTest : public DevelopmentChatPairingServiceTest,
                                                  public ::testing::WithParamInterface<CreationRefusal> {};

QJsonObject codeBody(const QString& code) {
    return {{QStringLiteral("request_code"), code}};
}

const CreationRefusal kCreationRefusals[] = {
    {"NoCode",
     [](auto&) {
         // The object is well formed but lacks the request_code key, which is told apart from a
         // code that is present and does not decode.
         return QJsonObject{{QStringLiteral("code"), QStringLiteral("x")}};
     },
     400, "invalid_request"},
    {"NotARequestCode", [](auto&) { return codeBody(QStringLiteral("velarin-chat-pair-request-v1:abc")); },
     400, "invalid_request_code"},
    {"AlreadyAuthorizedDevice", [](auto& t) { return codeBody(t.authorizedRequestCode(1)); }, 400,
     "invalid_request_code"},
    {"ForgedSignature",
     [](auto& t) {
         // The prekey id is changed after signing and the request is encoded again canonically, so
         // the text still decodes and the signature is what no longer fits.
         ChatPairing::Request request = ChatPairing::decodeRequest(t.requestCode(1));
         request.device.signedPrekeyID += 1;
         return codeBody(ChatPairing::requestPrefix +
                         ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(request.toJson())));
     },
     400, "invalid_request_code"},
    {"AnotherUsersCode", [](auto& t) { return codeBody(t.requestCode(1, t.bobID(), 1)); }, 403, "forbidden"},
    {"AnotherEpoch", [](auto& t) { return codeBody(t.requestCode(1, t.aliceID(), t.epoch() + 1)); }, 409,
     "epoch_mismatch"},
    {"SameDeviceWithAnotherCode",
     [](auto& t) {
         // The first post must succeed, or there would be no record to clash with. The second
         // names the same device with different text, so it is a conflict and not the harmless
         // repeat of one code.
         EXPECT_EQ(t.create(t.requestCode(1)).status, 200);
         ChatPairing::Request request = ChatPairing::decodeRequest(t.requestCode(1));
         request.device.label = QStringLiteral("Другое имя");
         // Still a valid request: the label is outside the signed bundle.
         return codeBody(ChatPairing::requestPrefix +
                         ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(request.toJson())));
     },
     409, "request_exists"},
    {"SixthPendingRequest",
     [](auto& t) {
         // Five pending records are allowed: codes 1 to 5 are accepted here, and code 6 is
         // returned for the test to post.
         for (int n = 1; n <= 5; ++n) {
             EXPECT_EQ(t.create(t.requestCode(n)).status, 200);
         }
         return codeBody(t.requestCode(6));
     },
     409, "too_many_requests"},
};

TEST_P(DevelopmentChatPairingServiceCreationTest, IsRefused) {
    // The body comes first because building it may create records. The count read next includes
    // them: in the SixthPendingRequest row it is 5 before the refused post and must still be 5
    // after it.
    const QJsonObject body = GetParam().body(*this);
    const int before = pairings.creations();
    const Answer answer = call(*trusted, QStringLiteral("/mobile/chat/pairings"), "POST", body);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.code, QString::fromLatin1(GetParam().code));
    EXPECT_EQ(pairings.creations(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, DevelopmentChatPairingServiceCreationTest,
                         ::testing::ValuesIn(kCreationRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopmentChatPairingServiceTest, InboxCarriesTheCallersIdentityAndPendingRecordsOnly) {
    ASSERT_EQ(create(requestCode(1)).status, 200);
    ASSERT_EQ(create(requestCode(2)).status, 200);
    // A rejected record leaves the inbox, so only device 1 remains of the two created.
    ASSERT_EQ(rejectRecord(deviceID(2)).status, 200);

    const Answer inbox = call(*trusted, QStringLiteral("/mobile/chat/pairings"), "GET");
    ASSERT_EQ(inbox.status, 200);
    const QJsonArray requests = inbox.body.value(QLatin1StringView("requests")).toArray();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().toObject().value(QLatin1StringView("id")).toString(), deviceID(1));
    EXPECT_EQ(inbox.body.value(QLatin1StringView("identity_epoch")).toInteger(), qint64(epoch()));
    EXPECT_EQ(inbox.body.value(QLatin1StringView("root_public_key")).toString(),
              ChatE2EE::base64URLEncodedString(chat.registry(alice.id)->rootPublicKey));

    // Bob has no identity and sees none of Alice's records.
    auto& bobs = client(bob);
    // Exact equality also shows that root_public_key is left out, not sent empty, for a user
    // without an identity.
    const Answer bobInbox = call(bobs, QStringLiteral("/mobile/chat/pairings"), "GET");
    EXPECT_EQ(bobInbox.body, QJsonObject({{QStringLiteral("requests"), QJsonArray()},
                                          {QStringLiteral("identity_epoch"), 0}}));
    // The answer is 404, the same as for an id that has no record, so Bob cannot tell that Alice's
    // record exists.
    EXPECT_EQ(call(bobs, QStringLiteral("/mobile/chat/pairings/") + deviceID(1), "GET").status, 404);
    // The code names Bob and is posted by Bob, so the missing identity is the reason for the
    // refusal and not a mismatch of users.
    EXPECT_EQ(create(requestCode(3, bob.id, 1), &bobs).code, QStringLiteral("identity_missing"));
}

TEST_F(DevelopmentChatPairingServiceTest, ExpiredRecordsReadExpiredLeaveTheInboxAndFreeTheirPlace) {
    for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(create(requestCode(n)).status, 200);
    }
    // Moves by exactly the lifetime, which pins the boundary: a record counts as expired at the
    // very instant of its expiry, not just after it.
    clock.advance(devservice::DevelopmentChatPairingService::kLifetime);

    EXPECT_EQ(read(deviceID(1)).body.value(QLatin1StringView("status")).toString(),
              QStringLiteral("expired"));
    EXPECT_EQ(approveRecord(deviceID(1), approvalCode(1)).code, QStringLiteral("not_pending"));
    const Answer inbox = call(*trusted, QStringLiteral("/mobile/chat/pairings"), "GET");
    EXPECT_TRUE(inbox.body.value(QLatin1StringView("requests")).toArray().isEmpty());
    // With five records still pending this would be refused as too_many_requests; expired ones no
    // longer count towards the limit.
    EXPECT_EQ(create(requestCode(6)).status, 200);
    // An expired request may still be dismissed.
    EXPECT_EQ(rejectRecord(deviceID(2)).body.value(QLatin1StringView("status")).toString(),
              QStringLiteral("rejected"));
}

TEST_F(DevelopmentChatPairingServiceTest, ApprovalNeedsAnApprovalOfThatDeviceAndHappensOnce) {
    ASSERT_EQ(create(requestCode(1)).status, 200);
    ASSERT_EQ(create(requestCode(2)).status, 200);

    EXPECT_EQ(approveRecord(deviceID(1), QStringLiteral("velarin-chat-pair-approval-v1:x")).status, 400);
    // A well-formed approval, but of device 2. Neither refusal uses up the record, since the right
    // approval is accepted next.
    EXPECT_EQ(approveRecord(deviceID(1), approvalCode(2)).status, 400);
    const Answer approved = approveRecord(deviceID(1), approvalCode(1));
    ASSERT_EQ(approved.status, 200);
    EXPECT_EQ(approved.body.value(QLatin1StringView("status")).toString(), QStringLiteral("approved"));
    EXPECT_EQ(approved.body.value(QLatin1StringView("approval_code")).toString(), approvalCode(1));

    // Repeating the same approval returns the stored answer and is not counted again, so
    // approvals() stays at 1 below.
    EXPECT_EQ(approveRecord(deviceID(1), approvalCode(1)).body, approved.body);
    EXPECT_EQ(rejectRecord(deviceID(1)).code, QStringLiteral("not_pending"));
    EXPECT_EQ(pairings.approvals(), 1);
    EXPECT_EQ(approveRecord(deviceID(9), approvalCode(9)).status, 404);
}

TEST_F(DevelopmentChatPairingServiceTest, PlantedRecordsAreServedAsPlantedAndNeverChanged) {
    // The id is no UUID, the status differs in case from "pending" and there is an unknown field.
    // The inbox still lists the record unaltered, yet rejecting it answers not_pending.
    const QJsonObject planted{{QStringLiteral("id"), QStringLiteral("NOT-A-UUID")},
                              {QStringLiteral("status"), QStringLiteral("Pending")},
                              {QStringLiteral("extra"), true}};
    pairings.plantRecord(alice.id, planted);

    const Answer inbox = call(*trusted, QStringLiteral("/mobile/chat/pairings"), "GET");
    EXPECT_EQ(inbox.body.value(QLatin1StringView("requests")).toArray(), QJsonArray{planted});
    EXPECT_EQ(read(QStringLiteral("NOT-A-UUID")).body, planted);
    EXPECT_EQ(rejectRecord(QStringLiteral("NOT-A-UUID")).code, QStringLiteral("not_pending"));
}

TEST_F(DevelopmentChatPairingServiceTest, InboxIdentityBeyondDoublePrecisionIsWrittenExactly) {
    // The largest 64-bit value lies far above 2^53, beyond which a double cannot hold every
    // integer. Parsing the answer could round it, so the test skips call() and compares the raw
    // bytes, which fixes the key order as well.
    pairings.setInboxIdentity(alice.id, std::numeric_limits<std::uint64_t>::max(), QStringLiteral("root"));
    const auto outcome = run(trusted->session->chatJSON(QStringLiteral("/mobile/chat/pairings")));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(
        *outcome.value,
        QByteArray(R"({"requests":[],"identity_epoch":18446744073709551615,"root_public_key":"root"})"));
}

TEST_F(DevelopmentChatPairingServiceTest, LostAnswerIsCarriedOutAndFailedRequestIsNot) {
    // The relay stores the record but its answer does not arrive, so the client sees status 0
    // while the record exists.
    pairings.loseNextAnswer("POST", "/mobile/chat/pairings");
    EXPECT_EQ(create(requestCode(1)).status, 0);
    EXPECT_NE(pairings.record(alice.id, deviceID(1)), nullptr);

    // The opposite case: the error is returned before anything is stored. It hits one request
    // only, so posting the same code again succeeds.
    pairings.failRequest(
        "POST", "/mobile/chat/pairings", 1,
        devservice::DevelopmentChatService::error(500, QStringLiteral("internal"), QStringLiteral("Сбой.")));
    EXPECT_EQ(create(requestCode(2)).status, 500);
    EXPECT_EQ(pairings.record(alice.id, deviceID(2)), nullptr);
    EXPECT_EQ(create(requestCode(2)).status, 200);
}
