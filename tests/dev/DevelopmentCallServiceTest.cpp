/*
 * Drives the call service over HTTP through a call's whole life: start, ringing, accept or
 * decline, room grant, end and expiry. Tests post as one of three users, then compare the answer
 * with the state kept in `calls` and with the numbered events in each user's feed. Time comes from
 * the shared virtual clock, so a deadline passes when a test advances it and the service then
 * handles a request or is told to expire what is due. A feed read at the head stays open, so such
 * reads are begun with start() and finished after the event that should release them.
 */
#include "dev/service/DevelopmentCallService.h"

#include "dev/media/DevelopmentMediaServer.h"

#include "DevelopmentChatServiceFixture.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace {

using devservice::DevelopmentCallService;
using devservice::DevelopmentChatService;
using namespace std::chrono_literals;

// Raw HTTP to the call side of the fake service. Alice has devices 1 and 2, Bob devices 3 and 4;
// Carol has no chat identity.
class DevelopmentCallServiceTest : public DevelopmentChatServiceFixture {
protected:
    // A user's identity is installed with the first device, and that device then authorizes the
    // second, so the order within each pair matters. Carol is left without an identity on purpose:
    // one refused start depends on it. The device members are already built here, because members
    // are initialized before the constructor's body runs.
    DevelopmentCallServiceTest() {
        calls.setClock(&clock);
        chat.installIdentity(kAlice, alice1.publicBundle());
        chat.addDevice(kAlice, alice1.authorizing(alice2));
        chat.installIdentity(kBob, bob3.publicBundle());
        chat.addDevice(kBob, bob3.authorizing(bob4));
    }

    // One event of a feed answer.
    struct Event {
        QString id;
        QString name;
        QJsonObject data;
    };

    // Makes one envelope per recipient, in the order given. The ciphertext contains the
    // recipient's id, so a test can tell from an envelope's content whose it is.
    static QJsonObject startBody(const QString& clientID, const QString& callee, const QString& sender,
                                 const QStringList& recipients,
                                 const QString& media = QStringLiteral("audio")) {
        QJsonArray envelopes;
        for (const QString& id : recipients) {
            envelopes.append(QJsonObject{
                {QStringLiteral("recipient_device_id"), id},
                {QStringLiteral("ciphertext"),
                 ChatE2EE::base64URLEncodedString(("sealed for " + id).toUtf8())},
            });
        }
        return {
            {QStringLiteral("client_call_id"), clientID}, {QStringLiteral("callee_user_id"), callee},
            {QStringLiteral("media_kind"), media},        {QStringLiteral("sender_device_id"), sender},
            {QStringLiteral("key_envelopes"), envelopes},
        };
    }

    // Bob (device 3) calls Alice; the server id of the ringing call.
    QString bobCallsAlice() {
        // Alice's first device is listed first, so envelope 0 of this call is hers. The client
        // call id is fixed, and a repeated start with it answers the call that already rings; a
        // test that needs a second call must send an id of its own.
        const Answer answer = post(kBob, QStringLiteral("/mobile/calls"),
                                   startBody(kClientCall, kAlice, idOf(bob3), {idOf(alice1), idOf(alice2)}));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return answer.json().value(QLatin1StringView("id")).toString();
    }

    Answer act(const QString& user, const QString& callID, const QString& action, const QString& deviceID) {
        return post(user, QStringLiteral("/mobile/calls/%1/%2").arg(callID, action),
                    {{QStringLiteral("device_id"), deviceID}});
    }

    QJsonObject callRead(const QString& user, const QString& callID) {
        const Answer answer = call(user, "GET", QStringLiteral("/mobile/calls/") + callID);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return answer.json();
    }

    // An empty cursor leaves the parameter out, and the service then answers with its head. "0" is
    // not empty: it asks for the events from the very first.
    static QString feedPath(const QString& deviceID, const QString& cursor = {}) {
        QString path = QStringLiteral("/mobile/realtime/events?device_id=") + deviceID;
        if (!cursor.isEmpty()) {
            path += QStringLiteral("&cursor=") + cursor;
        }
        return path;
    }

    // Reads the lines of an event-stream body by their prefixes: "id: 2" gives the id "2" and
    // "event: call.ended" the name "call.ended". Other lines are skipped and a missing one leaves
    // its field empty. If a body held several events, later lines would overwrite earlier ones.
    static Event eventOf(const QByteArray& body) {
        Event event;
        for (const QByteArray& line : body.split('\n')) {
            if (line.startsWith("id: ")) {
                event.id = QString::fromUtf8(line.mid(4));
            } else if (line.startsWith("event: ")) {
                event.name = QString::fromUtf8(line.mid(7));
            } else if (line.startsWith("data: ")) {
                event.data = QJsonDocument::fromJson(line.mid(6)).object();
            }
        }
        return event;
    }

