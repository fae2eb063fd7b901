/*
 * Exercises the development account service through the LiveSession of one or two accounts: friend
 * requests, approval requests, invitations, the graph, aliases and sign-in credentials. A test
 * usually sends an action with act(), reads the result from the acting session's snapshot, and
 * calls reload() on the other account's session before looking at its view. Refusals are
 * table-driven: a RefusalCase names the action, builds its payload from a RefusalContext filled
 * during the test, and gives the expected text, while one parameterised test compares the
 * service's saved state before and after. Time comes from the fixture's clock, which tests move by
 * hand, so timestamps and expiry are checked exactly. Refusal texts are compared literally, so
 * rewording one in the service means changing it here too.
 */
#include "DevServiceFixture.h"

#include <QJsonDocument>

#include <functional>
#include <ostream>

using namespace std::chrono_literals;
using devservice::DevelopmentAccountService;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name and serves as the base of
// the parameterised refusal suite below.
class DevAccountServiceTest : public DevServiceFixture {};

// Returns a pointer to the first request with this exact title, or nullptr if there is none. The
// pointer refers into the session's snapshot rather than to a copy, so look the request up again
// after an action or reload instead of keeping the old pointer. Tests therefore use distinct
// titles.
const LiveRequest* findRequest(const LiveSession& session, const QString& title) {
    for (const LiveRequest& request : session.snapshot()->requests) {
        if (request.title == title) {
            return &request;
        }
    }
    return nullptr;
}

// Keeps the snapshot's order and any duplicates, so comparing the result with a one-element list
// proves both that the friend is there and that nobody else is.
QStringList contactIDs(const LiveSession& session) {
    QStringList ids;
    for (const LivePerson& person : session.snapshot()->contacts) {
        ids.append(person.id);
    }
    return ids;
}

TEST_F(DevAccountServiceTest, FriendRequestByUuidAcceptedMakesBothFriends) {
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    // The screen sends the UUID trimmed and in lower case; the service also takes it in capitals.
    const auto sent = act(a, QStringLiteral("send_contact"),
                          data({{QStringLiteral("contact_uuid"), boris.contactUUID.toUpper()}}));
    // The refusal text is streamed so that a failure shows why the service said no. ASSERT stops
    // the test here, since the steps below depend on the request having been made.
    ASSERT_TRUE(sent.result) << sent.refusal.toStdString();
    EXPECT_TRUE(a.snapshot()->contactRequests.empty()); // only the addressee sees it

    // Sending changed the service, not Борис's already loaded snapshot; without this reload the
    // request would not be visible on his side.
    ASSERT_TRUE(testing_support::run(b.reload()).ok());
    // Guards the at(0) on the next line, which needs a non-empty list.
    ASSERT_EQ(b.snapshot()->contactRequests.size(), 1u);
    // Taken by value on purpose: the answer below removes the request from the snapshot, yet its
    // id is still needed afterwards for the second answer.
    const LiveFriendRequest request = b.snapshot()->contactRequests.at(0);
    EXPECT_EQ(request.sender.id, anna.id);
    EXPECT_EQ(request.sender.nickname, QStringLiteral("Анна"));

    const auto accepted = act(b, QStringLiteral("decide_contact"),
                              data({{QStringLiteral("id"), request.id}, {QStringLiteral("accept"), true}}));
    ASSERT_TRUE(accepted.result) << accepted.refusal.toStdString();
    // No reload of b is needed here: the acting session's snapshot already reflects its own
    // action. Only the other side, a, has to reload before its contacts are checked.
    EXPECT_TRUE(b.snapshot()->contactRequests.empty());
    EXPECT_EQ(contactIDs(b), QStringList{anna.id});
    ASSERT_TRUE(testing_support::run(a.reload()).ok());
    EXPECT_EQ(contactIDs(a), QStringList{boris.id});

    // Answered once: a second answer is refused.
    const auto again = act(b, QStringLiteral("decide_contact"),
                           data({{QStringLiteral("id"), request.id}, {QStringLiteral("accept"), false}}));
    EXPECT_EQ(again.refusal, QStringLiteral("На этот запрос уже ответили."));
}

