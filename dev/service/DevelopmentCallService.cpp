/*
 * Serves the call routes of the fake service and the held reads of its event feed. The constructor
 * registers the routes with m_fake; a request then passes through dispatch(), where refusal()
 * applies the switches, finds the caller and expires overdue calls before the member handler runs.
 * answer() joins the same path after finding the handler in m_handlers. Feed reads share refusal()
 * but are handed to m_feed, which gives the answer later. Calls are kept in m_calls by server id
 * while m_order holds the ids in the order placed; start() adds to both, and finished calls stay
 * in them.
 */
#include "dev/service/DevelopmentCallService.h"

#include "dev/service/AccountServiceReplies.h"
#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentChatServiceWire_p.h"
#include "dev/service/ProblemReporter.h"

#include "core/Clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QUuid>

#include <algorithm>

namespace devservice {

using namespace chatwire;

namespace {

// Both bounds count the decoded bytes, not the base64url text, and are inclusive: start() takes 16
// and 8192 bytes and refuses 15 and 8193.
constexpr qsizetype kMinEnvelopeBytes = 16;
constexpr qsizetype kMaxEnvelopeBytes = 8192;
// Serves both as the largest limit a client may ask for and as the limit when it gives none.
constexpr std::int64_t kMaxListLimit = 50;
// The closing slash belongs to the prefix: cutting it from "/mobile/calls/abc/end" leaves
// "abc/end", which splits into the id and the action.
const QByteArray kCallsPrefix = "/mobile/calls/";

Response error(int status, const char* code, const char* message) {
    return DevelopmentChatService::error(status, QString::fromLatin1(code), QString::fromUtf8(message));
}

// One answer for an unknown id, a call between other users and an unknown subpath, so an outsider
// cannot tell from it whether a call exists.
Response callNotFound() {
    return error(404, "not_found", "Звонок не найден.");
}

// Canonical decimal text of an unsigned 64-bit number.
std::optional<std::uint64_t> cursorValue(const QString& text) {
    bool parsed = false;
    const qulonglong value = text.toULongLong(&parsed);
    // The number is printed back and compared because toULongLong() also takes other spellings:
    // "007" parses as 7, prints as "7" and is refused. Each event id thus has one accepted text.
    if (!parsed || QString::number(value) != text) {
        return std::nullopt;
    }
    return value;
}

// An absent field, null and a value of another type all give nullopt. An empty string counts as
// given, so callers check the format themselves.
std::optional<QString> stringField(const QJsonObject& body, const char* key) {
    const QJsonValue value = body.value(QLatin1StringView(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

// --- routes ---------------------------------------------------------------------------------------

DevelopmentCallService::DevelopmentCallService(DevelopmentService& fake, DevelopmentAccountService& accounts,
                                               const DevelopmentChatService& chat)
    : m_fake(fake)
    , m_accounts(accounts)
    , m_chat(chat)
    , m_switches(accounts, QStringLiteral("fake call service")) {
    route("POST", "/mobile/calls", &DevelopmentCallService::start);
    route("GET", "/mobile/calls", &DevelopmentCallService::list);
    route("GET", "/mobile/calls/*", &DevelopmentCallService::read);
    route("POST", "/mobile/calls/*", &DevelopmentCallService::change);
    // The feed needs a held request, so it does not go through route(). It is added to m_routes by
    // hand for the destructor to unregister, and stays out of m_handlers, which is why answer()
    // does not serve it.
    m_routes.append({QByteArray("GET"), QByteArray("/mobile/realtime/events")});
    m_fake.onDeferred(
        "GET", "/mobile/realtime/events",
        [this](const RecordedRequest& request, HeldRequest answer) { readFeed(request, std::move(answer)); });
}

// The callbacks registered with m_fake capture this, so they have to be taken off before the
// object goes; m_fake must therefore outlive this service.
DevelopmentCallService::~DevelopmentCallService() {
    for (const auto& [method, path] : std::as_const(m_routes)) {
        m_fake.off(method, path);
    }
}

// Records the route three times: in m_routes for the destructor, in m_handlers for answer(), and
// with m_fake for requests as they arrive.
void DevelopmentCallService::route(const QByteArray& method, const QByteArray& path, Handler handler) {
    m_routes.append({method, path});
    m_handlers[{method, path}] = handler;
    m_fake.on(method, path,
              [this, handler](const RecordedRequest& request) { return dispatch(request, handler); });
}

DevelopmentCallService::Handler DevelopmentCallService::handlerFor(const QByteArray& method,
                                                                   const QByteArray& path) const {
    if (const auto exact = m_handlers.find({method, path}); exact != m_handlers.end()) {
        return exact->second;
    }
    // Patterns are tried only after an exact match has failed. There is one pattern per method, so
    // the map's order does not matter; with a second one for the same method, the first match in
    // key order would win.
    for (const auto& [key, handler] : m_handlers) {
        if (key.first == method && key.second.endsWith('*') && routeMatches(key.second, path)) {
            return handler;
        }
    }
    return nullptr;
}

Response DevelopmentCallService::answer(const RecordedRequest& request) {
    const Handler handler = handlerFor(request.method, request.path);
    if (!handler) {
        reportProblem(QStringLiteral("fake call service: no route for %1 %2")
                          .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.path)));
        return Response::json(404, R"({"error":"not found"})");
    }
    return dispatch(request, handler);
}

void DevelopmentCallService::loseNextAnswer(const QByteArray& method, const QByteArray& path) {
    m_switches.loseNextAnswer(method, path);
}

void DevelopmentCallService::failRequest(const QByteArray& method, const QByteArray& path, int nth,
                                         const Response& failure) {
    m_switches.failRequest(method, path, nth, failure);
}

// When this returns nullopt, dispatch() and readFeed() rely on caller being filled. A refused
// request returns before expireDue(), so it does not expire calls.
std::optional<Response> DevelopmentCallService::refusal(const RecordedRequest& request,
                                                        std::optional<QString>& caller) {
    if (std::optional<Response> refused = m_switches.refusal(request, caller)) {
        return refused;
    }
    // Every request looks at the clock: a call past its deadline expires before it is read or changed.
    expireDue();
    return std::nullopt;
}

Response DevelopmentCallService::dispatch(const RecordedRequest& request, Handler handler) {
    std::optional<QString> caller;
    if (std::optional<Response> refused = refusal(request, caller)) {
        return *refused;
    }
    // The handler runs inside carryOut() so that a switch can lose the answer while the change to
    // the call stays made.
    Response response = m_switches.carryOut(request, [&] { return (this->*handler)(request, *caller); });
    // Dated as a web server dates its answers, so a client can learn the service's time.
    const QDateTime date = now();
    // The C locale gives the English day and month names that HTTP dates require, whatever the
    // system language. The fixed " GMT" is right because now() works in UTC.
    return response.withHeader(
        "Date", QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " GMT");
}

// The held answer is used once on each path: a failed check releases it and returns, otherwise it
// moves into m_feed, which decides when to reply.
void DevelopmentCallService::readFeed(const RecordedRequest& request, HeldRequest answer) {
    std::optional<QString> caller;
    if (std::optional<Response> refused = refusal(request, caller)) {
        answer.release(*refused);
        return;
    }
    const QString deviceID = request.queryItem(QStringLiteral("device_id")).value_or(QString());
    if (!isCanonicalUuid(deviceID)) {
        answer.release(badRequest());
        return;
    }
    if (!isActiveDevice(*caller, deviceID)) {
        answer.release(error(403, "device_not_active", "Устройство не активно."));
        return;
    }
    std::optional<QString> cursorText = request.queryItem(QStringLiteral("cursor"));
    const std::optional<QByteArray> lastEventID = request.header("Last-Event-ID");
    // The header stands in for a missing query cursor, and an empty header counts as absent. When
    // both are given their texts must be equal: 7 and 7 go on, 7 and 8 are refused, and so are 7
    // and 07, since the comparison comes before parsing.
    if (lastEventID && !lastEventID->isEmpty()) {
        const QString headerText = QString::fromUtf8(*lastEventID);
        if (cursorText && *cursorText != headerText) {
            answer.release(error(400, "invalid_cursor", "Курсор событий задан дважды по-разному."));
            return;
        }
        cursorText = headerText;
    }
    // Stays empty when the client names no cursor, which the feed receives as something other than
    // cursor 0.
    std::optional<std::uint64_t> cursor;
    if (cursorText && !cursorText->isEmpty()) {
        cursor = cursorValue(*cursorText);
        if (!cursor) {
            answer.release(error(400, "invalid_cursor", "Некорректный курсор событий."));
            return;
        }
    }
    // Taken after the checks, so a read refused for its device or cursor leaves the pending loss
    // for a later one. The flag goes to the feed because the answer may be given long after this
    // method returns.
    const bool lose = m_switches.takeLoss(request);
    m_feed.read(*caller, cursor, std::move(answer), lose);
}

// The skew is added here and nowhere else, so call dates, deadlines and the Date header shift
// together. Code that took the time from m_clock directly would disagree with them.
QDateTime DevelopmentCallService::now() const {
    return (m_clock ? m_clock->wallNow().toUTC() : QDateTime::currentDateTimeUtc())
        .addSecs(m_clockSkew.count());
}

// --- state ----------------------------------------------------------------------------------------

const DevelopmentCallService::Call* DevelopmentCallService::call(const QString& id) const {
    // std::map does not move its elements, so the returned pointer stays valid while further calls
    // are added.
    const auto found = m_calls.find(id);
    return found == m_calls.end() ? nullptr : &found->second;
}

// Used by change() and endByService(), which alter the stored call in place.
DevelopmentCallService::Call* DevelopmentCallService::mutableCall(const QString& id) {
    const auto found = m_calls.find(id);
    return found == m_calls.end() ? nullptr : &found->second;
}

QList<DevelopmentCallService::Call> DevelopmentCallService::calls() const {
    QList<Call> out;
    // Walks m_order because m_calls is sorted by id, and the ids are random. at() finds each one
    // since start() fills both containers.
    for (const QString& id : m_order) {
        out.append(m_calls.at(id));
    }
    return out;
}

// False in three cases: the user has no chat registry, the registry lacks the device, or the
// device is revoked.
bool DevelopmentCallService::isActiveDevice(const QString& userID, const QString& deviceID) const {
    const DevelopmentChatService::Registry* registry = m_chat.registry(userID);
    const DevelopmentChatService::Device* device = registry ? registry->device(deviceID) : nullptr;
    return device && !device->revoked();
}

bool DevelopmentCallService::isParticipant(const Call& call, const QString& userID) {
    return call.callerUserID == userID || call.calleeUserID == userID;
}

QString DevelopmentCallService::stateText(State state) {
    switch (state) {
    case State::Ringing:
        return QStringLiteral("ringing");
    case State::Accepted:
        return QStringLiteral("accepted");
    case State::Declined:
        return QStringLiteral("declined");
    case State::Ended:
        return QStringLiteral("ended");
    case State::Expired:
        return QStringLiteral("expired");
    }
    return {};
}

// Neither the envelopes nor finishedAt go out here. A client sees the end of a call from its state
// and fetches its envelope through the key-envelope route.
QJsonObject DevelopmentCallService::wire(const Call& call) {
    QJsonObject out{
        {QStringLiteral("id"), call.id},
        {QStringLiteral("client_call_id"), call.clientCallID},
        {QStringLiteral("caller_user_id"), call.callerUserID},
        {QStringLiteral("callee_user_id"), call.calleeUserID},
        {QStringLiteral("media_kind"), call.mediaKind},
        {QStringLiteral("state"), stateText(call.state)},
        {QStringLiteral("caller_device_id"), call.callerDeviceID},
        {QStringLiteral("created_at"), replies::isoText(call.createdAt)},
        {QStringLiteral("ringing_expires_at"), replies::isoText(call.ringingExpiresAt)},
        // Absent values go out as null, which the client reads as absent.
        {QStringLiteral("accepted_by_device_id"),
         call.acceptedByDeviceID ? QJsonValue(*call.acceptedByDeviceID) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("accepted_at"),
         call.acceptedAt ? QJsonValue(replies::isoText(*call.acceptedAt)) : QJsonValue(QJsonValue::Null)},
    };
    return out;
}

// --- start, list, reads ---------------------------------------------------------------------------

Response DevelopmentCallService::start(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    if (!body) {
        return badRequest();
    }
    const std::optional<QString> clientCallID = stringField(*body, "client_call_id");
    const std::optional<QString> callee = stringField(*body, "callee_user_id");
    const std::optional<QString> media = stringField(*body, "media_kind");
    const std::optional<QString> senderDevice = stringField(*body, "sender_device_id");
    const QJsonValue envelopesValue = body->value(QLatin1StringView("key_envelopes"));
    // Each optional is tested before it is dereferenced, so the order of the terms matters. A call
    // to oneself is refused; publish() would otherwise append every event twice to the same feed.
    if (!clientCallID || !isCanonicalUuid(*clientCallID) || !callee || !isCanonicalUuid(*callee) || !media ||
        (*media != QLatin1String("audio") && *media != QLatin1String("video")) || !senderDevice ||
        !isCanonicalUuid(*senderDevice) || !envelopesValue.isArray() || *callee == caller) {
        return badRequest();
    }
    QList<KeyEnvelope> envelopes;
    for (const QJsonValue& item : envelopesValue.toArray()) {
        const QJsonObject envelope = item.toObject();
        const std::optional<QString> recipient = stringField(envelope, "recipient_device_id");
        const std::optional<QByteArray> sealed = base64Url(envelope.value(QLatin1StringView("ciphertext")));
        // Decoding serves only to check the text and its size; the envelope is stored as sent.
        // Recipient ids are not checked here, since the comparison with the callee's active
        // devices settles them. An empty array passes and matches only a callee without active
        // devices.
        if (!item.isObject() || !recipient || !sealed || sealed->size() < kMinEnvelopeBytes ||
            sealed->size() > kMaxEnvelopeBytes) {
            return badRequest();
        }
        envelopes.append({*recipient, envelope.value(QLatin1StringView("ciphertext")).toString()});
    }

    // A start sent again (a lost answer) is the same call.
    for (const QString& id : std::as_const(m_order)) {
        const Call& known = m_calls.at(id);
        // Client ids are told apart per caller, so two users may use the same one for different
        // calls.
        if (known.callerUserID != caller || known.clientCallID != *clientCallID) {
            continue;
        }
        // The envelopes are not compared: a repeated start with other envelopes gets the stored
        // call, and the first set stays in force.
        if (known.calleeUserID != *callee || known.mediaKind != *media ||
            known.callerDeviceID != *senderDevice) {
            return error(409, "duplicate_call", "Звонок с этим идентификатором уже создан.");
        }
        // The call is answered in its present state, perhaps already finished, and no event is
        // published. As this comes before the account and device checks, a repeat succeeds even if
        // the device has been revoked since.
        return ok(wire(known));
    }

    if (!m_accounts.account(*callee)) {
        return error(404, "user_not_found", "Пользователь не найден.");
    }
    if (!isActiveDevice(caller, *senderDevice)) {
        return error(403, "device_not_active", "Устройство не активно.");
    }
    const DevelopmentChatService::Registry* calleeRegistry = m_chat.registry(*callee);
    if (!calleeRegistry) {
        return error(409, "recipient_unavailable", "Собеседник не настроил защищённые чаты.");
    }
    QStringList recipients;
    for (const KeyEnvelope& envelope : envelopes) {
        recipients.append(envelope.recipientDeviceID);
    }
    QStringList active = calleeRegistry->activeDeviceIDs();
    std::sort(recipients.begin(), recipients.end());
    std::sort(active.begin(), active.end());
    // Sorting makes the order sent irrelevant but keeps duplicates. With active devices A and B,
    // the list B, A matches, while A alone or A, A, B does not.
    if (recipients != active) {
        return error(409, "envelope_mismatch", "Ключ звонка запечатан не для тех устройств.");
    }

    Call made;
    do {
        // A new id is drawn until it differs from the client's id and from every stored one;
        // emplace() below would keep the older call under a repeated key.
        made.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    } while (made.id == *clientCallID || m_calls.count(made.id) > 0);
    made.clientCallID = *clientCallID;
    made.callerUserID = caller;
    made.calleeUserID = *callee;
    made.mediaKind = *media;
    made.callerDeviceID = *senderDevice;
    made.createdAt = now();
    // Counted from createdAt rather than a second look at the clock, so the two dates are exactly
    // 60 seconds apart.
    made.ringingExpiresAt = made.createdAt.addSecs(kRingingTime.count());
    made.envelopes = envelopes;
    const Call& stored = m_calls.emplace(made.id, made).first->second;
    m_order.append(made.id);
    // Published only after the call is in m_calls and m_order, so a client woken by the event can
    // already read it.
    publish(stored, "call.ringing");
    return ok(wire(stored));
}

Response DevelopmentCallService::list(const RecordedRequest& request, const QString& caller) {
    std::int64_t limit = kMaxListLimit;
    if (request.queryItem(QStringLiteral("limit"))) {
        const std::optional<std::int64_t> given = queryInteger(request, QStringLiteral("limit"));
        // A limit that is given but unreadable, or 0 or 51, is an error and does not fall back to
        // the default.
        if (!given || *given < 1 || *given > kMaxListLimit) {
            return badRequest();
        }
        limit = *given;
    }
    // The bound is inclusive: at 12:05:00, a call that finished at 12:03:00 is still listed.
    const QDateTime finishedSince = now().addSecs(-kRecentlyFinished.count());
    QJsonArray calls;
    // Newest first: the order placed, backwards (dates can tie in virtual time).
    for (auto id = m_order.crbegin(); id != m_order.crend() && calls.size() < limit; ++id) {
        const Call& call = m_calls.at(*id);
        // Unfinished calls are listed whatever their age. Skipped calls do not use up the limit,
        // because the loop counts the entries in the answer.
        if (isParticipant(call, caller) && (!call.finishedAt || *call.finishedAt >= finishedSince)) {
            calls.append(wire(call));
        }
    }
    return ok({{QStringLiteral("calls"), calls}});
}

Response DevelopmentCallService::read(const RecordedRequest& request, const QString& caller) {
    const QList<QByteArray> parts = request.path.mid(kCallsPrefix.size()).split('/');
    const Call* found = call(QString::fromUtf8(parts.first()));
    // Participation is checked before the subpath, so outsiders get the same 404 for every path
    // under an id.
    if (!found || !isParticipant(*found, caller) || parts.size() > 2) {
        return callNotFound();
    }
    if (parts.size() == 1) {
        return ok(wire(*found));
    }
    if (parts.at(1) == "key-envelope") {
        return keyEnvelope(*found, caller, request);
    }
    return callNotFound();
}

Response DevelopmentCallService::change(const RecordedRequest& request, const QString& caller) {
    const QList<QByteArray> parts = request.path.mid(kCallsPrefix.size()).split('/');
    Call* found = mutableCall(QString::fromUtf8(parts.first()));
    // Changes need exactly an id and an action. This comes before the body is read, so an outsider
    // gets 404 even with a malformed body.
    if (!found || !isParticipant(*found, caller) || parts.size() != 2) {
        return callNotFound();
    }
    const std::optional<QJsonObject> body = objectBody(request);
    const std::optional<QString> deviceID = body ? stringField(*body, "device_id") : std::nullopt;
    // Required for every action, hence an unknown action with a bad body answers 400, not 404.
    // Whether the device is active is left to the action methods.
    if (!deviceID || !isCanonicalUuid(*deviceID)) {
        return badRequest();
    }
    const QByteArray& action = parts.at(1);
    if (action == "accept") {
        return accept(*found, caller, *deviceID);
    }
    if (action == "decline") {
        return decline(*found, caller, *deviceID);
    }
    if (action == "end") {
        return end(*found, caller, *deviceID);
    }
    if (action == "join-grant") {
        return joinGrant(*found, caller, *deviceID);
    }
    return callNotFound();
}

} // namespace devservice