    // Meant for reads that are answered at once: without a cursor, or with one behind the head. A
    // read with its cursor at the head stays open until something is appended, so tests use
    // start() for that.
    Event feedEvent(const QString& user, const QString& deviceID, const QString& cursor = {}) {
        const Answer answer = call(user, "GET", feedPath(deviceID, cursor));
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return eventOf(answer.body);
    }

    // The names of the account's kept events with the call each names.
    QStringList feedNames(const QString& user) const {
        // Looks into the service's own feed without sending a request, so the look itself does not
        // make the service handle a request and find an overdue call.
        QStringList names;
        for (const auto& event : calls.feed().events(user)) {
            names.append(QString::fromUtf8(event.name));
        }
        return names;
    }

    static QString field(const QJsonObject& object, const char* key) {
        return object.value(QLatin1StringView(key)).toString();
    }

    // Lower case matters: one of the refused starts sends this same id in capitals.
    const QString kClientCall = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e");
    const ChatE2EE::LocalDevice alice1 = device(1, kAlice);
    const ChatE2EE::LocalDevice alice2 = device(2, kAlice);
    const ChatE2EE::LocalDevice bob3 = device(3, kBob);
    const ChatE2EE::LocalDevice bob4 = device(4, kBob);
    // Built after the devices, from services that belong to the base fixtures; those exist before
    // this member and outlive it.
    DevelopmentCallService calls{fake, accounts, chat};
};

TEST_F(DevelopmentCallServiceTest, StartRingsUnderAFreshServerIDAndRepeatedStartIsTheSameCall) {
    // The virtual clock stands still between this line and the request, so the times in the answer
    // can be compared for equality.
    const QDateTime started = clock.wallNow();
    const Answer answer = post(kBob, QStringLiteral("/mobile/calls"),
                               startBody(kClientCall, kAlice, idOf(bob3), {idOf(alice2), idOf(alice1)}));
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    const QJsonObject wire = answer.json();
    const QString id = field(wire, "id");
    // The parser throws on text that is not a canonical UUID, so not throwing is the check; the
    // parsed value itself is not needed.
    EXPECT_NO_THROW((void)ChatE2EE::parseCanonicalUUID(id));
    EXPECT_NE(id, kClientCall);
    EXPECT_EQ(field(wire, "client_call_id"), kClientCall);
    EXPECT_EQ(field(wire, "caller_user_id"), kBob);
    EXPECT_EQ(field(wire, "callee_user_id"), kAlice);
    EXPECT_EQ(field(wire, "caller_device_id"), idOf(bob3));
    EXPECT_EQ(field(wire, "media_kind"), QStringLiteral("audio"));
    EXPECT_EQ(field(wire, "state"), QStringLiteral("ringing"));
    // A missing key would give an undefined value, for which isNull() is false. The key must
    // therefore be present and hold null.
    EXPECT_TRUE(wire.value(QLatin1StringView("accepted_by_device_id")).isNull());
    EXPECT_EQ(QDateTime::fromString(field(wire, "created_at"), Qt::ISODateWithMs), started);
    EXPECT_EQ(QDateTime::fromString(field(wire, "ringing_expires_at"), Qt::ISODateWithMs),
              started.addSecs(60));
    // The comparisons above are between moments in time and would also accept another offset, so
    // the UTC form is checked by itself.
    EXPECT_TRUE(field(wire, "created_at").endsWith(u'Z'));

    // Envelopes are kept opaque, as sent.
    ASSERT_NE(calls.call(id), nullptr);
    // The request named Alice's second device first, so finding that envelope at index 0 shows
    // that the sender's order is kept.
    ASSERT_EQ(calls.call(id)->envelopes.size(), 2);
    EXPECT_EQ(calls.call(id)->envelopes.at(0).ciphertext,
              ChatE2EE::base64URLEncodedString(("sealed for " + idOf(alice2)).toUtf8()));

    // Both users' feeds hear of it.
    const QJsonObject pointer{{QStringLiteral("call_id"), id}};
    // Comparing the whole object shows that the event carries the call id and nothing more; a
    // client has to read the call for the rest. Bob's event is read from his other device, since a
    // feed belongs to the user and not to the device that placed the call.
    EXPECT_EQ(feedEvent(kAlice, idOf(alice1), QStringLiteral("0")).data, pointer);
    EXPECT_EQ(feedEvent(kBob, idOf(bob4), QStringLiteral("0")).name, QStringLiteral("call.ringing"));

    // A start sent again after a lost answer is the same call, stored once.
    const Answer again = post(kBob, QStringLiteral("/mobile/calls"),
                              startBody(kClientCall, kAlice, idOf(bob3), {idOf(alice1), idOf(alice2)}));
    // The repeated start lists the envelopes in the other order and still finds the first call.
    // Alice's feed keeps its single ringing event, so she is not rung twice.
    EXPECT_EQ(field(again.json(), "id"), id);
    EXPECT_EQ(calls.startedCalls(), 1);
    EXPECT_EQ(feedNames(kAlice), QStringList{QStringLiteral("call.ringing")});
}