// Follows one pair through send, duplicate send, decline and send again. The same payload is used
// three times, so the differing outcomes come only from the state of the request between the two
// accounts.
TEST_F(DevAccountServiceTest, DeclinedFriendRequestLeavesBothApartAndMaySendAgain) {
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    const QJsonObject toBoris = data({{QStringLiteral("contact_uuid"), boris.contactUUID}});
    ASSERT_TRUE(act(a, QStringLiteral("send_contact"), toBoris).result);
    // A request still waiting for an answer blocks a second one to the same person.
    EXPECT_EQ(act(a, QStringLiteral("send_contact"), toBoris).refusal,
              QStringLiteral("Запрос уже отправлен и ждёт ответа."));
    ASSERT_TRUE(testing_support::run(b.reload()).ok());
    const QString id = b.snapshot()->contactRequests.at(0).id;
    ASSERT_TRUE(act(b, QStringLiteral("decide_contact"),
                    data({{QStringLiteral("id"), id}, {QStringLiteral("accept"), false}}))
                    .result);
    EXPECT_TRUE(b.snapshot()->contacts.empty());
    EXPECT_TRUE(b.snapshot()->contactRequests.empty());
    // Declining closes the request instead of barring the sender, so the payload refused above as
    // a duplicate is accepted now.
    EXPECT_TRUE(act(a, QStringLiteral("send_contact"), toBoris).result);
}

// When Борис sends a request to someone whose own request to him is still waiting, the service
// treats it as acceptance. Neither side calls decide_contact, and no pending request is left
// behind.
TEST_F(DevAccountServiceTest, CrossingFriendRequestsBefriendAtOnce) {
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    ASSERT_TRUE(
        act(a, QStringLiteral("send_contact"), data({{QStringLiteral("contact_uuid"), boris.contactUUID}}))
            .result);
    const auto crossing =
        act(b, QStringLiteral("send_contact"), data({{QStringLiteral("contact_uuid"), anna.contactUUID}}));
    ASSERT_TRUE(crossing.result) << crossing.refusal.toStdString();
    // The message tells the two successful outcomes of send_contact apart: this one means the
    // friendship exists already, not that a request was queued.
    EXPECT_EQ(crossing.result->message, QStringLiteral("Вы теперь друзья."));
    EXPECT_EQ(contactIDs(b), QStringList{anna.id});
    EXPECT_TRUE(b.snapshot()->contactRequests.empty());
    ASSERT_TRUE(testing_support::run(a.reload()).ok());
    EXPECT_EQ(contactIDs(a), QStringList{boris.id});
}

