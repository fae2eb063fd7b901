/*
 * Relays pairing requests between a new chat device and its account: a posted request code becomes
 * a record that the account can list, read, approve or reject. Registered routes and answer() both
 * lead to dispatch(), which lets the switches refuse the request or settle the caller before
 * route() picks the operation. Records are found by account and id together, so one account cannot
 * reach another's. Expiry is not written into a record but worked out from the clock whenever its
 * status is asked for. Planted records hold caller-supplied JSON and are shown as given, outside
 * the normal life cycle.
 */
#include "dev/service/DevelopmentChatPairingService.h"

#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentChatServiceWire_p.h"
#include "dev/service/ProblemReporter.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace devservice {

using namespace chatwire;

namespace {

const QByteArray kInboxPath = "/mobile/chat/pairings";
// The trailing slash matters: route() cuts off exactly this many bytes, so that what remains
// starts with the record id.
const QByteArray kRecordPrefix = "/mobile/chat/pairings/";

Response pairingNotFound() {
    return DevelopmentChatService::error(404, QStringLiteral("not_found"),
                                         QStringLiteral("Запрос привязки не найден."));
}

Response notPending() {
    return DevelopmentChatService::error(409, QStringLiteral("not_pending"),
                                         QStringLiteral("Запрос привязки уже обработан или истёк."));
}

// The request a code stands for, when it is what a new device shows: a self-signed bundle of a
// canonical user and device, not yet authorized by anyone.
std::optional<ChatPairing::Request> admissionRequest(const QString& code) {
    // Decoding, parsing the user id and checking the signature report failure by throwing.
    // Catching it all here lets create() give one 400 answer for an unusable code.
    try {
        ChatPairing::Request request = ChatPairing::decodeRequest(code);
        // Either field means another device has already taken part in authorizing this one, so it
        // is not a fresh request.
        if (request.device.parentDeviceID || request.device.authorizationSignature) {
            return std::nullopt;
        }
        const QUuid user = ChatE2EE::parseCanonicalUUID(request.userID);
        // The bundle is rebuilt from the user and epoch named in the request itself, so the check
        // shows only that the request is consistent. Whether they fit the caller and the account's
        // current epoch is left to create().
        ChatPairing::bundle(request.device, user, request.identityEpoch).verifySelfSignature();
        return request;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

DevelopmentChatPairingService::DevelopmentChatPairingService(DevelopmentService& fake,
                                                             DevelopmentAccountService& accounts,
                                                             const DevelopmentChatService& chat)
    : m_fake(fake)
    , m_accounts(accounts)
    , m_chat(chat)
    , m_switches(accounts, QStringLiteral("fake pairing relay")) {
    // One handler serves all four registrations, because route() works out the operation again
    // from method and path.
    const auto handler = [this](const RecordedRequest& request) { return dispatch(request); };
    m_fake.on("GET", kInboxPath, handler);
    m_fake.on("POST", kInboxPath, handler);
    m_fake.on("GET", kRecordPrefix + '*', handler);
    m_fake.on("POST", kRecordPrefix + '*', handler);
}

// The handlers hold this pointer, so each must be removed before the object goes. The methods and
// patterns have to stay the same as those registered in the constructor.
DevelopmentChatPairingService::~DevelopmentChatPairingService() {
    m_fake.off("GET", kInboxPath);
    m_fake.off("POST", kInboxPath);
    m_fake.off("GET", kRecordPrefix + '*');
    m_fake.off("POST", kRecordPrefix + '*');
}

Response DevelopmentChatPairingService::answer(const RecordedRequest& request) {
    // The path is checked here because no route pattern has matched it yet. Further on, route()
    // slices off the record prefix, which needs a path at least that long.
    if (!routeMatches(kRecordPrefix + '*', request.path) && request.path != kInboxPath) {
        reportProblem(QStringLiteral("fake pairing relay: no route for %1 %2")
                          .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.path)));
        return Response::json(404, R"({"error":"not found"})");
    }
    return dispatch(request);
}

Response DevelopmentChatPairingService::dispatch(const RecordedRequest& request) {
    std::optional<QString> caller;
    // A missing refusal must mean that caller was filled in, since it is dereferenced below
    // without another check.
    if (std::optional<Response> refused = m_switches.refusal(request, caller)) {
        return *refused;
    }
    return m_switches.carryOut(request, [&] { return route(request, *caller); });
}

Response DevelopmentChatPairingService::route(const RecordedRequest& request, const QString& caller) {
    if (request.path == kInboxPath) {
        return request.method == "GET" ? inbox(caller) : create(request, caller);
    }
    // Decoding comes before splitting, so an encoded slash separates parts as well. "D1/approval"
    // gives two parts, the id "D1" and the operation; a plain "D1" gives one, which only GET
    // accepts.
    const QString rest = QUrl::fromPercentEncoding(request.path.sliced(kRecordPrefix.size()));
    const QStringList parts = rest.split(QLatin1Char('/'));
    if (request.method == "GET" && parts.size() == 1) {
        return read(parts[0], caller);
    }
    if (request.method == "POST" && parts.size() == 2 && parts[1] == QLatin1StringView("approval")) {
        return approve(request, parts[0], caller);
    }
    if (request.method == "POST" && parts.size() == 2 && parts[1] == QLatin1StringView("reject")) {
        return reject(request, parts[0], caller);
    }
    return pairingNotFound();
}

// --- routes ---------------------------------------------------------------------------------------

Response DevelopmentChatPairingService::inbox(const QString& caller) const {
    QJsonArray requests;
    for (const Record& record : m_records) {
        // Planted records are listed whatever their status says. Others appear only while pending,
        // so approved, rejected and expired ones drop out of the inbox but can still be read by
        // id.
        if (record.accountID == caller &&
            (record.planted || statusOf(record) == QLatin1StringView("pending"))) {
            requests.append(recordJson(record));
        }
    }
    InboxIdentity identity;
    // An identity set by hand replaces the registry's as a whole: if it has no root key, the field
    // is left out even when the registry has one. With neither source, the defaults of
    // InboxIdentity are sent.
    if (const auto set = m_inboxIdentities.constFind(caller); set != m_inboxIdentities.cend()) {
        identity = *set;
    } else if (const DevelopmentChatService::Registry* registry = m_chat.registry(caller)) {
        identity.identityEpoch = registry->identityEpoch;
        identity.rootPublicKey = ChatE2EE::base64URLEncodedString(registry->rootPublicKey);
    }
    // Written by hand: an epoch is an unsigned 64-bit number, beyond what a JSON double holds exactly.
    QByteArray body = "{\"requests\":" + QJsonDocument(requests).toJson(QJsonDocument::Compact) +
                      ",\"identity_epoch\":" + QByteArray::number(quint64(identity.identityEpoch));
    if (identity.rootPublicKey) {
        // QJsonDocument takes only an array or object at the top, so the key is wrapped in an
        // array and the brackets are cut off again: ["abc"] becomes "abc", with quotes and
        // escaping intact.
        body += ",\"root_public_key\":" + QJsonDocument(QJsonArray{*identity.rootPublicKey})
                                              .toJson(QJsonDocument::Compact)
                                              .sliced(1)
                                              .chopped(1);
    }
    body += '}';
    return Response::json(200, body);
}

Response DevelopmentChatPairingService::create(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    // With no usable body the value is null, and with no such key it is undefined; neither is a
    // string, so one check covers both.
    const QJsonValue codeValue = body ? body->value(QLatin1StringView("request_code")) : QJsonValue();
    if (!codeValue.isString()) {
        return badRequest();
    }
    const QString code = codeValue.toString();
    const std::optional<ChatPairing::Request> decoded = admissionRequest(code);
    if (!decoded) {
        return DevelopmentChatService::error(400, QStringLiteral("invalid_request_code"),
                                             QStringLiteral("Некорректный код запроса привязки."));
    }
    // The code names its own user, so without this check a caller could file a request for a
    // different account under its own.
    if (decoded->userID != caller) {
        return DevelopmentChatService::error(403, QStringLiteral("forbidden"),
                                             QStringLiteral("Запрос создан для другого аккаунта."));
    }
    const DevelopmentChatService::Registry* registry = m_chat.registry(caller);
    if (!registry) {
        return DevelopmentChatService::error(409, QStringLiteral("identity_missing"),
                                             QStringLiteral("Защищённые чаты аккаунта не настроены."));
    }
    // A code made for another identity epoch is refused before anything is stored.
    if (registry->identityEpoch != decoded->identityEpoch) {
        return DevelopmentChatService::error(409, QStringLiteral("epoch_mismatch"),
                                             QStringLiteral("Эпоха E2EE не совпадает."));
    }
    // The device id doubles as the record id, which allows an account one record per device.
    const QString id = decoded->device.deviceID;
    if (const Record* existing = record(caller, id)) {
        // Posting the same code again returns the existing record, so a client that lost the first
        // answer can simply retry. The record comes back in its present state, perhaps already
        // approved or expired. A different code for the same device gets 409, even if the earlier
        // request was rejected.
        if (!existing->planted && existing->requestCode == code) {
            return ok(recordJson(*existing));
        }
        return DevelopmentChatService::error(409, QStringLiteral("request_exists"),
                                             QStringLiteral("Запрос этого устройства уже есть."));
    }
    // Checked after the repeat case, so a retry still succeeds when the account is at its limit.
    // The limit itself is allowed: the request that would exceed it is the first one refused.
    if (pendingCount(caller) >= kMaximumPending) {
        return DevelopmentChatService::error(409, QStringLiteral("too_many_requests"),
                                             QStringLiteral("Слишком много ожидающих запросов привязки."));
    }
    Record created;
    created.id = id;
    created.accountID = caller;
    created.requestCode = code;
    created.status = QStringLiteral("pending");
    // addSecs() takes whole seconds, so any fraction of a second in kLifetime would be dropped.
    created.expiresAt = now().addSecs(std::chrono::duration_cast<std::chrono::seconds>(kLifetime).count());
    m_records.append(created);
    ++m_creations;
    return ok(recordJson(created));
}

Response DevelopmentChatPairingService::read(const QString& id, const QString& caller) const {
    // Another account's record gives the same 404 as one that does not exist.
    const Record* found = record(caller, id);
    return found ? ok(recordJson(*found)) : pairingNotFound();
}

Response DevelopmentChatPairingService::approve(const RecordedRequest& request, const QString& id,
                                                const QString& caller) {
    // This points into m_records and is changed in place below. Nothing may be appended to the
    // list while it is in use, as that can move the elements.
    Record* found = mutableRecord(caller, id);
    if (!found) {
        return pairingNotFound();
    }
    const std::optional<QJsonObject> body = objectBody(request);
    const QJsonValue codeValue = body ? body->value(QLatin1StringView("approval_code")) : QJsonValue();
    if (!codeValue.isString()) {
        return badRequest();
    }
    const QString code = codeValue.toString();
    if (found->planted) {
        return notPending();
    }
    // Must come before the pending check, which would answer 409 to a repeated approval. The same
    // code returns the record without counting again; a different code falls through and is
    // refused.
    if (found->status == QLatin1StringView("approved") && found->approvalCode == code) {
        return ok(recordJson(*found));
    }
    // Goes through statusOf() rather than the stored field, which still reads "pending" after the
    // time has run out.
    if (statusOf(*found) != QLatin1StringView("pending")) {
        return notPending();
    }
    try {
        const ChatPairing::Approval approval = ChatPairing::decodeApproval(code);
        // A code that decodes but names another user or device gets the general bad request
        // answer; only one that fails to decode gets "invalid_approval_code".
        if (approval.userID != caller || approval.device.deviceID != found->id) {
            return badRequest();
        }
    } catch (const std::exception&) {
        return DevelopmentChatService::error(400, QStringLiteral("invalid_approval_code"),
                                             QStringLiteral("Некорректный код подтверждения."));
    }
    // The record is changed only after all checks have passed, so a refused approval leaves it
    // pending and open to another try.
    found->status = QStringLiteral("approved");
    found->approvalCode = code;
    ++m_approvals;
    return ok(recordJson(*found));
}

Response DevelopmentChatPairingService::reject(const RecordedRequest& request, const QString& id,
                                               const QString& caller) {
    Record* found = mutableRecord(caller, id);
    if (!found) {
        return pairingNotFound();
    }
    // The body has to be a JSON object, although none of its fields is read.
    if (!objectBody(request)) {
        return badRequest();
    }
    // Approval is final: an approved record cannot be turned into a rejected one.
    if (found->planted || found->status == QLatin1StringView("approved")) {
        return notPending();
    }
    // A repeated reject skips this block and returns the same record, so the count grows once per
    // record.
    if (found->status == QLatin1StringView("pending")) {
        found->status = QStringLiteral("rejected");
        ++m_rejections;
    }
    return ok(recordJson(*found));
}

// --- state and switches ---------------------------------------------------------------------------

void DevelopmentChatPairingService::plantRecord(const QString& accountID, const QJsonObject& fields) {
    Record planted;
    planted.accountID = accountID;
    planted.id = fields.value(QLatin1StringView("id")).toString();
    planted.planted = fields;
    const QJsonValue id = fields.value(QLatin1StringView("id"));
    // Without a string id there is nothing to match, so the record is always appended, with an
    // empty id. With one, it overwrites the account's whole record of that id, including any
    // request or approval code a real request had stored.
    if (id.isString()) {
        if (Record* existing = mutableRecord(accountID, id.toString())) {
            *existing = planted;
            return;
        }
    }
    m_records.append(planted);
}

void DevelopmentChatPairingService::setInboxIdentity(const QString& accountID, std::uint64_t identityEpoch,
                                                     std::optional<QString> rootPublicKey) {
    // Setting it again for the same account replaces the earlier values, and inbox() uses them
    // from the next request on.
    m_inboxIdentities.insert(accountID, InboxIdentity{identityEpoch, std::move(rootPublicKey)});
}

void DevelopmentChatPairingService::loseNextAnswer(const QByteArray& method, const QByteArray& path) {
    m_switches.loseNextAnswer(method, path);
}

void DevelopmentChatPairingService::failRequest(const QByteArray& method, const QByteArray& path, int nth,
                                                const Response& failure) {
    // The first matching request is number 1. Zero or a negative number is reported and sets up no
    // failure.
    if (nth < 1) {
        reportProblem(QStringLiteral("fake pairing relay: failRequest counts from 1"));
        return;
    }
    m_switches.failRequest(method, path, nth, failure);
}

const DevelopmentChatPairingService::Record* DevelopmentChatPairingService::record(const QString& accountID,
                                                                                   const QString& id) const {
    const auto it = std::find_if(m_records.cbegin(), m_records.cend(),
                                 [&](const Record& r) { return r.accountID == accountID && r.id == id; });
    // The pointer refers to an element of m_records and is valid only until the list is changed,
    // so use it within the current request.
    return it == m_records.cend() ? nullptr : &*it;
}

DevelopmentChatPairingService::Record* DevelopmentChatPairingService::mutableRecord(const QString& accountID,
                                                                                    const QString& id) {
    // Same search as record(), but the non-const begin() gives access to the stored element, so
    // that approve(), reject() and plantRecord() can alter it.
    const auto it = std::find_if(m_records.begin(), m_records.end(),
                                 [&](const Record& r) { return r.accountID == accountID && r.id == id; });
    return it == m_records.end() ? nullptr : &*it;
}

QString DevelopmentChatPairingService::statusOf(const Record& record) const {
    if (record.planted) {
        return record.planted->value(QLatin1StringView("status")).toString();
    }
    // Only pending records expire, and they do so at the very instant of expiresAt: one due at
    // 12:00:00 is pending at 11:59:59 and expired at 12:00:00. Approved and rejected are kept for
    // good.
    if (record.status == QLatin1StringView("pending") && now() >= record.expiresAt) {
        return QStringLiteral("expired");
    }
    return record.status;
}

int DevelopmentChatPairingService::pendingCount(const QString& accountID) const {
    return int(std::count_if(m_records.cbegin(), m_records.cend(), [&](const Record& r) {
        // Expired requests are not counted, so room under the limit returns as time passes,
        // without any cleanup. Planted records take up no room either.
        return r.accountID == accountID && !r.planted && statusOf(r) == QLatin1StringView("pending");
    }));
}

QDateTime DevelopmentChatPairingService::now() const {
    // A clock that has been set decides expiry in place of the system time. Both branches give
    // UTC, the same basis on which expiresAt is stored.
    return m_clock ? m_clock->wallNow().toUTC() : QDateTime::currentDateTimeUtc();
}

QJsonObject DevelopmentChatPairingService::recordJson(const Record& record) const {
    // Returned untouched, so missing or odd fields reach the client exactly as planted.
    if (record.planted) {
        return *record.planted;
    }
    QJsonObject json{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("request_code"), record.requestCode},
        {QStringLiteral("status"), statusOf(record)},
        {QStringLiteral("expires_at"), record.expiresAt.toUTC().toString(Qt::ISODateWithMs)},
    };
    if (record.approvalCode) {
        json.insert(QStringLiteral("approval_code"), *record.approvalCode);
    }
    return json;
}

} // namespace devservice
