/*
 * Checks one relay tick from end to end: read the inbox, check it, publish the requests, then post
 * or re-read this computer's own request. Most tests plant or post records, run a tick, and
 * compare requests(), outgoing(), error() and the requests the fake recorded. Tables of rows cover
 * the refusals, where a failed tick must leave the earlier list in place. Held responses let the
 * tests reset, stop or repeat a tick while its inbox read is still waiting. The last tests cover
 * expiry times and the JSON form of an item without any network.
 */
#include "ChatPairingRelayFixture.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatPairing.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>
#include <limits>

namespace {

using Item = ChatPairingRelay::Item;

// Keeps the order of the list, so comparing the result checks inbox order as well as content.
QStringList idsOf(const QList<Item>& items) {
    QStringList ids;
    for (const Item& item : items) {
        ids.append(item.id);
    }
    return ids;
}

} // namespace

// Adds nothing to the fixture; it gives the tests below their suite name.
class ChatPairingRelayTest : public ChatPairingRelayFixture {};

TEST_F(ChatPairingRelayTest, TickPublishesOnlyPendingUnexpiredRequestsInInboxOrder) {
    // Five records with two that should survive: 1 and 3 are pending and in time, 2 and 5 have
    // another status, and 4 is pending but expired a second ago.
    post(requestCode(1));
    pairings.plantRecord(alice.id, recordFields(deviceID(2), requestCode(2), QStringLiteral("approved")));
    post(requestCode(3));
    pairings.plantRecord(alice.id, recordFields(deviceID(4), requestCode(4), QStringLiteral("pending"),
                                                std::chrono::seconds(-1)));
    pairings.plantRecord(alice.id, recordFields(deviceID(5), requestCode(5), QStringLiteral("rejected")));
    clock.advance(std::chrono::seconds(30));
    // Forgets the two posts above, so the counts at the end belong to the tick alone.
    fake.clearRequests();

    tick();

    EXPECT_EQ(idsOf(relay.requests()), QStringList({deviceID(1), deviceID(3)}));
    EXPECT_EQ(relay.requests().first().requestCode, requestCode(1));
    EXPECT_FALSE(relay.outgoing().has_value());
    EXPECT_FALSE(relay.error().has_value());
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings"), 1);
    // The trusted computer's store has no pairing request to give, so the tick ends after reading
    // the inbox.
    EXPECT_EQ(sent("POST", "/mobile/chat/pairings"), 0);
}

TEST_F(ChatPairingRelayTest, InboxOfExactlyFiveRequestsIsAccepted) {
    // Five is the largest inbox accepted; the SixRequests row below covers the first size that is
    // refused.
    for (int n = 1; n <= 5; ++n) {
        post(requestCode(n));
    }
    tick();
    EXPECT_EQ(relay.requests().size(), 5);
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayTest, RequestsLeaveTheListOnceTheyExpire) {
    post(requestCode(1));
    tick();
    ASSERT_EQ(relay.requests().size(), 1);
    // An expiry equal to the present moment already counts as expired, so advancing by exactly the
    // lifetime is enough.
    clock.advance(devservice::DevelopmentChatPairingService::kLifetime);
    tick();
    EXPECT_TRUE(relay.requests().isEmpty());
}

// --- refusals of the inbox ------------------------------------------------------------------------

struct InboxRefusal {
    // Becomes part of the test's name, so it must be unique in its table and hold letters and
    // digits only.
    const char* name;
    // Plants what the inbox then carries besides the one valid request already published.
    std::function<void(ChatPairingRelayFixture&)> plant;
    // UTF-8 text, compared with error() as a whole and not by prefix.
    const char* failure;
};

// Runs once per row of kInboxRefusals; each row adds its records beside the valid request of
// device 1.
class ChatPairingRelayInboxRefusalTest : public ChatPairingRelayFixture,
                                         public ::testing::WithParamInterface<InboxRefusal> {};