TEST_F(DevAccountServiceTest, RequestApprovedByItsRecipientShowsDecidedOnBothSides) {
    // Approval requests go only to friends, so the friendship is set up directly in the service.
    // The third argument is the alias Анна sees for Борис, checked below through displayName().
    accounts.addContact(anna.id, boris.id, QStringLiteral("Боря"));
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    const auto created = act(a, QStringLiteral("create_request"),
                             data({{QStringLiteral("recipient_id"), boris.id},
                                   {QStringLiteral("title"), QStringLiteral("Доступ к серверу")},
                                   {QStringLiteral("body"), QStringLiteral("Нужен на неделю.\nСпасибо.")}}));
    ASSERT_TRUE(created.result) << created.refusal.toStdString();
    const LiveRequest* outgoing = findRequest(a, QStringLiteral("Доступ к серверу"));
    ASSERT_TRUE(outgoing);
    EXPECT_EQ(outgoing->direction, ApprovalDirection::Outgoing);
    EXPECT_EQ(outgoing->status, ApprovalStatus::Pending);
    EXPECT_EQ(outgoing->person.id, boris.id);
    EXPECT_EQ(outgoing->person.displayName(), QStringLiteral("Боря")); // Анна's alias for him
    EXPECT_EQ(outgoing->body, QStringLiteral("Нужен на неделю.\nСпасибо."));
    // Exact equality works because the fixture's clock stands still until a test advances it.
    EXPECT_EQ(outgoing->createdAt, clock.wallNow());
    EXPECT_FALSE(outgoing->decidedAt.has_value());

    // Moves time between creation and decision; otherwise decidedAt would equal createdAt and the
    // last check could not tell which of the two moments was recorded.
    clock.advance(90s);
    ASSERT_TRUE(testing_support::run(b.reload()).ok());
    const LiveRequest* incoming = findRequest(b, QStringLiteral("Доступ к серверу"));
    ASSERT_TRUE(incoming);
    // The same stored request reads differently by viewer: Outgoing with Борис as the person for
    // Анна, Incoming with Анна as the person for Борис.
    EXPECT_EQ(incoming->direction, ApprovalDirection::Incoming);
    EXPECT_EQ(incoming->person.id, anna.id);
    const auto approved = act(b, QStringLiteral("decide_request"),
                              data({{QStringLiteral("id"), incoming->id.toString(QUuid::WithoutBraces)},
                                    {QStringLiteral("approve"), true}}));
    ASSERT_TRUE(approved.result) << approved.refusal.toStdString();
    // Looked up afresh, because the action has refreshed b's snapshot and the earlier pointer may
    // refer to the old one.
    EXPECT_EQ(findRequest(b, QStringLiteral("Доступ к серверу"))->status, ApprovalStatus::Approved);

    ASSERT_TRUE(testing_support::run(a.reload()).ok());
    outgoing = findRequest(a, QStringLiteral("Доступ к серверу"));
    EXPECT_EQ(outgoing->status, ApprovalStatus::Approved);
    // The clock has not moved since the approval, so the decision time must equal the current
    // time, 90 seconds after createdAt.
    EXPECT_EQ(outgoing->decidedAt, clock.wallNow());
}

// The author withdraws a pending request, and the recipient, who would otherwise be entitled to
// decide it, is then turned away. Cancelling is final in the same way as a decision.
TEST_F(DevAccountServiceTest, CancelledRequestCanNoLongerBeDecided) {
    accounts.addContact(anna.id, boris.id);
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    ASSERT_TRUE(act(a, QStringLiteral("create_request"),
                    data({{QStringLiteral("recipient_id"), boris.id},
                          {QStringLiteral("title"), QStringLiteral("Счёт")},
                          {QStringLiteral("body"), QStringLiteral("Оплатить")}}))
                    .result);
    // Safe to index by position, as this test creates a single request.
    const QString id = a.snapshot()->requests.at(0).id.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(act(a, QStringLiteral("cancel_request"), data({{QStringLiteral("id"), id}})).result);
    EXPECT_EQ(a.snapshot()->requests.at(0).status, ApprovalStatus::Cancelled);
    // Cancelling stamps decidedAt as well, so a filled decidedAt means the request is closed, not
    // that the recipient answered it.
    EXPECT_TRUE(a.snapshot()->requests.at(0).decidedAt.has_value());

    ASSERT_TRUE(testing_support::run(b.reload()).ok());
    EXPECT_EQ(b.snapshot()->requests.at(0).status, ApprovalStatus::Cancelled);
    const auto late = act(b, QStringLiteral("decide_request"),
                          data({{QStringLiteral("id"), id}, {QStringLiteral("approve"), true}}));
    EXPECT_EQ(late.refusal, QStringLiteral("Заявка уже закрыта."));
}

// --- refusals ---------------------------------------------------------------------------------

// What a refusal case can set up and name: the fixture's accounts and one request of each direction
// between Анна and Борис, made before the action.
struct RefusalContext {
    // The three accounts are held by reference, so a context must not outlive the fixture objects
    // it was built from; it lives only inside one test body.
    const DevelopmentAccountService::Account& anna;
    const DevelopmentAccountService::Account& boris;
    const DevelopmentAccountService::Account& vera;
    QString annaToBoris; // a pending request Анна → Борис
    QString borisToAnna; // a pending request Борис → Анна
    // Left unanswered, so Вера is not yet a friend. Rows rely on both facts: a request is waiting,
    // and friend-only actions towards her are refused.
    QString annaToVeraFriendRequest;
    QString credential; // Анна's one credential
};

