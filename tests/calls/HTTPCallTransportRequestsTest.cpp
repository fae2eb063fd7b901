/*
 * Drives the transport's requests, start, accept, decline, end and join grant, against a fake HTTP
 * server and compares the outcomes, the request bodies and the recorded call ids. Tests set up an
 * answer for a route first, then run one transport operation, then look at its outcome and at the
 * requests that reached the fake. Each call has two ids, one chosen by the client and one by the
 * server. The transport records them as a pair once an answer shows both, and later requests put
 * the server's id into the route. The parameterised suites alter one detail of an otherwise good
 * offer or answer, so a failing row points at a single rule.
 */
#include "HTTPCallTransportFixture.h"

#include <QJsonArray>

#include <ostream>

using namespace calltest;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

// Adds a matching request and answer for a call placed by this user; the fixture's ready-made
// calls are the starting point for the other operations.
class HTTPCallTransportRequestsTest : public HTTPCallTransportFixture {
protected:
    // Only the envelopes vary between tests. The 3 and 4 of the offer do not appear in the request
    // body that the first test compares in full.
    static OutgoingCallRequest outgoing(QList<CallMediaKeyEnvelope> envelopes) {
        CallMediaKeyOffer offer{id(kMyDevice), 3, 4, std::move(envelopes)};
        return OutgoingCallRequest{id(kClientCall), id(kPeer), CallState::Media::Video, std::move(offer)};
    }
    // One envelope of 20 bytes lies inside the accepted range of 16 to 8192, so tests that are not
    // about the offer get past the local checks.
    static OutgoingCallRequest outgoing() { return outgoing({{id(kPeerDevice), QByteArray(20, 'k')}}); }
    // What the service answers to the start of outgoing(): this user calls the peer.
    static QJsonObject placedCall() {
        // Every field overridden here has to agree with outgoing(), because the transport compares
        // the answer with its request. StartAnswerTest breaks these matches one at a time.
        QJsonObject call = ringingCall();
        call["caller_user_id"] = kMe;
        call["callee_user_id"] = kPeer;
        call["caller_device_id"] = kMyDevice;
        call["media_kind"] = "video";
        return call;
    }
};

// --- start ---------------------------------------------------------------------------------------

TEST_F(HTTPCallTransportRequestsTest, StartSendsTheOfferAndLaterRequestsUseTheServerCallID) {
    fake.on("POST", "/mobile/calls", Response::json(201, bytes(placedCall())));
    ASSERT_TRUE(run(transport->startOutgoing(outgoing())).ok());

    // The body is compared byte for byte, not as parsed JSON. The keys stand in alphabetical order
    // because QJsonObject keeps them sorted, and the ciphertext travels as base64url text.
    const QByteArray body = fake.requestsTo("POST", "/mobile/calls").at(0).body;
    EXPECT_EQ(body, QByteArray(R"({"callee_user_id":")") + kPeer.toLatin1() + R"(","client_call_id":")" +
                        kClientCall.toLatin1() + R"(","key_envelopes":[{"ciphertext":")" +
                        base64UrlEncode(QByteArray(20, 'k')).toLatin1() + R"(","recipient_device_id":")" +
                        kPeerDevice.toLatin1() + R"("}],"media_kind":"video","sender_device_id":")" +
                        kMyDevice.toLatin1() + R"("})");
    EXPECT_EQ(transport->recordedServerCallID(id(kClientCall)), id(kServerCall));

    // Only the route with the server's id is set up, while end() below is given the client's id.
    // The request arrives here only if the transport translates the id through the pair recorded
    // by the start.
    fake.on("POST", callRoute(kServerCall, "/end"),
            Response::json(200, bytes(withState(placedCall(), "ended"))));
    EXPECT_TRUE(run(transport->end(id(kClientCall), id(kMyDevice))).ok());
    EXPECT_EQ(fake.requestsTo("POST", callRoute(kServerCall, "/end")).at(0).body,
              QByteArray(R"({"device_id":")") + kMyDevice.toLatin1() + R"("})");
}

