/*
 * Sets up an HTTPCallTransport over a signed-in session and supplies the IDs, JSON bodies and
 * scripted answers its tests share. The builders in calltest describe one consistent call between
 * this user and a peer, which a test then alters field by field. The serve functions install a
 * standing answer for a route, whereas the queue functions add one answer for one feed read, so
 * they are called once per read. callRequests() then shows what the transport asked for, and in
 * which order.
 */
#pragma once

#include "live/ChatSessionFixture.h"

#include "calls/HTTPCallTransport.h"
#include "core/Base64Url.h"
#include "core/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// The transport over a signed-in session that talks real HTTP to the fake service; the call routes
// are scripted per test. "Now" is the virtual clock's 2026-12-01T12:00:00Z.
namespace calltest {

// The first character tells the IDs apart in failure output: a for this user, b for the peer, c
// for the server's call ID and e for the client's. All are lower case, which the transport insists
// on for server call IDs.
inline const QString kMe = QStringLiteral("a0000000-0000-4000-8000-000000000001");
inline const QString kMyDevice = QStringLiteral("a0000000-0000-4000-8000-0000000000d1");
inline const QString kMyOtherDevice = QStringLiteral("a0000000-0000-4000-8000-0000000000d3");
inline const QString kPeer = QStringLiteral("b0000000-0000-4000-8000-000000000002");
inline const QString kPeerDevice = QStringLiteral("b0000000-0000-4000-8000-0000000000d2");
inline const QString kServerCall = QStringLiteral("c0000000-0000-4000-8000-000000000001");
inline const QString kClientCall = QStringLiteral("e0000000-0000-4000-8000-000000000001");
// Used both for the served ciphertext and for the expected invite, so decoding has to give back
// exactly these bytes.
inline const QByteArray kEnvelopeBytes(32, '\x5a');

// Malformed text gives a null QUuid and no error, so two mistyped IDs would compare equal.
inline QUuid id(const QString& text) {
    return QUuid::fromString(text);
}

// Reads times with or without milliseconds, such as 12:01:00Z and 12:00:05.250Z.
inline QDateTime date(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

inline QByteArray bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A call that rings for this user: the peer calls, the deadline is a minute away.
inline QJsonObject ringingCall(const QString& server = kServerCall, const QString& client = kClientCall) {
    // Leaves out expires_at, which tests of the deadline fallback add. created_at lies ten seconds
    // before now, so a deadline derived from it, 12:00:50, can be told from the stated 12:01:00.
    return QJsonObject{
        {"id", server},
        {"client_call_id", client},
        {"caller_user_id", kPeer},
        {"callee_user_id", kMe},
        {"media_kind", "audio"},
        {"state", "ringing"},
        {"caller_device_id", kPeerDevice},
        {"created_at", "2026-12-01T11:59:50Z"},
        {"ringing_expires_at", "2026-12-01T12:01:00Z"},
    };
}

// Replaces the state and nothing else: fields such as accepted_at stay as they were.
inline QJsonObject withState(QJsonObject call, const char* state) {
    call["state"] = QString::fromLatin1(state);
    return call;
}

// Answered by this computer at 12:00:05.250.
inline QJsonObject acceptedCall(const QString& server = kServerCall, const QString& client = kClientCall,
                                const QString& by = kMyDevice) {
    QJsonObject call = withState(ringingCall(server, client), "accepted");
    call["accepted_by_device_id"] = by;
    call["accepted_at"] = "2026-12-01T12:00:05.250Z";
    return call;
}

inline QJsonObject envelope(const QString& server = kServerCall) {
    return QJsonObject{{"call_id", server},
                       {"recipient_device_id", kMyDevice},
                       {"ciphertext", base64UrlEncode(kEnvelopeBytes)}};
}

inline QByteArray errorBody(const char* code) {
    // The code is inserted without escaping, so it must not contain quotes or backslashes.
    return QByteArray(R"({"error":{"code":")") + code + R"(","message":"Нет."}})";
}

} // namespace calltest

class HTTPCallTransportFixture : public ChatSessionFixture {
protected:
    void SetUp() override {
        clock.setWallStart(QDateTime(QDate(2026, 12, 1), QTime(11, 0), Qt::UTC)); // wall = start + 1 h
        signedIn();
        // Comes after signing in because makeTransport() takes the session pointer as it is at
        // that moment.
        transport = makeTransport();
    }

    // Lets the transport learn the pair of `call` the way it learns any call: from a snapshot that
    // lists it (in a state that yields no event). No request stays recorded.
    void knowCall(const QJsonObject& call = calltest::ringingCall()) {
        serveList({calltest::withState(call, "held")});
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(testing_support::run(transport->currentEvents(identity())).ok());
        // Removes the standing list answer, so that a later snapshot in the test can't be met by
        // this leftover.
        fake.off("GET", "/mobile/calls");
        fake.clearRequests();
    }

    std::unique_ptr<HTTPCallTransport> makeTransport() {
        // Both callbacks keep this raw pointer: the session must outlive the transport, and
        // replacing it calls for a new transport.
        LiveSession* s = session.get();
        return std::make_unique<HTTPCallTransport>(
            [s](QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop) {
                return s->callsJSON(std::move(path), std::move(method), std::move(body), std::move(stop));
            },
            [s](QString path, std::optional<QString> lastEventID, std::stop_token stop) {
                return s->callsSSE(std::move(path), std::move(lastEventID), std::move(stop));
            },
            clock);
    }

    [[nodiscard]] static CallLocalIdentity identity() {
        return CallLocalIdentity{calltest::id(calltest::kMe), calltest::id(calltest::kMyDevice)};
    }

    static QByteArray callRoute(const QString& server, const char* suffix = "") {
        return "/mobile/calls/" + server.toLatin1() + suffix;
    }

    // GET of one call answers `call`, as long as the test lets it.
    void serveCall(const QJsonObject& call) {
        // The route follows the call's own ID, so a call with a changed ID is served under that
        // ID.
        fake.on("GET", callRoute(call["id"].toString()),
                testing_support::Response::json(200, calltest::bytes(call)));
    }
    void serveEnvelope(const QString& server, const testing_support::Response& answer) {
        fake.on("GET", callRoute(server, "/key-envelope"), answer);
    }
    void serveEnvelope(const QString& server = calltest::kServerCall) {
        serveEnvelope(server,
                      testing_support::Response::json(200, calltest::bytes(calltest::envelope(server))));
    }
    void serveList(const QList<QJsonObject>& calls) {
        QJsonArray array;
        for (const QJsonObject& call : calls) {
            array.append(call);
        }
        fake.on("GET", "/mobile/calls",
                testing_support::Response::json(200, calltest::bytes(QJsonObject{{"calls", array}})));
    }
    // The next read of the feed gets this one event.
    void queueEvent(const QByteArray& eventID, const QByteArray& name, const QByteArray& data) {
        testing_support::Response answer = testing_support::EventStreamScript::head();
        // The head brings the status and headers of an event stream; the body is then set to a
        // single event.
        answer.body = testing_support::EventStreamScript().event(eventID, name, data).bytes();
        fake.enqueue("GET", "/mobile/realtime/events", answer);
    }
    void queueCallEvent(const QByteArray& eventID, const QByteArray& name,
                        const QString& server = calltest::kServerCall) {
        queueEvent(eventID, name, R"({"call_id":")" + server.toLatin1() + R"("})");
    }

    // Requests to the call paths and the feed, in order ("GET /mobile/calls/…").
    [[nodiscard]] QStringList callRequests() const {
        // Leaves out requests to other paths, such as those of signing in, so counts cover call
        // traffic alone.
        QStringList out;
        for (const testing_support::RecordedRequest& r : fake.requests()) {
            if (r.path.startsWith("/mobile/calls") || r.path.startsWith("/mobile/realtime")) {
                out.append(QString::fromLatin1(r.method + ' ' + r.target));
            }
        }
        return out;
    }

    template <class T>
    static bool isInvalid(const testing_support::Outcome<T>& outcome) {
        // Other errors, such as DecodingError or LiveHTTPError, don't count as invalid. The
        // template keyword is needed because the type of outcome depends on T.
        return outcome.template errorAs<CallTransportFailure>() != nullptr;
    }

    // Declared in the derived class, so it is destroyed before the session held by the base
    // fixture.
    std::unique_ptr<HTTPCallTransport> transport;
};