// One row of the refusal table: an action for Анна to send and the answer she must get.
struct RefusalCase {
    // Becomes the suffix of the generated test name. GoogleTest accepts only letters, digits and
    // underscores there and requires names to be unique within the instantiation.
    const char* name;
    const char* kind;
    // A function rather than a ready object, because the ids it needs exist only once the test
    // body has created the requests and the credential.
    std::function<QJsonObject(const RefusalContext&)> data;
    const char* refusal;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as RefusalCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

// Lets table rows use plain literals for keys and mixed value types, for example {"hours", 0} or
// {"approve", true}. Keys are read as UTF-8; if a key is repeated, the last value wins.
QJsonObject object(std::initializer_list<std::pair<const char*, QJsonValue>> items) {
    QJsonObject out;
    for (const auto& [key, value] : items) {
        out.insert(QString::fromUtf8(key), value);
    }
    return out;
}

// Inherits the service fixture and adds GetParam(), so a row starts from freshly built fixture
// state and rows cannot affect one another.
class DevAccountRefusalTest : public DevAccountServiceTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

// Анна acts; the service refuses with its text and nothing at all changes.
TEST_P(DevAccountRefusalTest, RefusedActionChangesNothing) {
    const RefusalCase& c = GetParam();
    accounts.addContact(anna.id, boris.id);
    // Only the three references are given here; the id strings start out empty and must be filled
    // in below before c.data(context) reads them.
    RefusalContext context{anna, boris, vera};
    context.annaToBoris = accounts.addRequest(anna.id, boris.id, QStringLiteral("A"), QStringLiteral("a")).id;
    context.borisToAnna = accounts.addRequest(boris.id, anna.id, QStringLiteral("B"), QStringLiteral("b")).id;
    context.annaToVeraFriendRequest = accounts.addFriendRequest(anna.id, vera.id).id;
    context.credential = accounts.addCredential(anna.id, QStringLiteral("Passkey")).id;
    LiveSession& a = client(anna.id);
    // Taken after the setup and after the session is opened, so any difference found later can
    // come only from the refused action.
    const QJsonObject before = accounts.saveState();

    const auto outcome = act(a, QString::fromUtf8(c.kind), c.data(context));
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.refusal, QString::fromUtf8(c.refusal));
    // Compares the whole saved state rather than the fields a row touches, which also catches a
    // refusal that comes after a partial change.
    EXPECT_EQ(accounts.saveState(), before);
}

// A well-formed UUID that belongs to nothing in the fixture, so rows using it get past the format
// check and reach the lookup: "not found", not "malformed".
const QString kUnknownUuid = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