// One offer and whether it may leave the machine. With `sent` false the row expects an invalid
// outcome and no request at all.
struct OfferCase {
    const char* name;
    QList<int> sizes; // one envelope per size, to distinct devices unless `repeated`
    bool repeated = false;
    bool sent = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of the raw bytes of the struct. The other case types below do the same.
void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.name;
}

class StartOfferTest : public HTTPCallTransportRequestsTest,
                       public ::testing::WithParamInterface<OfferCase> {};

// Checks the local validation of an offer from both sides: a refused one must not reach the
// network, and an accepted one must cause exactly one request.
TEST_P(StartOfferTest, OfferOutsideTheLimitsIsRefusedBeforeAnyRequest) {
    const OfferCase& c = GetParam();
    QList<CallMediaKeyEnvelope> envelopes;
    for (qsizetype i = 0; i < c.sizes.size(); ++i) {
        // Fresh ids keep the recipients distinct, so a row about sizes cannot fail for a duplicate
        // device. A repeated row uses one id throughout, and its sizes are valid so that only the
        // duplicate is wrong.
        const QUuid device = c.repeated ? id(kPeerDevice) : QUuid::createUuid();
        envelopes.append({device, QByteArray(c.sizes[i], 'k')});
    }
    // The route is served for refused offers too. A request that slipped out would get a good
    // answer and show up in both the outcome and the count below.
    fake.on("POST", "/mobile/calls", Response::json(201, bytes(placedCall())));
    const auto outcome = run(transport->startOutgoing(outgoing(envelopes)));
    EXPECT_EQ(outcome.ok(), c.sent);
    EXPECT_EQ(isInvalid(outcome), !c.sent);
    EXPECT_EQ(fake.requestsTo("POST", "/mobile/calls").size(), c.sent ? 1 : 0);
}