// A start the service must refuse, made from Bob's valid call to Alice; no call is stored.
struct RefusedStart {
    const char* name;
    int status;
    const char* code;
    // Edits a valid body in place. The device ids are passed in when the test runs, because the
    // table of rows is built before a fixture, and so before its devices, exists.
    std::function<void(QJsonObject& body, const QString& alice1, const QString& alice2, const QString& bob4)>
        alter;
};

// GoogleTest finds this function through the row's namespace, so it has to stay beside the type.
// Without it, a failure would print the row as raw bytes.
void PrintTo(const RefusedStart& row, std::ostream* out) {
    *out << row.name;
}

class DevelopmentCallServiceRefusedStartTest : public DevelopmentCallServiceTest,
                                               public testing::WithParamInterface<RefusedStart> {};

// Takes the ids as they come, repeated or foreign ones too, so that rows can build wrong sets.
// `bytes` is the ciphertext's length before encoding.
QJsonArray envelopesFor(const QStringList& ids, qsizetype bytes = 32) {
    QJsonArray out;
    for (const QString& id : ids) {
        out.append(QJsonObject{
            {QStringLiteral("recipient_device_id"), id},
            {QStringLiteral("ciphertext"), ChatE2EE::base64URLEncodedString(QByteArray(bytes, 'x'))}});
    }
    return out;
}

TEST_P(DevelopmentCallServiceRefusedStartTest, StoresNoCall) {
    // This body would be accepted as it stands, so a refusal comes from the row's own change.
    QJsonObject body = startBody(kClientCall, kAlice, idOf(bob3), {idOf(alice1), idOf(alice2)});
    GetParam().alter(body, idOf(alice1), idOf(alice2), idOf(bob4));
    const Answer answer = post(kBob, QStringLiteral("/mobile/calls"), body);
    EXPECT_EQ(answer.status, GetParam().status) << answer.body.toStdString();
    EXPECT_EQ(answer.code(), QString::fromLatin1(GetParam().code));
    // A refused start must leave no trace: no call is counted, and Alice's feed is still at 0, so
    // her devices heard nothing.
    EXPECT_EQ(calls.startedCalls(), 0);
    EXPECT_EQ(calls.feed().latest(kAlice), 0u);
}

