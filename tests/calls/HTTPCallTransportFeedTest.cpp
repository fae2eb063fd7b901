/*
 * Drives the transport's feed and snapshot reads against a scripted fake service and checks both
 * the outcome and the requests that reached the service. A feed event brings a position, a name
 * and at most a pointer to a call, so a test first sets the answers for the call and its envelope,
 * then queues the event, then calls next(). nextEvents() gives a page made of the new cursor and
 * the events, while currentEvents() gives the events of the listed calls without a cursor. A reset
 * on the feed makes nextEvents() read that same list. The parameterised suites run one test body
 * over a table of cases.
 */
#include "HTTPCallTransportFixture.h"

#include <QJsonArray>

#include <ostream>

using namespace calltest;
using testing_support::EventStreamScript;
using testing_support::Response;
using testing_support::run;

namespace {

class HTTPCallTransportFeedTest : public HTTPCallTransportFixture {
protected:
    // `after` is the cursor kept from an earlier page; leaving it out stands for a first read that
    // has no position yet.
    testing_support::Outcome<CallEventPage> next(std::optional<QString> after = std::nullopt) {
        return run(transport->nextEvents(identity(), std::move(after)));
    }
    [[nodiscard]] QList<testing_support::RecordedRequest> feedReads() const {
        return fake.requestsTo("GET", "/mobile/realtime/events");
    }
    // Builds the full target, query included, since the tests compare it as exact text: device_id
    // comes first, and cursor follows only when given. With "41" the result ends in "&cursor=41".
    static QString feedTarget(const char* cursor = nullptr) {
        QString target = QStringLiteral("/mobile/realtime/events?device_id=") + kMyDevice;
        if (cursor) {
            target += QStringLiteral("&cursor=") + QString::fromLatin1(cursor);
        }
        return target;
    }
};

// The event expected for ringingCall() served with envelope(). Its fields repeat the values those
// two helpers put into their JSON, so a change there has to be made here as well. Just the
// deadline and the client call ID differ between cases.
CallTransportEvent incoming(const char* deadline, const QString& client = kClientCall) {
    return CallTransportEvent::Incoming{IncomingCallInvite{
        id(client), id(kPeer), kPeer, CallState::Media::Audio,
        IncomingCallKeyEnvelope{id(kPeerDevice), id(kMyDevice), kEnvelopeBytes}, date(deadline)}};
}

// The counterpart of acceptedCall(): the caller's device, this device as the one that answered,
// and the same 12:00:05.250 instant, so milliseconds have to survive parsing.
CallTransportEvent accepted(const QString& client = kClientCall) {
    return CallTransportEvent::Accepted{
        AcceptedCallInfo{id(client), id(kPeerDevice), id(kMyDevice), date("2026-12-01T12:00:05.250Z")}};
}

// --- position ------------------------------------------------------------------------------------

struct PositionCase {
    // Also becomes the last part of the test's name, so it has to be unique within its suite and
    // made of letters and digits, as GoogleTest demands of parameter names.
    const char* name;
    std::optional<QString> after;
    QByteArray eventID;
    bool accepted = false;
    // False when the cursor itself is malformed: the read then has to fail before any request goes
    // out.
    bool requested = true;
};

// GoogleTest finds this overload through the namespace of the case type and prints the name in
// failure messages; without it the parameter would be shown as raw bytes.
void PrintTo(const PositionCase& c, std::ostream* out) {
    *out << c.name;
}

class FeedPositionTest : public HTTPCallTransportFeedTest,
                         public ::testing::WithParamInterface<PositionCase> {};

// Uses realtime.cursor because that event carries no calls: an accepted position shows up as the
// page's cursor with an empty event list, and nothing but the ID decides the outcome.
TEST_P(FeedPositionTest, EventIDMustBeCanonicalAndAboveTheCursor) {
    const PositionCase& c = GetParam();
    queueEvent(c.eventID, "realtime.cursor", "{}");
    const auto outcome = next(c.after);
    if (c.accepted) {
        // This has to be an ASSERT, because the value is dereferenced right after and must not be
        // when the read failed.
        ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
        EXPECT_EQ(*outcome.value, (CallEventPage{QString::fromLatin1(c.eventID), {}}));
    } else {
        EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
    }
    ASSERT_EQ(feedReads().size(), c.requested ? 1 : 0);
    // With a refused cursor the queued event stays unread and there is no request to inspect.
    if (!c.requested) {
        return;
    }
    // The cursor goes into the query only when there is one; the header carries `after` as given.
    const testing_support::RecordedRequest read = feedReads().at(0);
    const bool hasCursor = c.after && !c.after->isEmpty();
    EXPECT_EQ(QString::fromLatin1(read.target), hasCursor ? feedTarget(qPrintable(*c.after)) : feedTarget());
    EXPECT_EQ(read.header("Last-Event-ID"),
              c.after ? std::optional<QByteArray>(c.after->toLatin1()) : std::optional<QByteArray>());
}

// IDs and cursors are plain decimal numbers without sign, space or leading zero, up to
// 18446744073709551615, the largest unsigned 64-bit value. They are compared as numbers: 9 is
// refused after 12 although as text it would sort later. An equal ID is refused too, so the
// position has to grow strictly. The same form is asked of the cursor, but there a violation stops
// the read before the request.
INSTANTIATE_TEST_SUITE_P(
    Positions, FeedPositionTest,
    ::testing::Values(PositionCase{"NoCursor", std::nullopt, "7", true},
                      PositionCase{"EmptyCursorTakesAnyID", QString(""), "0", true},
                      PositionCase{"AboveTheCursor", QStringLiteral("12"), "13", true},
                      PositionCase{"EqualToTheCursor", QStringLiteral("12"), "12"},
                      PositionCase{"BelowTheCursor", QStringLiteral("12"), "9"},
                      PositionCase{"LeadingZero", QStringLiteral("12"), "013"},
                      PositionCase{"Signed", std::nullopt, "+13"}, PositionCase{"Empty", std::nullopt, ""},
                      PositionCase{"Largest", QStringLiteral("18446744073709551614"), "18446744073709551615",
                                   true},
                      PositionCase{"PastLargest", std::nullopt, "18446744073709551616"},
                      PositionCase{"CursorNoNumber", QStringLiteral("abc"), "13", false, false},
                      PositionCase{"CursorWithLeadingZero", QStringLiteral("013"), "14", false, false},
                      PositionCase{"CursorWithSpace", QStringLiteral(" 12"), "14", false, false},
                      PositionCase{"CursorPastLargest", QStringLiteral("18446744073709551616"),
                                   "18446744073709551617", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPCallTransportFeedTest, ReadingResumesFromTheCursorTheCallerKept) {
    // The feed event names the call just by its server ID; the client ID in the expected Ended
    // event comes from this call read.
    serveCall(withState(ringingCall(), "ended"));
    queueCallEvent("41", "call.ended");
    const auto first = next();
    ASSERT_TRUE(first.ok()) << describeError(first.error).toStdString();
    EXPECT_EQ(*first.value,
              (CallEventPage{QStringLiteral("41"), {CallTransportEvent::Ended{id(kClientCall)}}}));

    queueEvent("42", "realtime.cursor", "{}");
    // Passes on the cursor of the first page unchanged, as a caller would, so position 41 must
    // appear in both the query and the header of the second feed read.
    const auto second = next(first.value->cursor);
    ASSERT_TRUE(second.ok()) << describeError(second.error).toStdString();
    EXPECT_EQ(second.value->cursor, QStringLiteral("42"));
    EXPECT_EQ(QString::fromLatin1(feedReads().at(1).target), feedTarget("41"));
    EXPECT_EQ(feedReads().at(1).header("Last-Event-ID"), QByteArray("41"));
}

struct QuietCase {
    const char* name;
    QByteArray event;
};

void PrintTo(const QuietCase& c, std::ostream* out) {
    *out << c.name;
}

class QuietEventTest : public HTTPCallTransportFeedTest, public ::testing::WithParamInterface<QuietCase> {};

// The payload is deliberately not JSON: any attempt to parse it would fail the read instead of
// giving a page.
TEST_P(QuietEventTest, EventWithoutCallsMovesTheCursorWithoutReadingItsPayload) {
    queueEvent("13", GetParam().event, "not json");
    const auto outcome = next(QStringLiteral("12"));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, (CallEventPage{QStringLiteral("13"), {}}));
    // The single request is the feed read itself; a second one would mean that a call or the list
    // had been fetched for an event that concerns neither.
    EXPECT_EQ(callRequests().size(), 1);
}

// An event name the transport doesn't know is passed over like the known quiet ones, so a new kind
// of event can't block the feed at its position.
INSTANTIATE_TEST_SUITE_P(Names, QuietEventTest,
                         ::testing::Values(QuietCase{"Cursor", "realtime.cursor"},
                                           QuietCase{"VoipToken", "call.voip_token_invalid"},
                                           QuietCase{"Unknown", "call.updated"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- reset ---------------------------------------------------------------------------------------

TEST_F(HTTPCallTransportFeedTest, ResetGivesTheSnapshotUnderItsOwnPosition) {
    // The list is the sole source of the Declined event here, since the reset's own payload is an
    // empty object.
    serveList({withState(ringingCall(), "declined")});
    queueEvent("50", "realtime.reset", "{}");
    const auto outcome = next(QStringLiteral("49"));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value,
              (CallEventPage{QStringLiteral("50"), {CallTransportEvent::Declined{id(kClientCall)}}}));
    // The limit of 50 belongs to the list request and is unrelated to event ID 50; direct snapshot
    // reads send the same limit.
    EXPECT_EQ(callRequests().last(), QStringLiteral("GET /mobile/calls?limit=50"));
}

// The position that comes with an expired cursor obeys the same rule as an event ID: 30 is refused
// after cursor 40, but accepted after cursor 20, where it becomes the new cursor with the events
// of the (empty) list.
TEST_F(HTTPCallTransportFeedTest, ExpiredCursorResetsOnlyToALaterPosition) {
    serveList({});
    fake.enqueue("GET", "/mobile/realtime/events", EventStreamScript::cursorExpired(30));
    EXPECT_TRUE(isInvalid(next(QStringLiteral("40"))));
    EXPECT_EQ(callRequests().size(), 1); // no snapshot read for a refused position

    fake.enqueue("GET", "/mobile/realtime/events", EventStreamScript::cursorExpired(30));
    const auto outcome = next(QStringLiteral("20"));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, (CallEventPage{QStringLiteral("30"), {}}));
}

// --- call events ---------------------------------------------------------------------------------

enum class Expect { Incoming, NoEvent, Invalid, HttpFailure };

struct RingingCase {
    const char* name;
    QJsonObject call;
    std::optional<Response> envelope; // none: the envelope of the call for this device
    Expect expect = Expect::Incoming;
    // Looked at only when the case expects Incoming.
    const char* deadline = "2026-12-01T12:01:00Z";
};

void PrintTo(const RingingCase& c, std::ostream* out) {
    *out << c.name;
}

// Undefined removes the key and Null keeps it with a null value, so cases can tell an absent field
// from an empty one. The object is taken by value, which leaves the caller's copy untouched and
// lets calls be nested.
QJsonObject with(QJsonObject object, const char* key, const QJsonValue& value) {
    if (value.isUndefined()) {
        object.remove(QLatin1StringView(key));
    } else {
        object[QLatin1StringView(key)] = value;
    }
    return object;
}

QJsonObject placedByMe() {
    QJsonObject call = with(ringingCall(), "caller_user_id", kMe);
    return with(call, "callee_user_id", kPeer);
}

// Changes one field of an otherwise good envelope, so that a refusal can be put down to that field
// alone.
Response envelopeWith(const char* key, const QJsonValue& value) {
    return Response::json(200, bytes(with(envelope(), key, value)));
}

class RingingEventTest : public HTTPCallTransportFeedTest,
                         public ::testing::WithParamInterface<RingingCase> {};

// The call is read first, then its envelope for this device, and both must be good for an Incoming
// event. The cursor only moves to 8 when a page is returned, be it empty; a failure gives the
// caller no new position.
TEST_P(RingingEventTest, RingingEventGivesTheInviteWithItsEnvelope) {
    const RingingCase& c = GetParam();
    serveCall(c.call);
    if (c.envelope) {
        serveEnvelope(kServerCall, *c.envelope);
    } else {
        serveEnvelope();
    }
    queueCallEvent("8", "call.ringing");
    const auto outcome = next(QStringLiteral("7"));
    switch (c.expect) {
    case Expect::Incoming:
        ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
        EXPECT_EQ(*outcome.value, (CallEventPage{QStringLiteral("8"), {incoming(c.deadline)}}));
        // The envelope request has to name this device, because an envelope is meant for one
        // recipient device.
        EXPECT_EQ(fake.requestsTo("GET", callRoute(kServerCall, "/key-envelope")).at(0).target,
                  callRoute(kServerCall, "/key-envelope?device_id=") + kMyDevice.toLatin1());
        break;
    case Expect::NoEvent:
        ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
        EXPECT_EQ(*outcome.value, (CallEventPage{QStringLiteral("8"), {}}));
        break;
    case Expect::Invalid:
        EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
        break;
    case Expect::HttpFailure:
        EXPECT_NE(outcome.errorAs<LiveHTTPError>(), nullptr) << describeError(outcome.error).toStdString();
        break;
    }
    // Whatever came of it, the call's pair is known from here on.
    EXPECT_EQ(transport->recordedServerCallID(id(kClientCall)), id(kServerCall));
}

// The deadline is ringing_expires_at, else expires_at, else created_at plus 60 seconds: 11:59:50
// gives 12:00:50. Falling back happens for a null or absent field, not for a malformed one, which
// fails the read. An envelope has to repeat the call and the device it was asked for; 15 bytes of
// ciphertext are too few, while the fixture's 32 pass. A 404 for the envelope means there is
// nothing to ring for here and gives an empty page, but 403 and 500 surface as HTTP errors.
INSTANTIATE_TEST_SUITE_P(
    Calls, RingingEventTest,
    ::testing::Values(
        RingingCase{"ForMe", ringingCall()},
        RingingCase{"DeadlinePassedStillRings",
                    with(ringingCall(), "ringing_expires_at", "2026-12-01T11:00:00Z"),
                    {},
                    Expect::Incoming,
                    "2026-12-01T11:00:00Z"},
        RingingCase{"ExpiresAtWhenNoRingingExpiry",
                    with(with(ringingCall(), "ringing_expires_at", QJsonValue::Null), "expires_at",
                         "2026-12-01T12:00:30.125+00:00"),
                    {},
                    Expect::Incoming,
                    "2026-12-01T12:00:30.125Z"},
        RingingCase{"CreatedAtPlusAMinute",
                    with(with(ringingCall(), "ringing_expires_at", QJsonValue::Undefined), "expires_at",
                         QJsonValue::Null),
                    {},
                    Expect::Incoming,
                    "2026-12-01T12:00:50Z"},
        RingingCase{"PlacedByMe", placedByMe(), {}, Expect::NoEvent},
        RingingCase{"UnknownMedia", with(ringingCall(), "media_kind", "screen"), {}, Expect::Invalid},
        RingingCase{
            "MalformedRingingExpiryDoesNotFallBack",
            with(with(ringingCall(), "ringing_expires_at", "soon"), "expires_at", "2026-12-01T12:01:00Z"),
            {},
            Expect::Invalid},
        RingingCase{"NoDeadline",
                    with(with(ringingCall(), "ringing_expires_at", QJsonValue::Undefined), "created_at",
                         QJsonValue::Undefined),
                    {},
                    Expect::Invalid},
        RingingCase{"CallerNoUuid", with(ringingCall(), "caller_user_id", "peer"), {}, Expect::Invalid},
        RingingCase{"EnvelopePadded", ringingCall(),
                    envelopeWith("ciphertext", base64UrlEncode(QByteArray(31, 'x')) + u'='), Expect::Invalid},
        RingingCase{"EnvelopeTooShort", ringingCall(),
                    envelopeWith("ciphertext", base64UrlEncode(QByteArray(15, 'x'))), Expect::Invalid},
        RingingCase{"EnvelopeForAnotherDevice", ringingCall(),
                    envelopeWith("recipient_device_id", kMyOtherDevice), Expect::Invalid},
        RingingCase{"EnvelopeOfAnotherCall", ringingCall(), envelopeWith("call_id", kClientCall),
                    Expect::Invalid},
        RingingCase{"EnvelopeGoneForThisDevice", ringingCall(), Response::json(404, errorBody("not_found")),
                    Expect::NoEvent},
        RingingCase{"EnvelopeReadForbidden", ringingCall(), Response::json(403, errorBody("forbidden")),
                    Expect::HttpFailure},
        RingingCase{"EnvelopeReadServerError", ringingCall(), Response::json(500, "{}"),
                    Expect::HttpFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the order of the checks on the feed path: the media kind is judged after the envelope
// request. The snapshot differs, as it skips such a call without asking for its envelope.
TEST_F(HTTPCallTransportFeedTest, UnknownMediaFailsOnlyAfterTheEnvelopeWasRead) {
    serveCall(with(ringingCall(), "media_kind", "screen"));
    serveEnvelope();
    queueCallEvent("8", "call.ringing");
    EXPECT_TRUE(isInvalid(next()));
    EXPECT_EQ(fake.requestsTo("GET", callRoute(kServerCall, "/key-envelope")).size(), 1);
}

TEST_F(HTTPCallTransportFeedTest, RingingForSomeoneElseStillLetsTheCallBeAddressedByItsClientID) {
    serveCall(placedByMe());
    queueCallEvent("8", "call.ringing");
    ASSERT_TRUE(next().ok());
    // Only the route with the server ID is scripted, so end() can succeed with the client ID just
    // because the earlier event recorded the pair, even though it yielded nothing.
    fake.on("POST", callRoute(kServerCall, "/end"),
            Response::json(200, bytes(withState(placedByMe(), "ended"))));
    EXPECT_TRUE(run(transport->end(id(kClientCall), id(kMyDevice))).ok());
}

struct SettledCase {
    const char* name;
    QByteArray event;
    // The state in the call that is read after the event, which may already be ahead of or behind
    // what the event says.
    const char* state;
    std::optional<CallTransportEvent> yields; // none: an empty page; invalid when `fails`
    bool fails = false;
};

void PrintTo(const SettledCase& c, std::ostream* out) {
    *out << c.name;
}

class CallEventTest : public HTTPCallTransportFeedTest, public ::testing::WithParamInterface<SettledCase> {};

TEST_P(CallEventTest, CallEventYieldsItsCaseForTheClientCallID) {
    const SettledCase& c = GetParam();
    // Starting from an accepted call keeps accepted_at and the answering device present in every
    // case, so a failure comes from the state and not from a missing field.
    QJsonObject call = withState(acceptedCall(), c.state);
    serveCall(call);
    queueCallEvent("8", c.event);
    const auto outcome = next(QStringLiteral("7"));
    if (c.fails) {
        EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
        return;
    }
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    CallEventPage expected{QStringLiteral("8"), {}};
    if (c.yields) {
        expected.events.append(*c.yields);
    }
    EXPECT_EQ(*outcome.value, expected);
}

// Only call.accepted depends on the state read: "accepted" yields the event, a finished state
// gives an empty page that still moves the cursor to 8, and any other state, such as "ringing" or
// "held", fails the read without a new cursor.
INSTANTIATE_TEST_SUITE_P(
    Events, CallEventTest,
    ::testing::Values(
        SettledCase{"Accepted", "call.accepted", "accepted", accepted()},
        // The state of the call read is not looked at for these three.
        SettledCase{"EndedWhileStillRinging", "call.ended", "ringing",
                    CallTransportEvent::Ended{id(kClientCall)}},
        SettledCase{"Declined", "call.declined", "declined", CallTransportEvent::Declined{id(kClientCall)}},
        SettledCase{"Expired", "call.expired", "accepted", CallTransportEvent::Expired{id(kClientCall)}},
        // A stale "accepted" for a call that is over would otherwise fail at this position for ever.
        SettledCase{"AcceptedButEndedSince", "call.accepted", "ended", std::nullopt},
        SettledCase{"AcceptedButDeclinedSince", "call.accepted", "declined", std::nullopt},
        SettledCase{"AcceptedButExpiredSince", "call.accepted", "expired", std::nullopt},
        SettledCase{"AcceptedButStillRinging", "call.accepted", "ringing", std::nullopt, true},
        SettledCase{"AcceptedInAnUnknownState", "call.accepted", "held", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers three failures in turn: a payload that isn't an object gives a DecodingError, an
// upper-case ID is refused before any call is requested, and an answer whose ID ends in 9 is
// refused because the pointer's ends in 1.
TEST_F(HTTPCallTransportFeedTest, PointerThatNamesNoCallPlainlyFails) {
    queueEvent("8", "call.ended", "[1]");
    const auto notAnObject = next();
    EXPECT_NE(notAnObject.errorAs<DecodingError>(), nullptr);

    queueCallEvent("8", "call.ended", kServerCall.toUpper());
    EXPECT_TRUE(isInvalid(next()));
    EXPECT_EQ(fake.requestsTo("GET", callRoute(kServerCall.toUpper())).size(), 0);

    // The call read names another call than the pointer.
    fake.on("GET", callRoute(kServerCall),
            Response::json(200, bytes(ringingCall(QStringLiteral("c0000000-0000-4000-8000-000000000009")))));
    queueCallEvent("8", "call.ended");
    EXPECT_TRUE(isInvalid(next()));
}

// --- snapshot ------------------------------------------------------------------------------------

QString serverID(int n) {
    // Pads n with zeros to twelve decimal digits, so serverID(2) ends in "000000000002" and
    // serverID(1) equals kServerCall; clientID() matches kClientCall in the same way.
    return QStringLiteral("c0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString clientID(int n) {
    return QStringLiteral("e0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
// Gives a base call its own pair of IDs, since a snapshot refuses two calls that share a client
// ID.
QJsonObject call(int n, QJsonObject base) {
    base["id"] = serverID(n);
    base["client_call_id"] = clientID(n);
    return base;
}

// Five calls give four events: call 4 still rings but was placed by this user, so it yields
// nothing. Its pair of IDs is recorded all the same, which the last check confirms.
TEST_F(HTTPCallTransportFeedTest, SnapshotReportsCallsInListOrderWhoeverPlacedThem) {
    serveList({call(1, withState(placedByMe(), "declined")), call(2, acceptedCall()),
               call(3, withState(ringingCall(), "expired")), call(4, withState(placedByMe(), "ringing")),
               call(5, withState(ringingCall(), "ended"))});
    const auto outcome = run(transport->currentEvents(identity()));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value,
              (QList<CallTransportEvent>{CallTransportEvent::Declined{id(clientID(1))}, accepted(clientID(2)),
                                         CallTransportEvent::Expired{id(clientID(3))},
                                         CallTransportEvent::Ended{id(clientID(5))}}));
    EXPECT_EQ(transport->recordedServerCallID(id(clientID(4))), id(serverID(4)));
}

// Matches the form of a callRequests() entry: method, space, then the target with its query.
QString envelopeRead(const QString& server) {
    return QStringLiteral("GET /mobile/calls/%1/key-envelope?device_id=%2").arg(server, kMyDevice);
}

// Skipped are unknown media (1), a deadline that is exactly now, 12:00:00 (2), no way to work out
// a deadline (3) and a missing envelope (4), leaving call 5. The feed is stricter or looser on the
// same data: there unknown media and a missing deadline are failures, and a passed deadline still
// rings.
TEST_F(HTTPCallTransportFeedTest, SnapshotSkipsRingingCallsItCannotRingFor) {
    serveList({call(1, with(ringingCall(), "media_kind", "screen")),
               call(2, with(ringingCall(), "ringing_expires_at", "2026-12-01T12:00:00Z")),
               call(3, with(with(ringingCall(), "ringing_expires_at", QJsonValue::Undefined), "created_at",
                            QJsonValue::Undefined)),
               call(4, ringingCall()), call(5, ringingCall())});
    serveEnvelope(serverID(4), Response::json(404, errorBody("not_found")));
    serveEnvelope(serverID(5));
    const auto outcome = run(transport->currentEvents(identity()));
    ASSERT_TRUE(outcome.ok()) << describeError(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, (QList<CallTransportEvent>{incoming("2026-12-01T12:01:00Z", clientID(5))}));
    // Envelopes are read only for the calls that would ring.
    EXPECT_EQ(callRequests(), (QStringList{QStringLiteral("GET /mobile/calls?limit=50"),
                                           envelopeRead(serverID(4)), envelopeRead(serverID(5))}));
}

struct SnapshotFailureCase {
    const char* name;
    QJsonObject bad; // second in the list, after a good declined call
    // Qualified because the member of the same name hides the helper function inside this struct.
    Response envelope = Response::json(200, bytes(calltest::envelope(serverID(2))));
    bool http = false;
};

void PrintTo(const SnapshotFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SnapshotFailureTest : public HTTPCallTransportFeedTest,
                            public ::testing::WithParamInterface<SnapshotFailureCase> {};

// The first call is good and would yield a Declined event, so the test shows that no partial list
// is returned when a later call is bad.
TEST_P(SnapshotFailureTest, OneBadCallFailsTheWholeSnapshot) {
    const SnapshotFailureCase& c = GetParam();
    QJsonObject bad = c.bad;
    if (!bad.contains("id")) {
        bad = call(2, bad);
    }
    serveList({call(1, withState(ringingCall(), "declined")), bad});
    serveEnvelope(serverID(2), c.envelope);
    const auto outcome = run(transport->currentEvents(identity()));
    EXPECT_FALSE(outcome.ok());
    if (c.http) {
        EXPECT_NE(outcome.errorAs<LiveHTTPError>(), nullptr) << describeError(outcome.error).toStdString();
    } else {
        EXPECT_TRUE(isInvalid(outcome)) << describeError(outcome.error).toStdString();
    }
}

// These are contradictions or malformed values, as opposed to the calls a snapshot may skip: an
// unreadable deadline fails where an absent one is passed over, and a 502 for the envelope fails
// where a 404 doesn't. The duplicate case gives server call 2 the client ID already held by call
// 1.
INSTANTIATE_TEST_SUITE_P(
    Calls, SnapshotFailureTest,
    ::testing::Values(
        SnapshotFailureCase{"UpperCaseID",
                            withState(ringingCall(serverID(2).toUpper(), clientID(2)), "ended")},
        SnapshotFailureCase{"AcceptedWithoutDate",
                            call(2, with(acceptedCall(), "accepted_at", QJsonValue::Null))},
        SnapshotFailureCase{"MalformedDeadline",
                            call(2, with(ringingCall(), "ringing_expires_at", "tomorrow"))},
        SnapshotFailureCase{"RingingCallerNoUuid", call(2, with(ringingCall(), "caller_user_id", "peer"))},
        SnapshotFailureCase{"SameClientIDForTwoCalls",
                            withState(ringingCall(serverID(2), clientID(1)), "ended")},
        SnapshotFailureCase{"EnvelopeServerError", call(2, ringingCall()), Response::json(502, "{}"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is valid JSON, but its entry has a number for an ID. That is reported as a
// DecodingError and not turned into the CallTransportFailure used for bad calls.
TEST_F(HTTPCallTransportFeedTest, SnapshotThatIsNoListGivesTheReadersError) {
    fake.on("GET", "/mobile/calls", Response::json(200, R"({"calls":[{"id":1}]})"));
    const auto outcome = run(transport->currentEvents(identity()));
    ASSERT_NE(outcome.errorAs<DecodingError>(), nullptr);
}

} // namespace