// One bad record refuses the whole inbox, valid request included. The rows differ in which check
// they reach: a record ID that does not match the device in the code, a device that already has a
// parent, a foreign account, the form of the record, the signature, and the number of records.
const InboxRefusal kInboxRefusals[] = {
    {"RequestOfAnotherDevice", [](auto& f) { f.plant(f.deviceID(3), f.requestCode(2)); },
     "Некорректное поле E2EE: pairing relay identity."},
    {"DeviceWithAParent", [](auto& f) { f.plant(f.deviceID(2), f.authorizedRequestCode(2)); },
     "Некорректное поле E2EE: pairing relay identity."},
    {"RequestOfAnotherAccount", [](auto& f) { f.plant(f.deviceID(2), f.requestCode(2, f.bobID(), 1)); },
     "Некорректное поле E2EE: pairing account."},
    {"StatusInAnotherCase",
     [](auto& f) { f.plant(f.deviceID(2), f.requestCode(2), QStringLiteral("Pending")); },
     "Некорректное поле E2EE: pairing relay response."},
    {"UnknownStatus", [](auto& f) { f.plant(f.deviceID(2), f.requestCode(2), QStringLiteral("cancelled")); },
     "Некорректное поле E2EE: pairing relay response."},
    {"CodeEndingWithALineBreak",
     [](auto& f) { f.plant(f.deviceID(2), f.requestCode(2) + QLatin1Char('\n')); },
     "Некорректное поле E2EE: pairing relay response."},
    {"CodeLongerThanTheLimit",
     [](auto& f) {
         const QString code = f.requestCode(2);
         // Pads the code to 16385 characters in total: a code of 1000 characters gets 15385 more.
         f.plant(f.deviceID(2), code + QString(16385 - code.size(), u'A'));
     },
     "Некорректное поле E2EE: pairing relay response."},
    {"ForgedBundleSignature",
     [](auto& f) {
         ChatPairing::Request request = ChatPairing::decodeRequest(f.requestCode(2));
         // Changes a field after the device was signed. The ID still matches and the code still
         // decodes, so the refusal comes from the signature check and not from an earlier one.
         request.device.signedPrekeyID += 1;
         f.plant(f.deviceID(2),
                 ChatPairing::requestPrefix +
                     ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(request.toJson())));
     },
     "Цепочка доверия устройств недействительна."},
    {"SixRequests",
     [](auto& f) {
         // Devices 2 to 6 and the posted device 1 make six, one more than the inbox may hold.
         for (int n = 2; n <= 6; ++n) {
             f.plant(f.deviceID(n), f.requestCode(n));
         }
     },
     "Некорректное поле E2EE: pairing inbox size."},
};

