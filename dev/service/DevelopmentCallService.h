#pragma once

#include "dev/service/DevelopmentRealtimeFeed.h"
#include "dev/service/DevelopmentRouteSwitches.h"
#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class Clock;

namespace devservice {

class DevelopmentAccountService;
class DevelopmentChatBindingService;
class DevelopmentChatService;

// The call side of the service, stateful, on the routes of a DevelopmentService. The caller of every route is
// the account of its bearer token; devices are checked against the chat registries that the
// DevelopmentChatService holds. Error answers are {"error": {"code", "message"}}; a request without a live
// token gets 401 "unauthorized"; a call of other users answers 404 "not_found".
//
// Routes:
//   POST /mobile/calls                     {client_call_id, callee_user_id, media_kind, sender_device_id,
//                                          key_envelopes: [{recipient_device_id, ciphertext}]}: a new
//                                          ringing call under a fresh server id; the sender device must be
//                                          active in the caller's registry (403 "device_not_active") and
//                                          the envelopes name each active device of the callee exactly
//                                          once (409 "envelope_mismatch"); the same client call id again
//                                          answers the stored call (409 "duplicate_call" if it differs)
//   GET  /mobile/calls?limit=N             the caller's current calls (ringing, accepted, or finished
//                                          within the last 2 minutes), newest first; N in 1..50
//   GET  /mobile/calls/<id>                one call, for either side
//   GET  /mobile/calls/<id>/key-envelope?device_id=D   the callee's envelope for D, after the end too;
//                                          404 "envelope_not_found" without one
//   POST /mobile/calls/<id>/accept         {device_id}: the callee, from an active device, while ringing
//   POST /mobile/calls/<id>/decline        {device_id}: the callee while ringing (again: as it is)
//   POST /mobile/calls/<id>/end            {device_id}: either side while ringing or accepted (again: as
//                                          it is)
//   POST /mobile/calls/<id>/join-grant     {device_id}: the caller's device or the accepting device of
//                                          an accepted call; {provider, endpoint, room, token, expires_at}
//   GET  /mobile/realtime/events?device_id=D&cursor=C   (or "Last-Event-ID: C") one event of the
//                                          caller's feed (DevelopmentRealtimeFeed); D must be an active
//                                          device
// A change of state that the call no longer allows answers 409 "invalid_state". Every change appends
// "call.ringing", "call.accepted", "call.declined", "call.ended" or "call.expired" with {"call_id"} to
// both users' feeds. Ringing ends 60 s after the start: the clock is looked at on every request (and on
// expireDue()), and a call found past its deadline expires then.
class DevelopmentCallService final {
public:
    static constexpr std::chrono::seconds kRingingTime{60};
    static constexpr std::chrono::seconds kGrantLifetime{600};
    static constexpr std::chrono::seconds kRecentlyFinished{120};

    enum class State { Ringing, Accepted, Declined, Ended, Expired };
    struct KeyEnvelope {
        QString recipientDeviceID;
        QString ciphertext; // base64url, as sent
    };
    struct Call {
        QString id;
        QString clientCallID;
        QString callerUserID;
        QString calleeUserID;
        QString mediaKind;
        QString callerDeviceID;
        State state = State::Ringing;
        std::optional<QString> acceptedByDeviceID;
        QDateTime createdAt;
        QDateTime ringingExpiresAt;
        std::optional<QDateTime> acceptedAt;
        std::optional<QDateTime> finishedAt;
        QList<KeyEnvelope> envelopes; // in the order sent
    };
    struct JoinGrant {
        QString callID;
        QString deviceID;
        QString room;
        QString token;
        QDateTime expiresAt;
    };

    DevelopmentCallService(DevelopmentService& fake, DevelopmentAccountService& accounts,
                           const DevelopmentChatService& chat);
    ~DevelopmentCallService();
    DevelopmentCallService(const DevelopmentCallService&) = delete;
    DevelopmentCallService& operator=(const DevelopmentCallService&) = delete;

    // Wall time for every date written and for the ringing deadline, and the feed's quiet timer; the
    // system clock unless set, and then no quiet timer.
    void setClock(Clock* clock) {
        m_clock = clock;
        m_feed.setClock(clock);
    }
    // The service's clock runs this far ahead of the clock's wall time (behind when negative): its
    // dates, its ringing deadlines and the "Date" field of its answers all follow it.
    void setClockSkew(std::chrono::seconds skew) { m_clockSkew = skew; }
    // Routes then also answer 403 "chat_binding_mismatch" while the token holds a binding that the
    // request does not carry.
    void requireBindings(const DevelopmentChatBindingService& bindings) {
        m_switches.requireBindings(bindings);
    }
    // The media server that join grants name.
    [[nodiscard]] static QString defaultMediaURL() { return QStringLiteral("wss://media.velarin.invalid/"); }
    void setMediaURL(const QString& url) { m_mediaURL = url; }
    // Join tokens come from here (room, device id, expiry), such as a development media server's;
    // random text, which no media server takes, when unset.
    using JoinTokenIssuer =
        std::function<QString(const QString& room, const QString& deviceID, const QDateTime&)>;
    void setJoinTokenIssuer(JoinTokenIssuer issuer) { m_tokenIssuer = std::move(issuer); }