// The sizes sit on both sides of each limit: 15 is refused and 16 sent, 8192 is sent and 8193
// refused. In SecondTooSmall the first envelope is fine and the second is one byte short, so each
// envelope must be checked and one bad one sinks the offer. An offer with no envelopes is sent.
INSTANTIATE_TEST_SUITE_P(Offers, StartOfferTest,
                         ::testing::Values(OfferCase{"Fifteen", {15}}, OfferCase{"TooLarge", {8193}},
                                           OfferCase{"Empty", {0}}, OfferCase{"SecondTooSmall", {16, 15}},
                                           OfferCase{"SameRecipientTwice", {100, 100}, true},
                                           OfferCase{"Sixteen", {16}, false, true},
                                           OfferCase{"Largest", {8192}, false, true},
                                           OfferCase{"NoEnvelopes", {}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One key of the answer to a start and the value that replaces it.
struct StartAnswerCase {
    const char* name;
    const char* key;
    QJsonValue value;
};

void PrintTo(const StartAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class StartAnswerTest : public HTTPCallTransportRequestsTest,
                        public ::testing::WithParamInterface<StartAnswerCase> {};

// A 201 is not enough for a successful start. The answer must describe the call that was asked
// for, and a mismatch must leave no pair behind, or later requests would be routed to a call this
// client did not place.
TEST_P(StartAnswerTest, AnswerThatDoesNotMatchTheRequestFailsAndRecordsNothing) {
    QJsonObject answer = placedCall();
    answer[GetParam().key] = GetParam().value;
    fake.on("POST", "/mobile/calls", Response::json(201, bytes(answer)));
    EXPECT_TRUE(isInvalid(run(transport->startOutgoing(outgoing()))));
    EXPECT_EQ(transport->recordedServerCallID(id(kClientCall)), std::nullopt);
}

// The two upper-case rows hold the same UUID as the good answer, so they show that the spelling of
// call ids counts and not just their value. OtherCallee names this user as callee as well as
// caller. AlreadyAccepted is refused because a call that was just placed cannot have been answered
// yet.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartAnswerTest,
    ::testing::Values(StartAnswerCase{"AlreadyAccepted", "state", "accepted"},
                      StartAnswerCase{"ClientCallIDInUpperCase", "client_call_id", kClientCall.toUpper()},
                      StartAnswerCase{"OtherCallee", "callee_user_id", kMe},
                      StartAnswerCase{"OtherCallerDevice", "caller_device_id", kPeerDevice},
                      StartAnswerCase{"OtherMedia", "media_kind", "audio"},
                      StartAnswerCase{"ServerIDInUpperCase", "id", kServerCall.toUpper()}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing key is reported by the JSON reader as a DecodingError of kind Missing, which callers
// can tell from a key that is present with a value that does not match.
TEST_F(HTTPCallTransportRequestsTest, StartAnswerWithoutARequiredKeyGivesTheReadersError) {
    QJsonObject answer = placedCall();
    answer.remove("caller_device_id");
    fake.on("POST", "/mobile/calls", Response::json(201, bytes(answer)));
    const auto outcome = run(transport->startOutgoing(outgoing()));
    ASSERT_NE(outcome.errorAs<DecodingError>(), nullptr);
    EXPECT_EQ(outcome.errorAs<DecodingError>()->kind(), DecodingError::Kind::Missing);
}

// --- accept --------------------------------------------------------------------------------------

struct AcceptCase {
    const char* name;
    Response answer;                   // to POST …/accept
    // Also set in rows that expect no read, so that a read made by mistake would find an answer
    // and be counted.
    std::optional<QJsonObject> reread; // the call read after a settled answer
    // Can differ from the device that asked, when another device of the same user took the call
    // first.
    std::optional<QString> acceptedBy; // success: the accepting device
    // When this and `acceptedBy` are both empty, the row expects an invalid outcome.
    std::optional<int> httpStatus;     // the session's LiveHTTPError passes through
    bool reads = false;                // the call is read again
};

void PrintTo(const AcceptCase& c, std::ostream* out) {
    *out << c.name;
}

class AcceptTest : public HTTPCallTransportRequestsTest, public ::testing::WithParamInterface<AcceptCase> {};

// A 409 with the code invalid_state means the call was settled before this request came. The
// transport then reads the call to learn how: if it was accepted, accept() still succeeds and
// reports the device that took it, otherwise it fails. Any other error answer is handed on without
// a read.
TEST_P(AcceptTest, AcceptReadsASettledCallAgainOnlyForInvalidState) {
    const AcceptCase& c = GetParam();
    // The pair has to be known first, since the routes below carry the server's id while accept()
    // gets the client's.
    knowCall();
    fake.on("POST", callRoute(kServerCall, "/accept"), c.answer);
    if (c.reread) {
        serveCall(*c.reread);
    }
    const auto outcome = run(transport->accept(id(kClientCall), id(kMyDevice)));
    if (c.acceptedBy) {
        ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
        // The result carries the client's call id although the requests used the server's. The 250
        // milliseconds of the start date must survive the parsing.
        EXPECT_EQ(*outcome.value, (AcceptedCallInfo{id(kClientCall), id(kPeerDevice), id(*c.acceptedBy),
                                                    date("2026-12-01T12:00:05.250Z")}));
    } else if (c.httpStatus) {
        const LiveHTTPError* e = outcome.errorAs<LiveHTTPError>();
        ASSERT_NE(e, nullptr) << describeError(outcome.error).toStdString();
        EXPECT_EQ(e->status(), *c.httpStatus);
    } else {
        EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
    }
    // Counting the reads tells a failure taken straight from the answer from one found by reading
    // the call again.
    EXPECT_EQ(fake.requestsTo("GET", callRoute(kServerCall)).size(), c.reads ? 1 : 0);
}

// Both the status and the code must match for a second read: 409 with busy or with no code passes
// through as 409, and 404 with invalid_state passes through as 404. SettledAndEnded does read,
// finds no accepted call and is invalid. AnswerStillRinging is a 200 whose body contradicts an
// accept, so success of the request alone does not count.
INSTANTIATE_TEST_SUITE_P(
    Answers, AcceptTest,
    ::testing::Values(
        AcceptCase{"Accepted", Response::json(200, bytes(acceptedCall())), {}, kMyDevice},
        AcceptCase{"SettledByMyOtherDevice",
                   Response::json(409, errorBody("invalid_state")),
                   acceptedCall(kServerCall, kClientCall, kMyOtherDevice),
                   kMyOtherDevice,
                   {},
                   true},
        AcceptCase{"SettledAndEnded",
                   Response::json(409, errorBody("invalid_state")),
                   withState(ringingCall(), "ended"),
                   {},
                   {},
                   true},
        AcceptCase{"ConflictWithOtherCode", Response::json(409, errorBody("busy")), acceptedCall(), {}, 409},
        AcceptCase{"ConflictWithoutCode", Response::json(409, "{}"), acceptedCall(), {}, 409},
        AcceptCase{
            "GoneIsNoConflict", Response::json(404, errorBody("invalid_state")), acceptedCall(), {}, 404},
        AcceptCase{"AnswerStillRinging", Response::json(200, bytes(ringingCall()))}),
    [](const auto& info) { return std::string(info.param.name); });

// One field of an accepted call to spoil, either by another value or by leaving it out.
struct AcceptedFieldCase {
    const char* name;
    const char* key;
    QJsonValue value; // undefined removes the key
};

void PrintTo(const AcceptedFieldCase& c, std::ostream* out) {
    *out << c.name;
}

class AcceptedFieldTest : public HTTPCallTransportRequestsTest,
                          public ::testing::WithParamInterface<AcceptedFieldCase> {};

TEST_P(AcceptedFieldTest, AcceptedCallWithABadFieldFails) {
    QJsonObject answer = acceptedCall();
    // Absence and JSON null are separate cases: undefined drops the key here, while a null value
    // is written into the answer.
    if (GetParam().value.isUndefined()) {
        answer.remove(GetParam().key);
    } else {
        answer[GetParam().key] = GetParam().value;
    }
    knowCall();
    fake.on("POST", callRoute(kServerCall, "/accept"), Response::json(200, bytes(answer)));
    EXPECT_TRUE(isInvalid(run(transport->accept(id(kClientCall), id(kMyDevice)))));
}

// A time without a zone or a bare date does not name one instant, so both are refused instead of
// being read as local time. A device id must parse as a UUID, which "peer-mac" does not.
INSTANTIATE_TEST_SUITE_P(
    Fields, AcceptedFieldTest,
    ::testing::Values(AcceptedFieldCase{"NoAcceptingDevice", "accepted_by_device_id", QJsonValue::Undefined},
                      AcceptedFieldCase{"NullAcceptedAt", "accepted_at", QJsonValue::Null},
                      AcceptedFieldCase{"AcceptedAtWithoutZone", "accepted_at", "2026-12-01T12:00:05"},
                      AcceptedFieldCase{"AcceptedAtAsDateOnly", "accepted_at", "2026-12-01"},
                      AcceptedFieldCase{"CallerDeviceNoUuid", "caller_device_id", "peer-mac"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPCallTransportRequestsTest, AcceptedDatesReadWithAndWithoutFractionAndDevicesInEitherCase) {
    QJsonObject answer = acceptedCall();
    // 14:00:05 at two hours ahead of UTC is 12:00:05Z. The text has no fraction, while the
    // accepted call in AcceptTest has one, so both forms must be readable.
    answer["accepted_at"] = "2026-12-01T14:00:05+02:00";
    // Device ids are compared by value, unlike the call ids in a start answer, where upper case is
    // refused.
    answer["accepted_by_device_id"] = kMyDevice.toUpper();
    knowCall();
    fake.on("POST", callRoute(kServerCall, "/accept"), Response::json(200, bytes(answer)));
    const auto outcome = run(transport->accept(id(kClientCall), id(kMyDevice)));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(outcome.value->startedAt, date("2026-12-01T12:00:05Z"));
    EXPECT_EQ(outcome.value->acceptedDeviceID, id(kMyDevice));
}

// --- decline, end, pairs -------------------------------------------------------------------------

TEST_F(HTTPCallTransportRequestsTest, DeclineAnsweredAsEndedFailsButRecordsThePair) {
    // Not recorded yet: the client call id goes out in the server's place.
    fake.on("POST", callRoute(kClientCall, "/decline"),
            Response::json(200, bytes(withState(ringingCall(), "ended"))));
    EXPECT_TRUE(isInvalid(run(transport->decline(id(kClientCall), id(kMyDevice)))));
    // The pair is taken from the answer even though its state makes the decline fail. The second
    // decline, made with the same client id, therefore goes to the server's route, which the count
    // at the end confirms.
    EXPECT_EQ(transport->recordedServerCallID(id(kClientCall)), id(kServerCall));

    fake.on("POST", callRoute(kServerCall, "/decline"),
            Response::json(200, bytes(withState(ringingCall(), "declined"))));
    EXPECT_TRUE(run(transport->decline(id(kClientCall), id(kMyDevice))).ok());
    EXPECT_EQ(fake.requestsTo("POST", callRoute(kServerCall, "/decline")).size(), 1);
}

// Pairs are one to one and fixed once recorded. An answer that would join either half to a new
// partner must fail and change nothing, or later requests would act on the wrong call.
TEST_F(HTTPCallTransportRequestsTest, AnswerThatRepairsAKnownIdFailsAndLeavesThePairsAlone) {
    const QString otherServer = QStringLiteral("c0000000-0000-4000-8000-000000000002");
    const QString otherClient = QStringLiteral("e0000000-0000-4000-8000-000000000002");
    knowCall();

    // Known client id, other server id; then known server id, other client id.
    fake.on("POST", callRoute(kServerCall, "/end"),
            Response::json(200, bytes(withState(ringingCall(otherServer, kClientCall), "ended"))));
    EXPECT_TRUE(isInvalid(run(transport->end(id(kClientCall), id(kMyDevice)))));
    // This client id has no pair yet, so it stands in the route itself. The answer then claims the
    // server id that already belongs to the known call.
    fake.on("POST", callRoute(otherClient, "/end"),
            Response::json(200, bytes(withState(ringingCall(kServerCall, otherClient), "ended"))));
    EXPECT_TRUE(isInvalid(run(transport->end(id(otherClient), id(kMyDevice)))));

    EXPECT_EQ(transport->recordedServerCallID(id(kClientCall)), id(kServerCall));
    // The refused answer must not leave half a pair behind for the new client id either.
    EXPECT_EQ(transport->recordedServerCallID(id(otherClient)), std::nullopt);
}

TEST_F(HTTPCallTransportRequestsTest, RequestFailureOfTheSessionPassesThroughUnchanged) {
    fake.on("POST", callRoute(kServerCall, "/end"), Response::json(503, "oops"));
    // No pair is recorded here: an id the transport does not know is put into the route as it is,
    // so passing the server's id works.
    const auto outcome = run(transport->end(id(kServerCall), id(kMyDevice)));
    const LiveHTTPError* e = outcome.errorAs<LiveHTTPError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status(), 503);
    // The message is a text for the user and not the body "oops", which is not even JSON.
    EXPECT_EQ(e->message(), QStringLiteral("Сервер звонков временно недоступен."));
}

// Destroying the transport during a request must finish the waiting operation as cancelled,
// neither hanging it nor delivering a call nobody can manage any more.
TEST_F(HTTPCallTransportRequestsTest, AnswerArrivingAfterTheTransportWentAwayIsACancel) {
    testing_support::HeldRequest held = fake.hold("POST", "/mobile/calls");
    // start() is used instead of run() because the operation must stay pending while the test goes
    // on.
    auto pending = start(transport->startOutgoing(outgoing()));
    // The request has to be under way before the transport goes, otherwise the test would not
    // cover an answer that comes late.
    ASSERT_TRUE(held.waitForArrival());
    transport.reset();
    // The answer is a good one, so the cancel can come only from the missing transport.
    held.release(Response::json(201, bytes(placedCall())));
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_NE(pending->errorAs<CancellationError>(), nullptr);
}

// --- join grant ----------------------------------------------------------------------------------

QJsonObject grant() {
    // A grant that meets all the rules. The blanks around the token are deliberate: they must come
    // back untrimmed. The expiry has a fraction of one digit, which must read as 500 milliseconds.
    return QJsonObject{{"provider", "livekit"},
                       {"endpoint", HTTPCallTransport::configuredMediaServerURL().toString()},
                       {"room", "room-1"},
                       {"token", " token "},
                       {"expires_at", "2026-12-01T12:10:00.5Z"}};
}

struct GrantCase {
    const char* name;
    const char* key;
    QJsonValue value;
};

void PrintTo(const GrantCase& c, std::ostream* out) {
    *out << c.name;
}

class JoinGrantTest : public HTTPCallTransportRequestsTest,
                      public ::testing::WithParamInterface<GrantCase> {};

// Starts from a good grant and spoils one key, so each refusal belongs to the rule its row names.
// The device ids and the start date are valid in every row.
TEST_P(JoinGrantTest, GrantBreakingOneRuleIsRefused) {
    QJsonObject answer = grant();
    answer[GetParam().key] = GetParam().value;
    fake.on("POST", callRoute(kServerCall, "/join-grant"), Response::json(200, bytes(answer)));
    const auto outcome = run(
        transport->joinGrant(id(kServerCall), id(kMyDevice), id(kPeerDevice), date("2026-12-01T12:00:05Z")));
    EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
}

QString endpointWith(const char* change) {
    QString url = HTTPCallTransport::configuredMediaServerURL().toString();
    const QString text = QString::fromLatin1(change);
    if (text.startsWith(u':')) { // a port before the path
        // Cutting one character relies on the configured URL ending in its slash, and the port has
        // to go in before it. A later test checks that the path is "/".
        return url.chopped(1) + text + u'/';
    }
    if (text.startsWith(u'@')) { // user information
        return url.replace(QStringLiteral("://"), QStringLiteral("://user") + text);
    }
    return url + text;
}

// The endpoint must match the configured one exactly; even 443, the default port for wss, is
// refused when written out. ExpiresNow is the boundary of the expiry rule: a grant that ends at
// the current instant is already too old.
INSTANTIATE_TEST_SUITE_P(
    Grants, JoinGrantTest,
    ::testing::Values(GrantCase{"ProviderInOtherCase", "provider", "LiveKit"},
                      GrantCase{"EndpointWithQuery", "endpoint", endpointWith("?x=1")},
                      GrantCase{"EndpointWithFragment", "endpoint", endpointWith("#x")},
                      GrantCase{"EndpointWithPath", "endpoint", endpointWith("rtc")},
                      GrantCase{"EndpointWithPort", "endpoint", endpointWith(":443")},
                      GrantCase{"EndpointWithUser", "endpoint", endpointWith("@")},
                      GrantCase{"OtherHost", "endpoint", "wss://media.elsewhere.invalid/"},
                      GrantCase{"PlainWebSocket", "endpoint", "ws://media.velarin.invalid/"},
                      GrantCase{"EmptyRoom", "room", ""}, GrantCase{"EmptyToken", "token", ""},
                      GrantCase{"ExpiresNow", "expires_at", "2026-12-01T12:00:00Z"},
                      GrantCase{"ExpiredAlready", "expires_at", "2026-12-01T11:00:00.000Z"},
                      GrantCase{"ExpiryWithoutZone", "expires_at", "2026-12-01T12:10:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine's clock runs 20 minutes behind the service: the grant's expiry is the service's, so a
// grant that looks fresh here is already over there, and one that looks stale here is still good.
TEST_F(HTTPCallTransportRequestsTest, JoinGrantExpiryIsJudgedOnTheServicesTime) {
    using std::chrono::minutes;
    // The offset is what must be added to the machine's clock to get the service's time. With the
    // clock at 12:00, plus 20 gives 12:20, past an expiry of 12:10, so the grant is refused; minus
    // 20 gives 11:40, before 11:50, so it is accepted. The zero row is the control.
    struct Row {
        minutes offset;
        const char* expiresAt;
        bool accepted;
    };
    for (const Row& row :
         {Row{minutes(20), "2026-12-01T12:10:00Z", false}, Row{minutes(-20), "2026-12-01T11:50:00Z", true},
          Row{minutes(0), "2026-12-01T12:10:00Z", true}}) {
        // The offset is captured by value because the transport keeps the function after this pass
        // of the loop is over.
        transport->setServiceClockOffset([offset = row.offset]() -> std::optional<std::chrono::milliseconds> {
            return std::chrono::milliseconds(offset);
        });
        QJsonObject answer = grant();
        answer["expires_at"] = row.expiresAt;
        fake.on("POST", callRoute(kServerCall, "/join-grant"), Response::json(200, bytes(answer)));
        const auto outcome = run(transport->joinGrant(id(kServerCall), id(kMyDevice), id(kPeerDevice),
                                                      date("2026-12-01T12:00:05Z")));
        EXPECT_EQ(outcome.ok(), row.accepted) << row.offset.count() << " " << row.expiresAt;
        if (!row.accepted) {
            EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
        }
    }
}

TEST_F(HTTPCallTransportRequestsTest, JoinGrantComesBackWithTheCallersDevicesAndDate) {
    fake.on("POST", "/mobile/calls", Response::json(201, bytes(placedCall())));
    // The start records the pair, so that the join grant can be asked for with the client's id and
    // still reach the server's route.
    ASSERT_TRUE(run(transport->startOutgoing(outgoing())).ok());
    fake.on("POST", callRoute(kServerCall, "/join-grant"), Response::json(200, bytes(grant())));
    const auto outcome = run(
        transport->joinGrant(id(kClientCall), id(kMyDevice), id(kPeerDevice), date("2026-12-01T12:00:05Z")));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    // Endpoint, token, room and expiry come from the grant; the two devices and the start date are
    // the caller's own arguments handed back.
    EXPECT_EQ(*outcome.value,
              (CallJoinCredentials{HTTPCallTransport::configuredMediaServerURL(), QStringLiteral(" token "),
                                   QStringLiteral("room-1"), id(kMyDevice), id(kPeerDevice),
                                   date("2026-12-01T12:00:05Z"), date("2026-12-01T12:10:00.500Z")}));
    EXPECT_EQ(HTTPCallTransport::configuredMediaServerURL().path(), QStringLiteral("/"));
    // Only this user's device is sent. The peer's device and the date stay local.
    EXPECT_EQ(fake.requestsTo("POST", callRoute(kServerCall, "/join-grant")).at(0).body,
              QByteArray(R"({"device_id":")") + kMyDevice.toLatin1() + R"("})");

    // The expiry is judged against the clock, not against the wall.
    clock.advance(std::chrono::minutes(11));
    // The same answer that was good a moment ago is refused now, since eleven minutes take the
    // clock from 12:00 to 12:11, past the expiry at 12:10:00.5.
    EXPECT_TRUE(isInvalid(run(transport->joinGrant(id(kClientCall), id(kMyDevice), id(kPeerDevice),
                                                   date("2026-12-01T12:00:05Z")))));
}

} // namespace