TEST_P(ChatPairingRelayInboxRefusalTest, FailsTheTickAndPublishesNothing) {
    // A good tick first, so that there is a published list which the refused tick could wrongly
    // replace or clear.
    post(requestCode(1));
    tick();
    ASSERT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
    const QList<Item> before = relay.requests();
    GetParam().plant(*this);
    // Attached after the good tick, whose own signal would otherwise be counted.
    QSignalSpy requestsChanged(&relay, &ChatPairingRelay::requestsChanged);

    tick();

    EXPECT_EQ(relay.error(), QString::fromUtf8(GetParam().failure));
    EXPECT_EQ(relay.requests(), before);
    EXPECT_EQ(requestsChanged.count(), 0);
    EXPECT_FALSE(relay.outgoing().has_value());
    EXPECT_EQ(sent("POST", "/mobile/chat/pairings"), 1); // only the fixture's own post
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelayInboxRefusalTest, ::testing::ValuesIn(kInboxRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers that are not an inbox at all: the JSON reader's own failure, nothing published.
struct MalformedInbox {
    const char* name;
    // Sent as it stands, so a row can hold text that no JSON writer would produce, such as a
    // repeated key.
    QByteArray body;
};

class ChatPairingRelayMalformedInboxTest : public ChatPairingRelayFixture,
                                           public ::testing::WithParamInterface<MalformedInbox> {};

// The number in EpochBeyondSixtyFourBits is 2^64, one above the largest std::uint64_t, so it must
// fail and not wrap to 0. The rows with a request keep its other fields readable, leaving the
// missing expiry or the numeric approval code as the cause.
const MalformedInbox kMalformedInboxes[] = {
    {"NotJson", "requests"},
    {"RequestsNotAList", R"({"requests":{},"identity_epoch":0})"},
    {"EpochMissing", R"({"requests":[]})"},
    {"EpochNegative", R"({"requests":[],"identity_epoch":-1})"},
    {"EpochBeyondSixtyFourBits", R"({"requests":[],"identity_epoch":18446744073709551616})"},
    {"EpochAsText", R"({"requests":[],"identity_epoch":"1"})"},
    {"RepeatedKey", R"({"requests":[],"identity_epoch":0,"identity_epoch":1})"},
    {"RequestWithoutExpiry",
     R"({"requests":[{"id":"x","request_code":"y","status":"pending"}],"identity_epoch":0})"},
    {"ApprovalCodeNotText",
     R"({"requests":[{"id":"x","request_code":"y","status":"pending","expires_at":"z","approval_code":1}],"identity_epoch":0})"},
};

TEST_P(ChatPairingRelayMalformedInboxTest, FailsWithTheReadersDescription) {
    post(requestCode(1));
    tick();
    // Queued after the first tick, so it answers the second one in place of the service.
    fake.enqueue("GET", "/mobile/chat/pairings", devservice::Response::json(200, GetParam().body));

    tick();

    ASSERT_TRUE(relay.error().has_value());
    // The reader's wording is left open; the test asks only that it is not one of the relay's own
    // field errors.
    EXPECT_FALSE(relay.error()->startsWith(QStringLiteral("Некорректное поле E2EE")));
    EXPECT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelayMalformedInboxTest, ::testing::ValuesIn(kMalformedInboxes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the identity of the inbox and this computer's own request ------------------------------------

TEST_F(ChatPairingRelayTest, EpochAboveDoublePrecisionReachesMakeRequestExactly) {
    // This is 9007199254740993, the first whole number a double cannot hold. Reading the epoch
    // through a double would give 9007199254740992 and fail the comparison below.
    constexpr std::uint64_t kEpoch = (std::uint64_t(1) << 53) + 1;
    const QString root = rootKey();
    pairings.setInboxIdentity(alice.id, kEpoch, root);
    // Empty until the relay asks, so a tick that never calls the function fails the check instead
    // of passing with a default value.
    std::optional<std::uint64_t> asked;
    QString askedRoot;
    const auto ticked = run(relay.tick(
        alice.id,
        [&](std::uint64_t identityEpoch, const QString& rootPublicKey) -> std::optional<QString> {
            asked = identityEpoch;
            askedRoot = rootPublicKey;
            // Having no request is a normal answer: the tick then finishes without a post and
            // without an error.
            return std::nullopt;
        },
        network(*trusted)));
    ASSERT_TRUE(ticked.ok());
    EXPECT_EQ(asked, kEpoch);
    EXPECT_EQ(askedRoot, root);
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayTest, EpochZeroPublishesRequestsAndClearsTheOwnRequestAndError) {
    // A second computer of Alice that has not been admitted, so its store has a request to offer.
    auto& fresh = client(alice);
    ChatPairingRelay own(clock);
    own.reset(alice.id);
    tick(own, fresh, requestOf(fresh));
    ASSERT_TRUE(own.outgoing().has_value());
    // Gives the next tick an error to clear, besides the outgoing request left by the first one.
    own.setError(QStringLiteral("earlier failure"));
    post(requestCode(1));
    // Epoch 0 without a root key stands for an account with no identity, so the relay must not ask
    // for an own request at all.
    pairings.setInboxIdentity(alice.id, 0, std::nullopt);

    tick(own, fresh, noRequestExpected());

    // Without an identity there is no own request to leave out either.
    EXPECT_EQ(idsOf(own.requests()), QStringList({own.requests().first().id, deviceID(1)}));
    // The expected list above takes its first ID from the actual one, so it fixes just the count
    // and the second entry. This line settles whose the first is: the request that the first tick
    // posted.
    EXPECT_EQ(own.requests().first().requestCode, requestOf(fresh)(epoch(), rootKey()));
    EXPECT_FALSE(own.outgoing().has_value());
    EXPECT_FALSE(own.error().has_value());
}

struct IdentityRefusal {
    const char* name;
    // Empty means the inbox names no root key at all, which differs from a key that cannot be
    // read.
    std::optional<QString> root;
    const char* failure;
};

class ChatPairingRelayIdentityRefusalTest : public ChatPairingRelayFixture,
                                            public ::testing::WithParamInterface<IdentityRefusal> {};

// These rows keep Alice's real epoch, for which a root key is required. 31 bytes of 'r' encode to
// well-formed base64url and are still refused, so the length is checked along with the alphabet.
const IdentityRefusal kIdentityRefusals[] = {
    {"NoRootKey", std::nullopt, "Корневой ключ собеседника не совпадает с сохранённым."},
    {"RootKeyOf31Bytes", ChatE2EE::base64URLEncodedString(QByteArray(31, 'r')),
     "Некорректное поле E2EE: base64url."},
    {"RootKeyNotBase64Url", QStringLiteral("not a key"), "Некорректное поле E2EE: base64url."},
};

TEST_P(ChatPairingRelayIdentityRefusalTest, FailsBeforeAnythingIsPublished) {
    tick();
    post(requestCode(1));
    pairings.setInboxIdentity(alice.id, epoch(), GetParam().root);

    // The key is checked before the own request is made: noRequestExpected() would fail the test
    // if the relay asked first.
    const auto ticked = run(relay.tick(alice.id, noRequestExpected(), network(*trusted)));

    ASSERT_TRUE(ticked.ok());
    EXPECT_EQ(relay.error(), QString::fromUtf8(GetParam().failure));
    // The valid request of device 1 is held back too, since the identity check comes before
    // publishing.
    EXPECT_TRUE(relay.requests().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelayIdentityRefusalTest, ::testing::ValuesIn(kIdentityRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatPairingRelayTest, OwnRequestIsPostedOnceThenReReadUntilClearedOrChanged) {
    auto& fresh = client(alice);
    ChatPairingRelay own(clock);
    own.reset(alice.id);
    post(requestCode(1));

    tick(own, fresh, requestOf(fresh));
    // Asking the store again gives the same code while the pending device stays the same; the
    // relay relies on this to tell a known request from a new one.
    const std::optional<QString> code =
        fresh.store->automaticPairingRequest(fresh.accountID, epoch(), rootKey());
    ASSERT_TRUE(code.has_value());
    ASSERT_TRUE(own.outgoing().has_value());
    const QString ownID = ChatPairing::decodeRequest(*code).device.deviceID;
    EXPECT_EQ(own.outgoing()->id, ownID);
    EXPECT_EQ(own.outgoing()->status, QStringLiteral("pending"));
    // Its own record is in the inbox too, and is never offered for approval.
    EXPECT_EQ(idsOf(own.requests()), QStringList{deviceID(1)});
    const auto posts = fake.requestsTo("POST", "/mobile/chat/pairings");
    // One post is the test's own for device 1, the other is the relay's.
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(posts.last().body).object(),
              QJsonObject({{QStringLiteral("request_code"), *code}}));

    // The code is unchanged and outgoing() is set, so this tick reads the record by its ID. Over
    // the whole test the posts go 2, 2, 3, 4, while the re-reads stay at 1.
    tick(own, fresh, requestOf(fresh));
    EXPECT_EQ(sent("POST", "/mobile/chat/pairings"), 2);
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings/" + ownID.toUtf8()), 1);

    // With nothing outgoing to compare, the next tick posts the same code again and gets the same
    // ID back.
    own.clearOutgoing();
    tick(own, fresh, requestOf(fresh));
    EXPECT_EQ(sent("POST", "/mobile/chat/pairings"), 3);
    EXPECT_EQ(own.outgoing()->id, ownID);

    // A new pending device makes a new code, which is posted rather than re-read.
    fresh.store->restartAutomaticPairing(fresh.accountID);
    tick(own, fresh, requestOf(fresh));
    EXPECT_EQ(sent("POST", "/mobile/chat/pairings"), 4);
    EXPECT_NE(own.outgoing()->id, ownID);
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings/" + ownID.toUtf8()), 1);
}

TEST_F(ChatPairingRelayTest, OwnRequestIsKeptWhateverItsStatus) {
    auto& fresh = client(alice);
    ChatPairingRelay own(clock);
    own.reset(alice.id);
    tick(own, fresh, requestOf(fresh));
    ASSERT_TRUE(own.outgoing().has_value());

    // The own request has now run out. Unlike an inbox entry it must stay visible, so that this
    // computer can show what became of it.
    clock.advance(devservice::DevelopmentChatPairingService::kLifetime);
    tick(own, fresh, requestOf(fresh));

    ASSERT_TRUE(own.outgoing().has_value());
    EXPECT_EQ(own.outgoing()->status, QStringLiteral("expired"));
    // Judged from the expiry time alone, apart from the status text checked above.
    EXPECT_TRUE(own.isExpired(*own.outgoing()));
    EXPECT_FALSE(own.error().has_value());
}

struct Substitution {
    const char* name;
    bool reread; // the substitute answers the re-read rather than the first post
};

class ChatPairingRelaySubstitutionTest : public ChatPairingRelayFixture,
                                         public ::testing::WithParamInterface<Substitution> {};

TEST_P(ChatPairingRelaySubstitutionTest, AnotherCodeInTheAnswerIsRefused) {
    auto& fresh = client(alice);
    ChatPairingRelay own(clock);
    own.reset(alice.id);
    post(requestCode(1));
    // The first tick can only post; a request must already be outgoing before a tick will re-read
    // it.
    if (GetParam().reread) {
        tick(own, fresh, requestOf(fresh));
        ASSERT_TRUE(own.outgoing().has_value());
    }
    // Empty in the post row and the genuine record in the re-read row; the refused answer must
    // change neither.
    const std::optional<Item> before = own.outgoing();
    const QString ownID = ChatPairing::decodeRequest(*requestOf(fresh)(epoch(), rootKey())).device.deviceID;
    // Carries the right device ID with the code of device 2, so comparing IDs would accept it. The
    // status "approved" makes accepting it matter: the computer would take itself as admitted.
    const QJsonObject substitute = recordFields(ownID, requestCode(2), QStringLiteral("approved"));
    const QByteArray path =
        GetParam().reread ? "/mobile/chat/pairings/" + ownID.toUtf8() : "/mobile/chat/pairings";
    fake.enqueue(GetParam().reread ? "GET" : "POST", path,
                 devservice::Response::json(200, QJsonDocument(substitute).toJson()));

    tick(own, fresh, requestOf(fresh));

    EXPECT_EQ(own.error(), invalidField(QStringLiteral("pairing response substitution")));
    EXPECT_EQ(own.outgoing(), before);
    // The inbox was already published.
    EXPECT_EQ(idsOf(own.requests()), QStringList{deviceID(1)});
}

const Substitution kSubstitutions[] = {{"OnThePost", false}, {"OnTheReRead", true}};

// Gives each row its readable name in place of a number.
INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelaySubstitutionTest, ::testing::ValuesIn(kSubstitutions),
                         [](const auto& info) { return std::string(info.param.name); });

// --- staleness and refusals -----------------------------------------------------------------------

TEST_F(ChatPairingRelayTest, ResetWhileTheInboxIsReadDropsItsAnswer) {
    post(requestCode(1));
    // Keeps one inbox read unanswered, so the test can act in the middle of a tick.
    auto held = fake.hold("GET", "/mobile/chat/pairings");
    auto first = testing_support::start(relay.tick(alice.id, requestOf(*trusted), network(*trusted)));
    ASSERT_TRUE(held.waitForArrival());

    relay.reset(alice.id);
    // The reset freed the relay at once: a new tick runs while the first still waits.
    tick();
    ASSERT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
    // Makes the late answer differ from the published list. Without a second request, publishing
    // it by mistake would leave the list looking the same.
    post(requestCode(2));
    QSignalSpy requestsChanged(&relay, &ChatPairingRelay::requestsChanged);
    // The answer is worked out now, so it carries devices 1 and 2 although the request was sent
    // before either tick finished.
    held.release(pairings.answer(held.request()));
    // The first tick must have ended before the checks, or they would pass merely because it had
    // not yet acted.
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));

    EXPECT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
    EXPECT_EQ(requestsChanged.count(), 0);
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayTest, ResetWhileTheInboxIsReadDropsItsFailureToo) {
    auto held = fake.hold("GET", "/mobile/chat/pairings");
    auto first = testing_support::start(relay.tick(alice.id, requestOf(*trusted), network(*trusted)));
    ASSERT_TRUE(held.waitForArrival());
    relay.reset(alice.id);
    // A failure that arrives after the reset belongs to the dropped tick and must not show up as
    // the error of the new state.
    held.release(
        devservice::DevelopmentChatService::error(500, QStringLiteral("internal"), QStringLiteral("Сбой.")));
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayTest, StoppedTickShowsNothingAndFreesTheRelay) {
    post(requestCode(1));
    auto held = fake.hold("GET", "/mobile/chat/pairings");
    std::stop_source stopping;
    auto first = testing_support::start(
        relay.tick(alice.id, requestOf(*trusted), network(*trusted), stopping.get_token()));
    ASSERT_TRUE(held.waitForArrival());

    stopping.request_stop();
    // The answer is still held here, so it is the stop alone that ends the tick.
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    held.release(pairings.answer(held.request()));

    EXPECT_FALSE(relay.error().has_value());
    EXPECT_TRUE(relay.requests().isEmpty());
    // Would return without reading the inbox if the stopped tick had left the relay marked as
    // busy.
    tick();
    EXPECT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
}

TEST_F(ChatPairingRelayTest, SecondTickWhileOneIsInFlightReturnsAtOnce) {
    auto held = fake.hold("GET", "/mobile/chat/pairings");
    auto first = testing_support::start(relay.tick(alice.id, requestOf(*trusted), network(*trusted)));
    ASSERT_TRUE(held.waitForArrival());

    // Succeeds without a request of its own; the count stays at the one read in flight.
    tick();
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings"), 1);

    held.release(pairings.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    tick();
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings"), 2);
}

TEST_F(ChatPairingRelayTest, FailedInboxReadRecordsTheSessionsText) {
    post(requestCode(1));
    tick();
    pairings.failRequest("GET", "/mobile/chat/pairings", 1,
                         devservice::DevelopmentChatService::error(503, QStringLiteral("busy"),
                                                                   QStringLiteral("Попробуйте позже.")));
    tick();
    // The server's message is shown as it came, with no prefix added by the relay.
    EXPECT_EQ(relay.error(), QStringLiteral("Попробуйте позже."));
    EXPECT_EQ(idsOf(relay.requests()), QStringList{deviceID(1)});
    // The next good tick clears nothing by itself on a trusted computer but the error.
    tick();
    EXPECT_FALSE(relay.error().has_value());
}

TEST_F(ChatPairingRelayTest, OperationsForAnotherAccountOrAfterAResetToNoneChangeNothing) {
    post(requestCode(1));
    tick();
    const Item item = relay.requests().first();
    fake.clearRequests();
    // Counts calls of the authorization step, which must not be reached when the account does not
    // match.
    int authorizations = 0;
    const auto authorize = [&](QString) -> QCoro::Task<std::optional<QString>> {
        ++authorizations;
        co_return std::nullopt;
    };
    // Even a short switch to busy and back would be counted, though the final state would not show
    // it.
    QSignalSpy busy(&relay, &ChatPairingRelay::busyChanged);

    // Two rounds: the relay set to Alice and called for Bob, then set to no account and called for
    // Alice.
    for (const std::optional<QString>& resetTo :
         {std::optional<QString>(alice.id), std::optional<QString>()}) {
        relay.reset(resetTo);
        const QString other = resetTo ? bob.id : alice.id;
        EXPECT_TRUE(run(relay.tick(other, noRequestExpected(), network(*trusted))).ok());
        // False reports that nothing was approved, without being an error; reject() below follows
        // the same rule.
        EXPECT_EQ(run(relay.approve(item, other, network(*trusted), authorize)).value, false);
        EXPECT_EQ(run(relay.reject(item, other, network(*trusted))).value, false);
    }
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(authorizations, 0);
    EXPECT_EQ(busy.count(), 0);
    EXPECT_FALSE(relay.error().has_value());
}

// --- expiry ---------------------------------------------------------------------------------------

struct ExpiryCase {
    const char* name;
    const char* expiresAt;
    bool expired; // the wall clock reads 2026-12-01T12:00:00Z
};

// Needs no client or service, because reading an expiry depends on the clock and the item alone.
class ChatPairingRelayExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

// Text that cannot be read counts as expired, so a bad date never keeps a request alive.
// 13:00:01+0100 is 12:00:01Z, one second ahead and still valid, while the same moment written
// +01:00 is not an accepted form and reads as expired.
const ExpiryCase kExpiryCases[] = {
    {"EqualToNow", "2026-12-01T12:00:00Z", true},
    {"EqualToNowWithFraction", "2026-12-01T12:00:00.000Z", true},
    {"OneMillisecondLater", "2026-12-01T12:00:00.001Z", false},
    {"OneDigitFraction", "2026-12-01T12:00:00.5Z", false},
    {"OneSecondEarlier", "2026-12-01T11:59:59Z", true},
    {"OneSecondLater", "2026-12-01T12:00:01Z", false},
    {"PositiveOffsetLater", "2026-12-01T13:00:01+0100", false},
    {"PositiveOffsetEqual", "2026-12-01T13:00:00+0100", true},
    {"NegativeOffsetLater", "2026-12-01T11:00:01-0100", false},
    {"OffsetWithColon", "2026-12-01T13:00:01+01:00", true},
    {"NoZone", "2026-12-01T12:00:01", true},
    {"SpaceForT", "2026-12-01 12:00:01Z", true},
    {"DotWithoutDigits", "2026-12-01T12:00:01.Z", true},
    {"DotAfterTheZone", "2026-12-01T12:00:01Z.", true},
    {"ImpossibleDay", "2027-02-30T12:00:00Z", true},
    {"LowerCaseZone", "2026-12-01T12:00:01z", true},
    {"Empty", "", true},
};

TEST_P(ChatPairingRelayExpiryTest, ReadsTheDocumentedFormsOnly) {
    VirtualClock clock;
    // Moves the start back by the time the virtual clock already shows, so the wall clock reads
    // exactly 12:00:00.000. If now() were 5000 ms, the start would be 11:59:55. The
    // one-millisecond row depends on this.
    clock.setWallStart(
        QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)
            .addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count()));
    ChatPairingRelay relay(clock);
    Item item;
    item.expiresAt = QString::fromLatin1(GetParam().expiresAt);
    EXPECT_EQ(relay.isExpired(item), GetParam().expired);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatPairingRelayExpiryTest, ::testing::ValuesIn(kExpiryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatPairingRelayItemTest, JsonCodingKeepsTheFieldsAndLeavesOutAMissingApproval) {
    // A null approval must read like a missing one, and the unknown key "extra" must be ignored.
    const QJsonObject withNull{{QStringLiteral("id"), QStringLiteral("a")},
                               {QStringLiteral("request_code"), QStringLiteral("b")},
                               {QStringLiteral("status"), QStringLiteral("pending")},
                               {QStringLiteral("expires_at"), QStringLiteral("c")},
                               {QStringLiteral("approval_code"), QJsonValue::Null},
                               {QStringLiteral("extra"), 1}};
    const Item item = Item::fromJSON(withNull);
    EXPECT_FALSE(item.approvalCode.has_value());
    EXPECT_FALSE(item.toJSON().contains(QStringLiteral("approval_code")));
    Item approved = item;
    approved.approvalCode = QStringLiteral("d");
    // The round trip starts from an item with an approval code, so the optional field is covered
    // when present as well as when absent.
    EXPECT_EQ(Item::fromJSON(approved.toJSON()), approved);
    QJsonObject wrongType = withNull;
    wrongType.insert(QStringLiteral("status"), 1);
    // A number in a text field is refused and not converted to "1" or to empty text.
    EXPECT_THROW((void)Item::fromJSON(wrongType), DecodingError);
}