    // Carries out `request` now, as if it had just arrived on its route (for held requests; not the feed).
    [[nodiscard]] Response answer(const RecordedRequest& request);

    // --- switches
    // The next request to (method, path) is carried out, then its answer is lost: the connection
    // closes. `path` is the request's path without the query.
    void loseNextAnswer(const QByteArray& method, const QByteArray& path);
    // The `nth` request from now (1 = the next) to (method, path) answers `failure` and is not carried
    // out. A path ending in "*" matches every path with that prefix.
    void failRequest(const QByteArray& method, const QByteArray& path, int nth, const Response& failure);
    // The account's feed keeps no event below `id`.
    void forgetBefore(const QString& account, std::uint64_t id) { m_feed.forgetBefore(account, id); }
    // Answers the account's waiting feed reads with a new "realtime.cursor" event.
    void releaseFeed(const QString& account) { m_feed.append(account, "realtime.cursor", "{}"); }
    // Expires every ringing call whose deadline has come.
    void expireDue();
    // The service ends a ringing or accepted call by itself ("call.ended" to both sides); false for
    // no such call or one already finished.
    bool endByService(const QString& id);

    // --- what happened
    [[nodiscard]] const Call* call(const QString& id) const;
    // Every call, in the order placed.
    [[nodiscard]] QList<Call> calls() const;
    [[nodiscard]] const QList<JoinGrant>& grants() const { return m_grants; }
    [[nodiscard]] const DevelopmentRealtimeFeed& feed() const { return m_feed; }
    // Starts stored (a repeated start is not counted).
    [[nodiscard]] int startedCalls() const { return int(m_order.size()); }
    [[nodiscard]] static QString stateText(State state);

private:
    using Handler = Response (DevelopmentCallService::*)(const RecordedRequest&, const QString& caller);
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    // Switches, authorization and binding: a response when the request stops here.
    std::optional<Response> refusal(const RecordedRequest& request, std::optional<QString>& caller);
    Response dispatch(const RecordedRequest& request, Handler handler);
    void readFeed(const RecordedRequest& request, HeldRequest answer);
    [[nodiscard]] Handler handlerFor(const QByteArray& method, const QByteArray& path) const;
    [[nodiscard]] QDateTime now() const;
    // The call as the client reads it.
    [[nodiscard]] static QJsonObject wire(const Call& call);

    // DevelopmentCallService.cpp
    Response start(const RecordedRequest& request, const QString& caller);
    Response list(const RecordedRequest& request, const QString& caller);
    Response read(const RecordedRequest& request, const QString& caller);
    Response change(const RecordedRequest& request, const QString& caller);
    // DevelopmentCallServiceChanges.cpp
    Response accept(Call& call, const QString& caller, const QString& deviceID);
    Response decline(Call& call, const QString& caller, const QString& deviceID);
    Response end(Call& call, const QString& caller, const QString& deviceID);
    Response joinGrant(Call& call, const QString& caller, const QString& deviceID);
    Response keyEnvelope(const Call& call, const QString& caller, const RecordedRequest& request);
    void finish(Call& call, State state, const QByteArray& event);
    void publish(const Call& call, const QByteArray& event);

    [[nodiscard]] bool isActiveDevice(const QString& userID, const QString& deviceID) const;
    [[nodiscard]] Call* mutableCall(const QString& id);
    [[nodiscard]] static bool isParticipant(const Call& call, const QString& userID);

    DevelopmentService& m_fake;
    DevelopmentAccountService& m_accounts;
    const DevelopmentChatService& m_chat;
    Clock* m_clock = nullptr;
    std::chrono::seconds m_clockSkew{0};
    QString m_mediaURL = defaultMediaURL();
    JoinTokenIssuer m_tokenIssuer;
    QList<QPair<QByteArray, QByteArray>> m_routes;
    std::map<std::pair<QByteArray, QByteArray>, Handler> m_handlers;
    DevelopmentRouteSwitches m_switches;

    std::map<QString, Call> m_calls; // by server id
    QList<QString> m_order;          // server ids, in the order placed
    QList<JoinGrant> m_grants;
    DevelopmentRealtimeFeed m_feed;
};

} // namespace devservice