// Malformed bodies answer 400, a sender device that is not the caller's 403, and a callee or a set
// of envelopes that does not fit the registered devices 409. The last argument turns the row's
// name into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentCallServiceRefusedStartTest,
    testing::Values(
        RefusedStart{"EnvelopeMissingForADevice", 409, "envelope_mismatch",
                     [](QJsonObject& b, auto& a1, auto&, auto&) {
                         b[QStringLiteral("key_envelopes")] = envelopesFor({a1});
                     }},
        RefusedStart{"EnvelopeForAnotherUsersDevice", 409, "envelope_mismatch",
                     [](QJsonObject& b, auto& a1, auto& a2, auto& b4) {
                         // Both of Alice's devices are covered here, so covering them is not
                         // enough: the set must match her devices exactly.
                         b[QStringLiteral("key_envelopes")] = envelopesFor({a1, a2, b4});
                     }},
        RefusedStart{"SameDeviceTwice", 409, "envelope_mismatch",
                     [](QJsonObject& b, auto& a1, auto&, auto&) {
                         // Two envelopes for two devices, so a check that merely counted them
                         // would let this through while Alice's second device got none.
                         b[QStringLiteral("key_envelopes")] = envelopesFor({a1, a1});
                     }},
        RefusedStart{"CiphertextOf15Bytes", 400, "invalid_request",
                     [](QJsonObject& b, auto& a1, auto& a2, auto&) {
                         // The devices are right, which leaves the length of the ciphertext as the
                         // reason for the refusal.
                         b[QStringLiteral("key_envelopes")] = envelopesFor({a1, a2}, 15);
                     }},
        RefusedStart{
            "SenderDeviceOfAnotherUser", 403, "device_not_active",
            [](QJsonObject& b, auto& a1, auto&, auto&) { b[QStringLiteral("sender_device_id")] = a1; }},
        RefusedStart{"CalleeWithoutChatIdentity", 409, "recipient_unavailable",
                     [](QJsonObject& b, auto&, auto&, auto&) {
                         // The envelopes are still for Alice's devices and would not fit Carol
                         // either, yet the answer is about the recipient: that reason takes
                         // precedence over the mismatch.
                         b[QStringLiteral("callee_user_id")] = DevelopmentChatServiceFixture::kCarol;
                     }},
        RefusedStart{"CallingOneself", 400, "invalid_request",
                     [](QJsonObject& b, auto&, auto&, auto&) {
                         b[QStringLiteral("callee_user_id")] = DevelopmentChatServiceFixture::kBob;
                     }},
        RefusedStart{"UnknownMediaKind", 400, "invalid_request",
                     [](QJsonObject& b, auto&, auto&, auto&) { b[QStringLiteral("media_kind")] = "screen"; }},
        RefusedStart{"UpperCaseClientCallID", 400, "invalid_request",
                     [](QJsonObject& b, auto&, auto&, auto&) {
                         b[QStringLiteral("client_call_id")] =
                             QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopmentCallServiceTest, GrantTokensFromTheMediaServerAdmitEachDeviceToItsCallsRoomOnly) {
    devmedia::DevelopmentMediaServer media(&clock);
    // The issuer holds the local media server by reference, while `calls` lives on after the test
    // body. Grants may be asked for only as long as this body runs.
    calls.setJoinTokenIssuer(
        [&media](const QString& room, const QString& deviceID, const QDateTime& expiresAt) {
            return media.mintToken(room, deviceID, expiresAt);
        });
    const QString id = bobCallsAlice();
    // Accepting comes first, because a grant is refused while the call still rings.
    ASSERT_EQ(act(kAlice, id, QStringLiteral("accept"), idOf(alice2)).status, 200);
    const Answer grant = act(kAlice, id, QStringLiteral("join-grant"), idOf(alice2));
    ASSERT_EQ(grant.status, 200) << grant.body.toStdString();

    const auto admitted = media.admits(field(grant.json(), "token"));
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->room, field(grant.json(), "room"));
    // The token names the device in lower case, so the expected id is lowered before comparing.
    EXPECT_EQ(admitted->identity, idOf(alice2).toLower());
    // Compared in whole seconds, so that a difference in the milliseconds between the token and
    // the answer does not count.
    EXPECT_EQ(admitted->expiresAt.toSecsSinceEpoch(),
              QDateTime::fromString(field(grant.json(), "expires_at"), Qt::ISODateWithMs).toSecsSinceEpoch());

    // A grant outlives its lifetime at the media server no more than at the service.
    clock.advance(DevelopmentCallService::kGrantLifetime + 1s);
    EXPECT_FALSE(media.admits(field(grant.json(), "token")).has_value());
}

TEST_F(DevelopmentCallServiceTest, AcceptedCallIsSettledOnceGrantedToItsTwoDevicesAndEndsForBoth) {
    const QString id = bobCallsAlice();
    // Moves the time of acceptance away from the time of creation; otherwise an answer that
    // repeated the creation time as "accepted_at" would pass.
    clock.advance(5s);
    const Answer accepted = act(kAlice, id, QStringLiteral("accept"), idOf(alice2));
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    EXPECT_EQ(field(accepted.json(), "state"), QStringLiteral("accepted"));
    EXPECT_EQ(field(accepted.json(), "accepted_by_device_id"), idOf(alice2));
    EXPECT_EQ(QDateTime::fromString(field(accepted.json(), "accepted_at"), Qt::ISODateWithMs),
              clock.wallNow());

    // The other device comes too late; a read tells it who answered.
    const Answer late = act(kAlice, id, QStringLiteral("accept"), idOf(alice1));
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.code(), QStringLiteral("invalid_state"));
    EXPECT_EQ(field(callRead(kAlice, id), "accepted_by_device_id"), idOf(alice2));

    // Only the caller's device and the answering device get into the room.
    EXPECT_EQ(act(kAlice, id, QStringLiteral("join-grant"), idOf(alice1)).status, 403);
    // Bob is the caller, but this device did not place the call. The right to enter belongs to a
    // device and not to its user.
    EXPECT_EQ(act(kBob, id, QStringLiteral("join-grant"), idOf(bob4)).status, 403);
    const Answer grant = act(kAlice, id, QStringLiteral("join-grant"), idOf(alice2));
    ASSERT_EQ(grant.status, 200) << grant.body.toStdString();
    EXPECT_EQ(field(grant.json(), "provider"), QStringLiteral("livekit"));
    EXPECT_EQ(field(grant.json(), "endpoint"), QStringLiteral("wss://media.velarin.invalid/"));
    EXPECT_FALSE(field(grant.json(), "room").isEmpty());
    EXPECT_FALSE(field(grant.json(), "token").isEmpty());
    EXPECT_GT(QDateTime::fromString(field(grant.json(), "expires_at"), Qt::ISODateWithMs), clock.wallNow());
    const Answer callerGrant = act(kBob, id, QStringLiteral("join-grant"), idOf(bob3));
    ASSERT_EQ(callerGrant.status, 200);
    // Both devices must land in the same room, each with a token of its own.
    EXPECT_EQ(field(callerGrant.json(), "room"), field(grant.json(), "room"));
    EXPECT_NE(field(callerGrant.json(), "token"), field(grant.json(), "token"));

    // Either side ends it; ending again answers the ended call.
    EXPECT_EQ(field(act(kBob, id, QStringLiteral("end"), idOf(bob3)).json(), "state"),
              QStringLiteral("ended"));
    // Ending may be repeated and still answers 200, unlike the second accept above, which got 409.
    // Both sides can hang up at once without either seeing an error.
    const Answer again = act(kAlice, id, QStringLiteral("end"), idOf(alice2));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(field(again.json(), "state"), QStringLiteral("ended"));
    EXPECT_EQ(act(kAlice, id, QStringLiteral("join-grant"), idOf(alice2)).code(),
              QStringLiteral("invalid_state"));

    // The envelope can still be read after the end.
    const Answer envelope = call(
        kAlice, "GET", QStringLiteral("/mobile/calls/%1/key-envelope?device_id=%2").arg(id, idOf(alice1)));
    // Read by the device that did not answer: its envelope stays available although another device
    // took the call.
    ASSERT_EQ(envelope.status, 200);
    EXPECT_EQ(field(envelope.json(), "call_id"), id);
    EXPECT_EQ(field(envelope.json(), "recipient_device_id"), idOf(alice1));
    // Index 0 belongs to Alice's first device, because bobCallsAlice() lists her first.
    EXPECT_EQ(field(envelope.json(), "ciphertext"), calls.call(id)->envelopes.at(0).ciphertext);

    // Three events, although there were also a late accept, refused grants and a second end:
    // requests that change nothing append nothing.
    const QStringList changes{QStringLiteral("call.ringing"), QStringLiteral("call.accepted"),
                              QStringLiteral("call.ended")};
    EXPECT_EQ(feedNames(kAlice), changes);
    EXPECT_EQ(feedNames(kBob), changes);
}