INSTANTIATE_TEST_SUITE_P(
    Cases, DevAccountRefusalTest,
    ::testing::Values(
        RefusalCase{"SendContactToUnknownUuid", "send_contact",
                    [](const RefusalContext&) {
                        return object({{"contact_uuid", kUnknownUuid}});
                    },
                    "Пользователь с таким UUID не найден."},
        RefusalCase{"SendContactToSelf", "send_contact",
                    [](const RefusalContext& c) {
                        return object({{"contact_uuid", c.anna.contactUUID}});
                    },
                    "Нельзя добавить в друзья самого себя."},
        RefusalCase{"SendContactToFriend", "send_contact",
                    [](const RefusalContext& c) {
                        return object({{"contact_uuid", c.boris.contactUUID}});
                    },
                    "Вы уже друзья."},
        RefusalCase{"SendContactByAccountIdNotUuid", "send_contact",
                    [](const RefusalContext& c) {
                        // An account's id and its contact UUID are separate values. The id passes
                        // the format check but matches nobody, so knowing an id is not enough to
                        // send a friend request.
                        return object({{"contact_uuid", c.vera.id}});
                    },
                    "Пользователь с таким UUID не найден."},
        RefusalCase{
            "SendContactWithBracedUuid", "send_contact",
            [](const RefusalContext& c) {
                // The UUID itself is valid and belongs to Вера; only the braces make it malformed.
                // Capitals, by contrast, are accepted, as the first test shows.
                return object({{"contact_uuid", QLatin1Char('{') + c.vera.contactUUID + QLatin1Char('}')}});
            },
            "Некорректный UUID."},
        RefusalCase{"CreateRequestToNonFriend", "create_request",
                    [](const RefusalContext& c) {
                        // Анна's friend request to Вера is still waiting, and a waiting request
                        // does not count as friendship.
                        return object({{"recipient_id", c.vera.id}, {"title", "T"}, {"body", "B"}});
                    },
                    "Заявки можно отправлять только друзьям."},
        RefusalCase{"CreateRequestToUnknownRecipient", "create_request",
                    [](const RefusalContext&) {
                        return object({{"recipient_id", kUnknownUuid}, {"title", "T"}, {"body", "B"}});
                    },
                    "Получатель не найден."},
        RefusalCase{"CreateRequestWithBlankTitle", "create_request",
                    [](const RefusalContext& c) {
                        // The title is not empty but holds only whitespace, so a bare isEmpty()
                        // check would let it through. The recipient and body are valid, leaving
                        // the title as the sole reason.
                        return object({{"recipient_id", c.boris.id}, {"title", " \n"}, {"body", "B"}});
                    },
                    "Заполните заголовок и текст заявки."},
        RefusalCase{"DecideOwnOutgoingRequest", "decide_request",
                    [](const RefusalContext& c) {
                        // The request is real and pending, but Анна wrote it: an author may cancel
                        // a request, never approve it.
                        return object({{"id", c.annaToBoris}, {"approve", true}});
                    },
                    "Решение по заявке принимает её получатель."},
        RefusalCase{"DecideUnknownRequest", "decide_request",
                    [](const RefusalContext&) {
                        return object({{"id", kUnknownUuid}, {"approve", true}});
                    },
                    "Заявка не найдена."},
        RefusalCase{"DecideWithoutBoolean", "decide_request",
                    [](const RefusalContext& c) {
                        // Анна could decide this request, so the value's type alone is at fault. A
                        // string must not be coerced: "yes" read as a boolean by QJsonValue would
                        // turn into false and reject the request silently.
                        return object({{"id", c.borisToAnna}, {"approve", "yes"}});
                    },
                    "Некорректный запрос."},
        RefusalCase{"CancelSomeoneElsesRequest", "cancel_request",
                    [](const RefusalContext& c) {
                        return object({{"id", c.borisToAnna}});
                    },
                    "Отменить заявку может только её автор."},
        RefusalCase{"SendContactWhileOwnRequestWaits", "send_contact",
                    [](const RefusalContext& c) {
                        return object({{"contact_uuid", c.vera.contactUUID}});
                    },
                    "Запрос уже отправлен и ждёт ответа."},
        RefusalCase{"DecideFriendRequestSentByMe", "decide_contact",
                    [](const RefusalContext& c) {
                        // The sender gets "not found" rather than a message about rights, unlike
                        // the approval request above, where the refusal names who may decide.
                        return object({{"id", c.annaToVeraFriendRequest}, {"accept", true}});
                    },
                    "Запрос дружбы не найден."},
        RefusalCase{"AliasOnNonFriend", "set_contact_alias",
                    [](const RefusalContext& c) {
                        return object({{"contact_id", c.vera.id}, {"alias", "V"}});
                    },
                    "Такого человека нет среди ваших друзей."},
        RefusalCase{"AliasOfFortyOneCharacters", "set_contact_alias",
                    [](const RefusalContext& c) {
                        // 40 flags and one letter: 41 characters as the user sees them.
                        return object(
                            {{"contact_id", c.boris.id},
                             {"alias", QString::fromUtf8("🇷🇺").repeated(40) + QStringLiteral("Б")}});
                    },
                    "Псевдоним длиннее 40 символов."},
        RefusalCase{"InviteForZeroHours", "create_invite",
                    [](const RefusalContext&) {
                        return object({{"hours", 0}});
                    },
                    "Срок действия ссылки — от 1 до 168 часов."},
        RefusalCase{"InviteForMoreThanAWeek", "create_invite",
                    [](const RefusalContext&) {
                        // One hour past the limit: 7 × 24 = 168 is the last allowed value.
                        return object({{"hours", 169}});
                    },
                    "Срок действия ссылки — от 1 до 168 часов."},
        RefusalCase{"InviteForFractionalHours", "create_invite",
                    [](const RefusalContext&) {
                        // Lies between 1 and 168 but is not whole; it is refused, not rounded to 1
                        // or 2.
                        return object({{"hours", 1.5}});
                    },
                    "Срок действия ссылки — от 1 до 168 часов."},
        RefusalCase{"RenameUnknownCredential", "rename_credential",
                    [](const RefusalContext&) {
                        return object({{"credential_id", "nope"}, {"label", "Новый"}});
                    },
                    "Способ входа не найден."},
        RefusalCase{"RenameToOneCharacter", "rename_credential",
                    [](const RefusalContext& c) {
                        // Three characters as typed but one after trimming, so this row fails only
                        // if the length is measured on the trimmed label. The minimum is 2.
                        return object({{"credential_id", c.credential}, {"label", " Я "}});
                    },
                    "Название должно быть от 2 до 64 символов."},
        RefusalCase{"RevokeTheLastWayToSignIn", "revoke_credential",
                    [](const RefusalContext& c) {
                        // The context gives Анна exactly one credential; revoking it would leave
                        // her no way to sign in.
                        return object({{"credential_id", c.credential}});
                    },
                    "Последний способ входа отключить нельзя."},
        RefusalCase{"RevokeUnknownDeviceKey", "revoke_device_key",
                    [](const RefusalContext&) {
                        return object({{"device_key_id", "nope"}});
                    },
                    "Ключ устройства не найден."},
        RefusalCase{"UnknownKind", "archive_everything", [](const RefusalContext&) { return QJsonObject(); },
                    "Неизвестное действие."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- invitations and the graph -------------------------------------------------------------------

TEST_F(DevAccountServiceTest, InvitationBefriendsOnceAndRecordsTheLineage) {
    LiveSession& a = client(anna.id);
    const auto created = act(a, QStringLiteral("create_invite"), data({{QStringLiteral("hours"), 2}}));
    ASSERT_TRUE(created.result && created.result->inviteURL) << created.refusal.toStdString();
    const QUrl link = *created.result->inviteURL;
    // The link must point at the same origin the session talks to; the token is then taken from it
    // by the service's own parser rather than by cutting up the path here.
    EXPECT_EQ(link.scheme(), LiveSession::origin().scheme());
    EXPECT_EQ(link.host(), LiveSession::origin().host());
    const std::optional<QString> token = DevelopmentAccountService::inviteToken(link);
    ASSERT_TRUE(token.has_value());

    using Outcome = DevelopmentAccountService::InviteOutcome;
    // The order matters. The attempt by the inviter must not spend the token, so Вера can still
    // use it; her acceptance does spend it, and Борис then gets Used.
    EXPECT_EQ(accounts.acceptInvite(*token, anna.id), Outcome::OwnInvite);
    EXPECT_EQ(accounts.acceptInvite(QStringLiteral("forged"), vera.id), Outcome::Unknown);
    EXPECT_EQ(accounts.acceptInvite(*token, vera.id), Outcome::Accepted);
    EXPECT_EQ(accounts.acceptInvite(*token, boris.id), Outcome::Used);
    EXPECT_TRUE(accounts.areFriends(anna.id, vera.id));
    EXPECT_TRUE(accounts.areFriends(vera.id, anna.id));

    // Анна may load the graph because the fixture makes her an administrator; an ordinary account
    // is refused, as a later test shows.
    ASSERT_TRUE(testing_support::run(a.loadGraph()).ok());
    ASSERT_EQ(a.graph()->edges.size(), 1u);
    // Friendship holds in both directions, but the lineage is a single edge from inviter to
    // invitee.
    EXPECT_EQ(a.graph()->edges.at(0), (LiveGraphEdge{anna.id, vera.id, QStringLiteral("INVITED")}));
    // The one edge joins two accounts, so the third node shows that accounts without an invitation
    // link are listed too.
    EXPECT_EQ(a.graph()->nodes.size(), 3u);
}

// The first link lasts 2 hours. At 1:59:59 a second, 1-hour link is made, then one more second
// passes. The first is now exactly 2:00:00 old and already expired, so the deadline itself is
// excluded; the second is one second old and works. Expiry is therefore counted per link from its
// own creation.
TEST_F(DevAccountServiceTest, InvitationExpiresAfterItsHours) {
    const QUrl link = accounts.createInvite(anna.id, 2);
    const QString token = *DevelopmentAccountService::inviteToken(link);
    clock.advance(2h - 1s);
    const QUrl other = accounts.createInvite(anna.id, 1);
    clock.advance(1s);
    using Outcome = DevelopmentAccountService::InviteOutcome;
    EXPECT_EQ(accounts.acceptInvite(token, boris.id), Outcome::Expired);
    EXPECT_EQ(accounts.acceptInvite(*DevelopmentAccountService::inviteToken(other), boris.id),
              Outcome::Accepted);
    // A link to another host yields no token, even though its path looks like an invitation.
    EXPECT_FALSE(
        DevelopmentAccountService::inviteToken(QUrl(QStringLiteral("https://elsewhere.invalid/invite/x"))));
}

TEST_F(DevAccountServiceTest, GraphIsRefusedToAnyoneButAnAdministrator) {
    LiveSession& b = client(boris.id);
    auto load = testing_support::run(b.loadGraph());
    ASSERT_TRUE(load.error);
    EXPECT_EQ(describeError(load.error), QStringLiteral("Раздел доступен только администраторам."));
    // A refused load leaves the graph unset, not empty, so a viewer can tell "no access" from "no
    // accounts".
    EXPECT_FALSE(b.graph().has_value());
    // Lacking the right to one section must not sign the user out.
    EXPECT_TRUE(b.hasSession());
}

TEST_F(DevAccountServiceTest, AliasIsPerViewerAndAnEmptyOneRemovesIt) {
    accounts.addContact(anna.id, boris.id);
    LiveSession& a = client(anna.id);
    LiveSession& b = client(boris.id);
    // Exactly at the limit of 40 visible characters. A flag is two code points and four UTF-16
    // units, so this string has a QString size of 160; counting with size() would wrongly refuse
    // it. The refusal table covers the 41st character.
    ASSERT_TRUE(testing_support::run(a.setContactAlias(boris.id, QString::fromUtf8("🇷🇺").repeated(40))).ok());
    EXPECT_EQ(a.snapshot()->contacts.at(0).alias, QString::fromUtf8("🇷🇺").repeated(40));
    ASSERT_TRUE(testing_support::run(b.reload()).ok());
    // The alias belongs to Анна's view of Борис; his view of her stays without one even after a
    // reload.
    EXPECT_FALSE(b.snapshot()->contacts.at(0).alias.has_value());

    // A null string removes the alias instead of storing an empty one, so displayName() falls back
    // to the person's own name.
    ASSERT_TRUE(testing_support::run(a.setContactAlias(boris.id, QString())).ok());
    EXPECT_FALSE(a.snapshot()->contacts.at(0).alias.has_value());
    EXPECT_EQ(a.snapshot()->contacts.at(0).displayName(), QStringLiteral("Борис"));
}

// Counterpart of the refusal row for the last credential: with two, one may go, and
// canRevokeCredential turns false as soon as a single one is left.
TEST_F(DevAccountServiceTest, RevokingACredentialIsAllowedWhileAnotherWayRemains) {
    const auto first = accounts.addCredential(anna.id, QStringLiteral("Первый"));
    accounts.addCredential(anna.id, QStringLiteral("Второй"));
    LiveSession& a = client(anna.id);
    ASSERT_TRUE(testing_support::run(a.loadSecurity()).ok());
    EXPECT_TRUE(a.security()->canRevokeCredential);
    ASSERT_TRUE(testing_support::run(a.revokeCredential(first.id)).ok());
    // The security data is current without a second loadSecurity(), since revokeCredential()
    // leaves the session with the new list.
    ASSERT_EQ(a.security()->credentials.size(), 1u);
    EXPECT_EQ(a.security()->credentials.at(0).name, QStringLiteral("Второй"));
    EXPECT_FALSE(a.security()->canRevokeCredential);
}

} // namespace