// What each user may do to a call that Bob's device 3 placed to Alice and that still rings.
struct RingingCallAction {
    const char* name;
    // A function and not a string, so the fixture's user constants are read when the test runs and
    // not while the table is being built.
    QString (*user)();
    const char* action;
    int device; // 1, 2 Alice's; 3, 4 Bob's
    int status;
    // Compared only when the status is not 200; successful rows leave it empty.
    const char* code;
    DevelopmentCallService::State after;
};

void PrintTo(const RingingCallAction& row, std::ostream* out) {
    *out << row.name;
}

class DevelopmentCallServiceRingingActionTest : public DevelopmentCallServiceTest,
                                                public testing::WithParamInterface<RingingCallAction> {};

TEST_P(DevelopmentCallServiceRingingActionTest, FollowsTheRolesOfTheCall) {
    const QString id = bobCallsAlice();
    // Kept in the order of the row's device numbers, which start at 1: device 3 is index 2, Bob's
    // calling device.
    const ChatE2EE::LocalDevice* devices[] = {&alice1, &alice2, &bob3, &bob4};
    const RingingCallAction& row = GetParam();
    const Answer answer =
        act(row.user(), id, QString::fromLatin1(row.action), idOf(*devices[row.device - 1]));
    EXPECT_EQ(answer.status, row.status) << answer.body.toStdString();
    if (row.status != 200) {
        EXPECT_EQ(answer.code(), QString::fromLatin1(row.code));
    }
    // Read from the service directly, so a refused action that still changed the call would be
    // caught even though its answer looked right.
    EXPECT_EQ(calls.call(id)->state, row.after);
}

QString alice() {
    return DevelopmentChatServiceFixture::kAlice;
}
QString bob() {
    return DevelopmentChatServiceFixture::kBob;
}
QString carol() {
    return DevelopmentChatServiceFixture::kCarol;
}

using State = DevelopmentCallService::State;

// Accept and decline belong to the callee, while the caller may end the ringing call. Using
// another user's device fails with its own code even when the role is right. Carol gets 404 and
// not 403, so the answer does not tell her that the call exists, and this holds although the
// device she names is not hers. An unknown action also answers 404, even for a party to the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentCallServiceRingingActionTest,
    testing::Values(
        RingingCallAction{"CalleeDeclines", alice, "decline", 1, 200, "", State::Declined},
        RingingCallAction{"CallerCancels", bob, "end", 3, 200, "", State::Ended},
        RingingCallAction{"CallerCannotAccept", bob, "accept", 3, 403, "forbidden", State::Ringing},
        RingingCallAction{"CallerCannotDecline", bob, "decline", 3, 403, "forbidden", State::Ringing},
        RingingCallAction{"CalleeAcceptsFromAnotherUsersDevice", alice, "accept", 3, 403, "device_not_active",
                          State::Ringing},
        RingingCallAction{"StrangerSeesNoCall", carol, "accept", 1, 404, "not_found", State::Ringing},
        RingingCallAction{"NoGrantWhileRinging", alice, "join-grant", 1, 409, "invalid_state",
                          State::Ringing},
        RingingCallAction{"UnknownAction", alice, "hold", 1, 404, "not_found", State::Ringing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopmentCallServiceTest, RingingExpiresAfterSixtySecondsAndWakesTheWaitingFeed) {
    const QString id = bobCallsAlice();
    // The read starts later so that neither the client's own 60 s request time-out nor the quiet
    // feed's cursor event comes first.
    clock.advance(45s);
    // The ringing event is number 1, so the read below waits for number 2.
    const QString head = QString::number(calls.feed().latest(kAlice));
    const auto waiting = start(kAlice, "GET", feedPath(idOf(alice1), head));
    // The read must have reached the service before the clock moves; otherwise the expiry could
    // come first and the test would no longer show a waiting read being woken.
    ASSERT_TRUE(testing_support::waitUntil([&] { return calls.feed().waiting(kAlice) == 1; }));

    // 45 s and 14 s make 59 s. Bob's read would find an overdue call, so the ringing state shows
    // that the call does not expire a second early.
    clock.advance(14s);
    EXPECT_EQ(field(callRead(kBob, id), "state"), QStringLiteral("ringing"));
    EXPECT_FALSE(waiting->finished);

    clock.advance(1s);
    // At exactly 60 s the service is told to look for overdue calls. No request is sent, so the
    // waiting read is woken by the expiry itself.
    calls.expireDue();
    ASSERT_TRUE(testing_support::waitUntil([&] { return waiting->finished; }));
    ASSERT_TRUE(waiting->ok());
    const Event event = eventOf(waiting->value->body);
    EXPECT_EQ(event.name, QStringLiteral("call.expired"));
    EXPECT_EQ(event.id, QString::number(head.toULongLong() + 1));
    EXPECT_EQ(field(event.data, "call_id"), id);

    EXPECT_EQ(field(callRead(kAlice, id), "state"), QStringLiteral("expired"));
    EXPECT_EQ(act(kAlice, id, QStringLiteral("accept"), idOf(alice1)).code(),
              QStringLiteral("invalid_state"));
}

TEST_F(DevelopmentCallServiceTest, ExpiryIsFoundOnTheNextRequestWithoutBeingAskedFor) {
    const QString id = bobCallsAlice();
    clock.advance(61s);
    // Nothing calls expireDue() here. The accept itself makes the service notice that 61 s have
    // passed, so it meets an expired call, and Bob's feed gets the event too.
    const Answer late = act(kAlice, id, QStringLiteral("accept"), idOf(alice1));
    EXPECT_EQ(late.code(), QStringLiteral("invalid_state"));
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(feedNames(kBob), (QStringList{QStringLiteral("call.ringing"), QStringLiteral("call.expired")}));
}

TEST_F(DevelopmentCallServiceTest, FeedStartsAtTheHeadServesInOrderAndRefusesBadCursors) {
    EXPECT_EQ(feedEvent(kAlice, idOf(alice1)).name, QStringLiteral("realtime.cursor"));
    // Reading without a cursor appends nothing: the second read of the empty feed still answers 0.
    EXPECT_EQ(feedEvent(kAlice, idOf(alice1)).id, QStringLiteral("0"));
    const QString first = bobCallsAlice();
    ASSERT_EQ(act(kAlice, first, QStringLiteral("decline"), idOf(alice1)).status, 200);

    // Ringing was event 1 and declined event 2, so the head is 2. A cursor names the last event
    // already seen: 0 is answered with event 1, and 1 with event 2.
    const Event head = feedEvent(kAlice, idOf(alice2));
    EXPECT_EQ(head.name, QStringLiteral("realtime.cursor"));
    EXPECT_EQ(head.id, QStringLiteral("2"));
    EXPECT_EQ(feedEvent(kAlice, idOf(alice2), QStringLiteral("0")).name, QStringLiteral("call.ringing"));
    EXPECT_EQ(feedEvent(kAlice, idOf(alice2), QStringLiteral("1")).name, QStringLiteral("call.declined"));

    // "Last-Event-ID" carries the cursor as well.
    const Answer byHeader = call(kAlice, "GET", feedPath(idOf(alice2)), std::nullopt,
                                 {HttpSession::Header("Last-Event-ID", "1")});
    EXPECT_EQ(eventOf(byHeader.body).id, QStringLiteral("2"));

    // A cursor beyond the head, not canonical, or named twice differently; a device not in the registry.
    EXPECT_EQ(call(kAlice, "GET", feedPath(idOf(alice1), QStringLiteral("3"))).code(),
              QStringLiteral("invalid_cursor"));
    // Equal to 1 as a number, but refused for its leading zero: a cursor has one accepted
    // spelling.
    EXPECT_EQ(call(kAlice, "GET", feedPath(idOf(alice1), QStringLiteral("01"))).code(),
              QStringLiteral("invalid_cursor"));
    // Both cursors would be valid alone. As they disagree, the service refuses the read and does
    // not pick one.
    EXPECT_EQ(call(kAlice, "GET", feedPath(idOf(alice1), QStringLiteral("1")), std::nullopt,
                   {HttpSession::Header("Last-Event-ID", "0")})
                  .code(),
              QStringLiteral("invalid_cursor"));
    // This device is registered, but to Bob, so it cannot open Alice's feed.
    EXPECT_EQ(call(kAlice, "GET", feedPath(idOf(bob3))).code(), QStringLiteral("device_not_active"));
}

TEST_F(DevelopmentCallServiceTest, ForgottenCursorGetsTheLatestAndAReleaseAppendsACursorEvent) {
    bobCallsAlice();
    calls.releaseFeed(kAlice);
    calls.releaseFeed(kAlice); // ids 1..3
    // Drops events 1 and 2 and keeps 3, so the oldest cursor that can still be served is 2.
    calls.forgetBefore(kAlice, 3);

    // Cursor 2 still has its next event; cursor 1 does not.
    EXPECT_EQ(feedEvent(kAlice, idOf(alice1), QStringLiteral("2")).id, QStringLiteral("3"));
    const Answer expired = call(kAlice, "GET", feedPath(idOf(alice1), QStringLiteral("1")));
    EXPECT_EQ(expired.status, 409);
    EXPECT_EQ(expired.code(), QStringLiteral("cursor_expired"));
    // The refusal carries the newest id, 3, which gives the client a place to resume from.
    EXPECT_EQ(expired.json()
                  .value(QLatin1StringView("error"))
                  .toObject()
                  .value(QLatin1StringView("latest_cursor"))
                  .toInteger(),
              3);

    // A read at the head waits until the test lets it go with a new cursor event.
    const auto waiting = start(kAlice, "GET", feedPath(idOf(alice1), QStringLiteral("3")));
    // Releasing before the read is parked would leave event 4 ready for it, and the read would be
    // answered without ever having waited.
    ASSERT_TRUE(testing_support::waitUntil([&] { return calls.feed().waiting(kAlice) == 1; }));
    calls.releaseFeed(kAlice);
    ASSERT_TRUE(testing_support::waitUntil([&] { return waiting->finished; }));
    ASSERT_TRUE(waiting->ok());
    EXPECT_EQ(waiting->value->status, 200);
    EXPECT_EQ(eventOf(waiting->value->body).name, QStringLiteral("realtime.cursor"));
    EXPECT_EQ(eventOf(waiting->value->body).id, QStringLiteral("4"));
    EXPECT_EQ(calls.feed().latest(kBob), 1u); // Bob's sequence is his own
}

TEST_F(DevelopmentCallServiceTest, ReadWaitingOnAQuietFeedGetsANewCursorEventLongBeforeTheClientTimesOut) {
    using devservice::DevelopmentRealtimeFeed;
    static_assert(DevelopmentRealtimeFeed::kQuietCursor <= 30s, "well within the client's 60 s");
    // Starts a read for Alice and returns once it is parked. The count must be exactly 1, so an
    // earlier read has to be answered before the next is started.
    const auto waitAt = [&](const QString& cursor) {
        auto read = start(kAlice, "GET", feedPath(idOf(alice1), cursor));
        EXPECT_TRUE(testing_support::waitUntil([&] { return calls.feed().waiting(kAlice) == 1; }));
        return read;
    };
    // Nothing signals that an answer did not come, so the event loop gets twenty turns in which an
    // early one could arrive.
    const auto stillWaits = [&](const auto& read) {
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        return !read->finished;
    };
    // A failed read gives an empty event, so the name and id checks that follow fail without
    // touching a missing value.
    const auto answered = [&](const auto& read) {
        EXPECT_TRUE(testing_support::waitUntil([&] { return read->finished; }));
        return read->ok() ? eventOf(read->value->body) : Event{};
    };

    const auto first = waitAt(QStringLiteral("0"));
    clock.advance(DevelopmentRealtimeFeed::kQuietCursor - 1ms);
    EXPECT_TRUE(stillWaits(first)) << "not a millisecond early";
    clock.advance(1ms);
    const Event cursor = answered(first);
    EXPECT_EQ(cursor.name, QStringLiteral("realtime.cursor"));
    EXPECT_EQ(cursor.id, QStringLiteral("1")) << "a new id: the client takes only ids past its cursor";

    // Every event starts the quiet stretch again.
    const auto second = waitAt(QStringLiteral("1"));
    // The release comes 15 s into the second wait. If the quiet time still ran from that wait's
    // start, the third read would be answered 15 s too early and the check one millisecond before
    // its end would fail.
    clock.advance(15s);
    calls.releaseFeed(kAlice);
    EXPECT_EQ(answered(second).id, QStringLiteral("2"));
    const auto third = waitAt(QStringLiteral("2"));
    clock.advance(DevelopmentRealtimeFeed::kQuietCursor - 1ms);
    EXPECT_TRUE(stillWaits(third));
    clock.advance(1ms);
    EXPECT_EQ(answered(third).id, QStringLiteral("3"));

    // Nobody waiting, nothing sent.
    clock.advance(3 * DevelopmentRealtimeFeed::kQuietCursor);
    // Still the three cursor events from the three reads: time passing with no read open adds
    // none.
    EXPECT_EQ(calls.feed().latest(kAlice), 3u);
    EXPECT_EQ(calls.feed().latest(kBob), 0u);
}

TEST_F(DevelopmentCallServiceTest, ListHoldsTheUsersCurrentCallsNewestFirst) {
    const QString older = bobCallsAlice();
    ASSERT_EQ(act(kAlice, older, QStringLiteral("decline"), idOf(alice1)).status, 200);
    // Gives the two calls different creation times, so that newest first has one right answer.
    clock.advance(1s);
    const Answer second = post(kAlice, QStringLiteral("/mobile/calls"),
                               startBody(QStringLiteral("7a1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e"), kBob,
                                         idOf(alice1), {idOf(bob3), idOf(bob4)}, QStringLiteral("video")));
    const QString newer = field(second.json(), "id");

    // Keeps the ids in the order of the answer, so the comparisons below check the sorting as well
    // as the content.
    const auto ids = [&](const QString& user, const QString& query) {
        QStringList out;
        const Answer answer = call(user, "GET", QStringLiteral("/mobile/calls") + query);
        EXPECT_EQ(answer.status, 200) << query.toStdString();
        for (const QJsonValue& item : answer.json().value(QLatin1StringView("calls")).toArray()) {
            out.append(field(item.toObject(), "id"));
        }
        return out;
    };
    EXPECT_EQ(ids(kBob, QStringLiteral("?limit=50")), (QStringList{newer, older}));
    // Alice is a party to both calls, so a limit of 1 cuts off the older one.
    EXPECT_EQ(ids(kAlice, QStringLiteral("?limit=1")), QStringList{newer});
    EXPECT_EQ(ids(kCarol, QStringLiteral("?limit=50")), QStringList{});
    // The limit runs from 1 to 50: both ends are accepted above, and the values just outside are
    // refused here, not clamped.
    EXPECT_EQ(call(kBob, "GET", QStringLiteral("/mobile/calls?limit=51")).status, 400);
    EXPECT_EQ(call(kBob, "GET", QStringLiteral("/mobile/calls?limit=0")).status, 400);

    // A call that finished long ago is no longer current; the one still ringing has expired by then.
    clock.advance(3min);
    // The older call was declined 181 s ago and has left the list. The newer one passed its 60 s
    // of ringing 120 s ago and is still listed.
    EXPECT_EQ(ids(kBob, QStringLiteral("?limit=50")), QStringList{newer});
    EXPECT_EQ(field(callRead(kBob, newer), "state"), QStringLiteral("expired"));
}

TEST_F(DevelopmentCallServiceTest, EnvelopeReadsAreTheCalleesOwn) {
    const QString id = bobCallsAlice();
    const auto envelope = [&](const QString& user, const QString& deviceID) {
        return call(user, "GET",
                    QStringLiteral("/mobile/calls/%1/key-envelope?device_id=%2").arg(id, deviceID));
    };
    EXPECT_EQ(envelope(kAlice, idOf(alice2)).status, 200);
    // Alice may read the call, but it has no envelope for Bob's device. Bob, although he sent the
    // envelopes, cannot read them back and gets the same code. Carol is no party to the call, so
    // for her the call itself is not found.
    EXPECT_EQ(envelope(kAlice, idOf(bob3)).code(), QStringLiteral("envelope_not_found"));
    EXPECT_EQ(envelope(kBob, idOf(alice2)).code(), QStringLiteral("envelope_not_found"));
    EXPECT_EQ(envelope(kCarol, idOf(alice2)).code(), QStringLiteral("not_found"));
}

TEST_F(DevelopmentCallServiceTest, LostAnswerIsCarriedOutAndScriptedFailureIsNot) {
    const QString id = bobCallsAlice();
    const QByteArray acceptPath = QStringLiteral("/mobile/calls/%1/accept").arg(id).toUtf8();
    // The scripted answer takes the place of the service's own for one matching request, so the
    // accept is not carried out and the call keeps ringing.
    calls.failRequest("POST", "/mobile/calls/*", 1,
                      DevelopmentChatService::error(503, QStringLiteral("busy"), {}));
    EXPECT_EQ(act(kAlice, id, QStringLiteral("accept"), idOf(alice1)).status, 503);
    EXPECT_EQ(calls.call(id)->state, State::Ringing);

    // Set after the scripted failure has been used up, so the next accept reaches the service. It
    // is carried out there, and just its answer is lost.
    calls.loseNextAnswer("POST", acceptPath);
    // Sent with start() and not act(), because this request is expected to fail without an answer
    // to read.
    const auto lost = start(kAlice, "POST", QString::fromUtf8(acceptPath),
                            QJsonDocument(QJsonObject{{QStringLiteral("device_id"), idOf(alice1)}}).toJson());
    ASSERT_TRUE(testing_support::waitUntil([&] { return lost->finished; }));
    EXPECT_FALSE(lost->ok());
    // The client saw a failure while the service holds an accepted call; a client in this position
    // has to read the call to learn its state.
    EXPECT_EQ(calls.call(id)->state, State::Accepted);
    EXPECT_EQ(calls.call(id)->acceptedByDeviceID, idOf(alice1));
}

} // namespace
