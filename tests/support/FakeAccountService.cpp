/*
 * Plays the account server for tests: it registers HTTP handlers on the fake service and answers
 * them from accounts, sessions, device keys and pending requests held in memory. Browser sign-in
 * and browser actions run start, confirmInBrowser(), exchange; the device-key variants run
 * options, then finish with a signature over the challenge handed out. Both action paths end in
 * perform(), which records the action and applies it. A request passes through the wrapper made in
 * the constructor, which resolves its token into m_caller before the handler runs. Ids and
 * timestamps draw on one shared counter, so their values depend on the order of calls.
 */
#include "support/FakeAccountService.h"

#include "core/Base64Url.h"
#include "core/Uuid.h"
#include "live/LiveSession.h"
#include "support/SoftwareDeviceKey.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace testing_support {

namespace {

// Bytes of randomness behind each code, token and ticket, and the length of a device challenge.
constexpr int kRandomSize = 32;
const QString kCallback = QStringLiteral("velarinwire.ios://callback");
const QString kAuthorizePath = QStringLiteral("/mobile/authorize/");

Response answer(int status, const QJsonObject& body) {
    return Response::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Response ok(const QJsonObject& body = {}) {
    return answer(200, body);
}

// The message goes through fromUtf8() because the texts are Cyrillic, which a Latin-1 conversion
// would garble.
Response failure(int status, const char* message) {
    return answer(status, QJsonObject{{QStringLiteral("error"), QString::fromUtf8(message)}});
}

Response badRequest() {
    return failure(400, "Некорректный запрос.");
}

// Empty or malformed input and valid JSON that isn't an object, such as an array, all come back as
// nullopt, so handlers need a single check before they read fields.
std::optional<QJsonObject> jsonBody(const RecordedRequest& request) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// The keys are present and hold text.
bool hasStrings(const QJsonObject& body, std::initializer_list<const char*> keys) {
    // Only the type is tested: an empty string passes, while a number, null or missing key fails.
    for (const char* key : keys) {
        if (!body.value(QLatin1StringView(key)).isString()) {
            return false;
        }
    }
    return true;
}

QByteArray randomBytes(int size) {
    QByteArray out(size, Qt::Uninitialized);
    // The buffer starts uninitialized, so anything but the success value 1 has to throw rather
    // than let its contents out as a code or challenge.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), size) != 1) {
        throw std::runtime_error("fake account service: no random bytes");
    }
    return out;
}

QString randomText() {
    return base64UrlEncode(randomBytes(kRandomSize));
}

// Computed here rather than by the client's own code, so a fault there cannot hide itself.
QString s256(const QString& verifier) {
    const QByteArray utf8 = verifier.toUtf8();
    // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills 32 bytes and sets
    // length to that, and only those bytes are encoded.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(utf8.constData(), size_t(utf8.size()), digest, &length, EVP_sha256(), nullptr);
    return base64UrlEncode(QByteArrayView(digest, length));
}

// An absent value leaves the key out altogether instead of sending a JSON null.
void insertPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value) {
    if (value) {
        object.insert(key, *value);
    }
}

QString originText() {
    return LiveSession::origin().toString(QUrl::FullyEncoded);
}

// The id is the last path segment, which confirmInBrowser() cuts off again: "authorization-1"
// becomes the origin followed by /mobile/authorize/authorization-1.
QJsonObject authorizationAnswer(const QString& id) {
    return {{QStringLiteral("authorization_url"), originText() + kAuthorizePath + id}};
}

} // namespace

FakeAccountService::FakeAccountService(FakeService& fake)
    : m_fake(fake) {
    using Member = Response (FakeAccountService::*)(const RecordedRequest&);
    // The bearer flag is what lets a handler dereference m_caller without a check. A new handler
    // that does so must be listed with true; the ones listed with false can run with m_caller
    // empty.
    static const struct {
        const char* method;
        const char* path;
        Member member;
        bool bearer; // answered only for a live token; the handler reads its account from m_caller
    } routes[] = {
        {"GET", "/mobile/data", &FakeAccountService::data, true},
        {"POST", "/mobile/auth/start", &FakeAccountService::authStart, false},
        {"POST", "/mobile/auth/exchange", &FakeAccountService::authExchange, false},
        {"POST", "/mobile/device/auth/options", &FakeAccountService::deviceAuthOptions, false},
        {"POST", "/mobile/device/auth/finish", &FakeAccountService::deviceAuthFinish, false},
        {"POST", "/mobile/actions/start", &FakeAccountService::actionsStart, true},
        {"POST", "/mobile/actions/exchange", &FakeAccountService::actionsExchange, true},
        {"POST", "/mobile/device/actions/options", &FakeAccountService::deviceActionsOptions, true},
        {"POST", "/mobile/device/actions/finish", &FakeAccountService::deviceActionsFinish, true},
        {"GET", "/mobile/credentials", &FakeAccountService::credentials, true},
        {"GET", "/mobile/device/keys", &FakeAccountService::deviceKeysList, true},
        {"GET", "/mobile/admin/lineage", &FakeAccountService::lineage, true},
        {"POST", "/mobile/credentials/browser-handoff", &FakeAccountService::handoff, true},
        {"POST", "/mobile/logout", &FakeAccountService::logout, false},
    };
    for (const auto& [method, path, member, bearer] : routes) {
        route(method, path, [this, member, bearer](const RecordedRequest& request) {
            // Set anew for each request, on open routes too, so no handler sees the account of an
            // earlier one. An unknown or revoked token leaves it empty.
            m_caller = accountOfToken(bearerToken(request));
            if (bearer && !m_caller) {
                return failure(401, "Требуется вход.");
            }
            return (this->*member)(request);
        });
    }
}

FakeAccountService::~FakeAccountService() {
    // The registered handlers capture this object, so they must be taken off the service before it
    // goes away.
    for (const auto& [method, path] : std::as_const(m_routes)) {
        m_fake.off(method, path);
    }
}

// Remembers the route for the destructor and wraps the handler so that loseNextAnswer() works for
// it.
void FakeAccountService::route(const QByteArray& method, const QByteArray& path, Route handler) {
    m_routes.append({method, path});
    m_fake.on(method, path, [this, path, handler = std::move(handler)](const RecordedRequest& request) {
        // The handler runs before the loss is decided, so its changes stay in place and only the
        // answer is dropped. The client is then left not knowing whether its request took effect.
        // remove() also disarms the path, so the next request is answered normally.
        Response response = handler(request);
        if (m_losing.remove(path)) {
            return Response::drop();
        }
        return response;
    });
}

// --- accounts and tokens ----------------------------------------------------------------------

FakeAccountService::Account FakeAccountService::addAccount(const QString& nickname,
                                                           std::optional<QString> role) {
    // Numbers follow the count of accounts: the first gets "account-1" and "S1", the second
    // "account-2" and "S2". They stay unique as long as accounts are only added.
    const int number = int(m_accounts.size()) + 1;
    AccountState state;
    state.account = Account{
        .id = QStringLiteral("account-%1").arg(number),
        .nickname = nickname,
        .shortID = QStringLiteral("S%1").arg(number),
        .contactUUID = canonicalUuid(QUuid::createUuid()),
        .role = std::move(role),
    };
    m_accounts.push_back(std::move(state));
    return m_accounts.back().account;
}

// Gives null for an unknown id; the setup methods below take that as a reason to change nothing.
FakeAccountService::AccountState* FakeAccountService::state(const QString& accountID) {
    const auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                                 [&](const AccountState& state) { return state.account.id == accountID; });
    return it == m_accounts.end() ? nullptr : &*it;
}

const FakeAccountService::Account* FakeAccountService::account(const QString& id) const {
    const auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                                 [&](const AccountState& state) { return state.account.id == id; });
    return it == m_accounts.end() ? nullptr : &it->account;
}

// The result points into m_authorizations, so use it before anything is appended to that list.
FakeAccountService::Authorization* FakeAccountService::authorization(const QString& id) {
    const auto it = std::find_if(m_authorizations.begin(), m_authorizations.end(),
                                 [&](const Authorization& authorization) { return authorization.id == id; });
    return it == m_authorizations.end() ? nullptr : &*it;
}

void FakeAccountService::addContact(const QString& accountID, const QString& contactID,
                                    std::optional<QString> alias) {
    // The contact's own id isn't looked up here. If no account has it, person() later yields an
    // empty object in the contact list.
    if (AccountState* owner = state(accountID)) {
        owner->contacts.append(Contact{contactID, std::move(alias)});
    }
}

FakeAccountService::Credential FakeAccountService::addCredential(const QString& accountID,
                                                                 const QString& name) {
    // Braced initializers run left to right, so the id takes a counter value before the timestamp
    // does. On a fresh service that gives "credential-1" and a time two seconds after the start.
    // With an unknown account the credential is still returned but stored nowhere.
    Credential credential{nextID(QStringLiteral("credential")), name, std::nullopt, timestamp(),
                          std::nullopt};
    if (AccountState* owner = state(accountID)) {
        owner->credentials.append(credential);
    }
    return credential;
}

void FakeAccountService::setCanRevokeCredentials(const QString& accountID, bool canRevoke) {
    if (AccountState* owner = state(accountID)) {
        owner->canRevoke = canRevoke;
    }
}

void FakeAccountService::addLineageEdge(const QString& source, const QString& target, const QString& kind) {
    // Neither end is checked against the accounts, so lineage() can return edges whose nodes are
    // not in its list.
    m_edges.append(QJsonObject{{QStringLiteral("source"), source},
                               {QStringLiteral("target"), target},
                               {QStringLiteral("kind"), kind}});
}

// The account id isn't checked: pass one that addAccount() returned, since handlers such as data()
// look the account up and use it directly. The session starts without a device key; sign-ins that
// involve one fill it in afterwards.
QString FakeAccountService::issueToken(const QString& accountID) {
    const QString token = QStringLiteral("token-") + randomText();
    m_sessions.insert(token, Session{accountID, std::nullopt, false});
    return token;
}

// Logout marks a session rather than erasing it, so both the lookup and the flag count. An unknown
// token and a revoked one look the same to callers.
bool FakeAccountService::isTokenActive(const QString& token) const {
    const auto it = m_sessions.constFind(token);
    return it != m_sessions.constEnd() && !it->revoked;
}

std::optional<QString> FakeAccountService::accountOfToken(const QString& token) const {
    if (!isTokenActive(token)) {
        return std::nullopt;
    }
    return m_sessions.value(token).accountID;
}

QString FakeAccountService::bearerToken(const RecordedRequest& request) const {
    // A missing header or another scheme gives an empty string, which matches no issued token
    // because those start with "token-". The prefix test is case-sensitive, and 7 is the length of
    // "Bearer " with its space.
    const QByteArray header = request.header("Authorization").value_or(QByteArray());
    return header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)) : QString();
}

// Revoked keys are included; callers tell them apart by revokedAt.
QList<FakeAccountService::DeviceKey> FakeAccountService::deviceKeys(const QString& accountID) const {
    QList<DeviceKey> keys;
    for (const DeviceKey& key : m_deviceKeys) {
        if (key.accountID == accountID) {
            keys.append(key);
        }
    }
    return keys;
}

QString FakeAccountService::nextID(const QString& prefix) {
    // The counter is shared by all prefixes and by timestamp(), so numbers are unique across kinds
    // but have gaps within one.
    return prefix + QLatin1Char('-') + QString::number(++m_serial);
}

QString FakeAccountService::timestamp() {
    // Time doesn't come from the clock: each call moves the counter and returns the fixed start
    // plus that many seconds. Later calls therefore get later times, and a test that makes the
    // same calls in the same order gets the same values.
    static const QDateTime start(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    return start.addSecs(++m_serial).toString(Qt::ISODate);
}

// The alias comes from the caller because it belongs to whoever holds the contact, not to the
// account described.
QJsonObject FakeAccountService::person(const QString& accountID, std::optional<QString> alias) const {
    const Account* found = account(accountID);
    if (!found) {
        return {};
    }
    QJsonObject out{{QStringLiteral("id"), found->id},
                    {QStringLiteral("nickname"), found->nickname},
                    {QStringLiteral("short_id"), found->shortID},
                    {QStringLiteral("contact_uuid"), found->contactUUID}};
    insertPresent(out, QStringLiteral("alias"), alias);
    insertPresent(out, QStringLiteral("role"), found->role);
    return out;
}

// --- the browser step -------------------------------------------------------------------------

QUrl FakeAccountService::confirmInBrowser(const QUrl& authorizationURL, const QString& accountID) {
    const QString path = authorizationURL.path();
    // Takes the id from the path only if the prefix matches; otherwise there is no authorization
    // and the check below fails the test.
    const Authorization* found =
        path.startsWith(kAuthorizePath) ? authorization(path.mid(kAuthorizePath.size())) : nullptr;
    if (!found || authorizationURL.host() != LiveSession::origin().host()) {
        // ADD_FAILURE() marks the test failed but lets it run on, so the caller gets an empty URL.
        ADD_FAILURE() << "no such authorization page: " << authorizationURL.toString().toStdString();
        return {};
    }
    // A given account wins in every mode, which lets a test confirm as the wrong person. Without
    // one, an action is confirmed by the account that started it, a registration creates a new
    // account, and a login takes the first account. With no accounts at all the id stays empty and
    // authExchange() refuses the code.
    QString who = accountID;
    if (who.isEmpty() && found->mode == QLatin1String("action")) {
        who = found->accountID;
    } else if (who.isEmpty() && found->mode == QLatin1String("register")) {
        who = addAccount(QStringLiteral("Новый пользователь")).id;
    } else if (who.isEmpty() && !m_accounts.empty()) {
        who = m_accounts.front().account.id;
    }
    const QString code = randomText();
    // The code ties the authorization to the person who confirmed it; the exchange step needs
    // both.
    m_codes.insert(code, BrowserCode{found->id, who});
    QUrlQuery query;
    // The state from the start request is handed back unchanged, so the client can match the
    // callback to its own attempt.
    query.addQueryItem(QStringLiteral("state"), found->body.value(QLatin1String("state")).toString());
    query.addQueryItem(QStringLiteral("code"), code);
    QUrl callback(kCallback);
    callback.setQuery(query);
    return callback;
}

std::function<QUrl(const QUrl&)> FakeAccountService::confirmingAs(const QString& accountID) {
    // The returned function captures this object, so it must not be called after the service is
    // destroyed.
    return [this, accountID](const QUrl& url) { return confirmInBrowser(url, accountID); };
}

std::optional<FakeAccountService::BrowserCode> FakeAccountService::redeem(const QJsonObject& body) {
    if (!hasStrings(body, {"code", "code_verifier"})) {
        return std::nullopt;
    }
    // Single use: a code is gone once presented, whether or not its verifier matches.
    const BrowserCode code = m_codes.take(body.value(QLatin1String("code")).toString());
    // An unknown code makes take() return a default entry whose authorization id is empty. No
    // authorization has such an id, so that case ends in the same refusal as a wrong verifier.
    const Authorization* confirmed = authorization(code.authorizationID);
    if (!confirmed || s256(body.value(QLatin1String("code_verifier")).toString()) !=
                          confirmed->body.value(QLatin1String("code_challenge")).toString()) {
        return std::nullopt;
    }
    return code;
}

// --- routes -----------------------------------------------------------------------------------

Response FakeAccountService::data(const RecordedRequest&) {
    // The route demands a live token, so m_caller holds an account here.
    const std::optional<QString> accountID = m_caller;
    const AccountState* owner = state(*accountID);
    QJsonArray contacts;
    for (const Contact& contact : owner->contacts) {
        contacts.append(person(contact.id, contact.alias));
    }
    return ok({{QStringLiteral("account"), person(*accountID, std::nullopt)},
               {QStringLiteral("contacts"), contacts},
               {QStringLiteral("contact_requests"), QJsonArray()},
               {QStringLiteral("requests"), QJsonArray()}});
}

Response FakeAccountService::authStart(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body || !hasStrings(*body, {"code_challenge", "state", "mode"})) {
        return badRequest();
    }
    const QString mode = body->value(QLatin1String("mode")).toString();
    // "action" is refused because that mode belongs to actionsStart(), which also stores the
    // account; here the account isn't known yet and is left empty.
    if (mode != QLatin1String("login") && mode != QLatin1String("register")) {
        return badRequest();
    }
    // The device key is optional, but once its field is present all three device fields must be
    // text.
    if (body->contains(QLatin1String("device_public_key")) &&
        !hasStrings(*body, {"device_public_key", "device_label", "device_info"})) {
        return badRequest();
    }
    const QString id = nextID(QStringLiteral("authorization"));
    m_authorizations.append(Authorization{id, *body, mode, QString()});
    return ok(authorizationAnswer(id));
}

Response FakeAccountService::authExchange(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = jsonBody(request);
    const std::optional<BrowserCode> code = body ? redeem(*body) : std::nullopt;
    if (!code) {
        return failure(400, "Код подтверждения недействителен.");
    }
    const Authorization* started = authorization(code->authorizationID);
    // An action's code can't be turned into a sign-in, and neither can one confirmed by an account
    // that doesn't exist. By this point redeem() has used up the code, so a retry needs a new
    // confirmation.
    if (started->mode == QLatin1String("action") || !account(code->accountID)) {
        return failure(400, "Код подтверждения недействителен.");
    }
    const QString token = issueToken(code->accountID);
    QJsonObject out{{QStringLiteral("token"), token}};
    const QJsonValue publicKeyText = started->body.value(QLatin1String("device_public_key"));
    // With bindDeviceKeys off, a key sent at the start is ignored: the sign-in still succeeds and
    // the answer has no device_key_id.
    if (publicKeyText.isString() && bindDeviceKeys) {
        const std::optional<QByteArray> publicKey = base64UrlDecode(publicKeyText.toString());
        if (!publicKey || !software_p256::isPublicKey(*publicKey)) {
            // The token was issued before the key was examined, so it has to be withdrawn or a
            // refused sign-in would leave a live session behind.
            m_sessions.remove(token);
            return failure(400, "Некорректный ключ устройства.");
        }
        // Signing in again with a key already active for this account reuses its record and id. A
        // revoked record isn't matched, so the same public key then gets a new record with a new
        // id.
        QString keyID;
        for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
            if (key.accountID == code->accountID && key.publicKey == *publicKey && !key.revokedAt) {
                keyID = key.id;
            }
        }
        if (keyID.isEmpty()) {
            keyID = nextID(QStringLiteral("device-key"));
            m_deviceKeys.append(DeviceKey{
                .id = keyID,
                .accountID = code->accountID,
                .publicKey = *publicKey,
                .label = started->body.value(QLatin1String("device_label")).toString(),
                .deviceInfo = started->body.value(QLatin1String("device_info")).toString(),
                .createdAt = timestamp(),
            });
        }
        m_sessions[token].deviceKeyID = keyID;
        out.insert(QStringLiteral("device_key_id"), keyID);
    }
    return ok(out);
}

// Stores the raw challenge and sends its base64url form; the signature is checked against the raw
// bytes. The caller fills in the account and either the key or the action beforehand.
Response FakeAccountService::newDeviceRequest(DeviceRequest request) {
    request.id = nextID(QStringLiteral("request"));
    request.challenge = randomBytes(kRandomSize);
    const QJsonObject out{{QStringLiteral("request"), request.id},
                          {QStringLiteral("challenge"), base64UrlEncode(request.challenge)}};
    m_deviceRequests.append(std::move(request));
    return ok(out);
}

Response FakeAccountService::deviceAuthOptions(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body || !hasStrings(*body, {"public_key"})) {
        return badRequest();
    }
    const std::optional<QByteArray> publicKey =
        base64UrlDecode(body->value(QLatin1String("public_key")).toString());
    // The public key alone identifies the account here, as there is no token yet. If several
    // accounts have bound the same key, the earliest active record decides. Text that doesn't
    // decode matches nothing and ends in the 404.
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        if (publicKey && key.publicKey == *publicKey && !key.revokedAt) {
            DeviceRequest pending;
            pending.accountID = key.accountID;
            pending.keyID = key.id;
            return newDeviceRequest(std::move(pending));
        }
    }
    return failure(404, "Ключ устройства не найден.");
}

Response FakeAccountService::deviceActionsOptions(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body || !hasStrings(*body, {"action"}) || !body->value(QLatin1String("data")).isObject()) {
        return badRequest();
    }
    bool hasKey = false;
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        hasKey = hasKey || (key.accountID == *accountID && !key.revokedAt);
    }
    if (!hasKey) {
        return failure(400, "Ключ устройства не привязан.");
    }
    // No key id is set, because any active key of the account may sign an action. Setting
    // actionKind is what marks the request as an action rather than a sign-in.
    DeviceRequest pending;
    pending.accountID = *accountID;
    pending.actionKind = body->value(QLatin1String("action")).toString();
    pending.actionData = body->value(QLatin1String("data")).toObject();
    return newDeviceRequest(std::move(pending));
}

Response FakeAccountService::deviceAuthFinish(const RecordedRequest& request) {
    return deviceFinish(request, false);
}

Response FakeAccountService::deviceActionsFinish(const RecordedRequest& request) {
    return deviceFinish(request, true);
}

// Shared finish for sign-ins and actions. It finds the pending request, replays a stored answer if
// there is one, verifies the signature, then issues a token or performs the action and stores the
// answer.
Response FakeAccountService::deviceFinish(const RecordedRequest& request, bool action) {
    const std::optional<QString> bearer = m_caller;
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body || !hasStrings(*body, {"request", "signature"})) {
        return badRequest();
    }
    const QString requestID = body->value(QLatin1String("request")).toString();
    const std::optional<QByteArray> signature =
        base64UrlDecode(body->value(QLatin1String("signature")).toString());
    qsizetype index = -1;
    // A sign-in request can't be finished on the action route or the other way round, and an
    // action only by the account that asked for it. The bearer is dereferenced only for actions,
    // where the route guarantees one.
    for (qsizetype i = 0; i < m_deviceRequests.size(); ++i) {
        if (m_deviceRequests[i].id == requestID && m_deviceRequests[i].actionKind.has_value() == action &&
            (!action || m_deviceRequests[i].accountID == *bearer)) {
            index = i;
        }
    }
    if (index < 0 || !signature) {
        return failure(400, "Запрос подписи не найден.");
    }
    // Repeating the same signature returns the first answer and does nothing twice, which is how a
    // client can recover from a lost answer. Any different signature gets 409, even one that would
    // verify.
    if (m_deviceRequests[index].signature) {
        if (*m_deviceRequests[index].signature == *signature) {
            return *m_deviceRequests[index].answer;
        }
        return failure(409, "Запрос подписи уже использован.");
    }

    const DeviceRequest pending = m_deviceRequests[index];
    DeviceKey* signer = nullptr;
    for (DeviceKey& key : m_deviceKeys) {
        // A sign-in accepts only the key named in its request, while an action accepts any active
        // key of the account. Keys revoked since the options call no longer count.
        const bool candidate = !key.revokedAt && key.accountID == pending.accountID &&
                               (pending.actionKind.has_value() || key.id == pending.keyID);
        if (candidate && software_p256::verify(key.publicKey, pending.challenge, *signature)) {
            signer = &key;
        }
    }
    if (!signer) {
        // Nothing is stored on the request, so the same challenge can still be finished with a
        // correct signature.
        ++m_rejectedSignatures;
        return failure(400, "Подпись не прошла проверку.");
    }
    ++m_verifiedSignatures;
    signer->lastUsedAt = timestamp();
    const QString signerID = signer->id;

    Response response;
    if (action) {
        response = perform(PerformedAction{pending.accountID, *pending.actionKind, pending.actionData, true});
    } else {
        const QString token = issueToken(pending.accountID);
        m_sessions[token].deviceKeyID = signerID;
        response = ok({{QStringLiteral("token"), token}, {QStringLiteral("device_key_id"), signerID}});
    }
    // The answer is kept whatever its status, so an error returned by a test's action handler is
    // replayed too. This happens before route() may drop the answer, so it is there for the retry.
    m_deviceRequests[index].signature = *signature;
    m_deviceRequests[index].answer = response;
    return response;
}

Response FakeAccountService::actionsStart(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body || !hasStrings(*body, {"action", "code_challenge", "state"}) ||
        !body->value(QLatin1String("data")).isObject()) {
        return badRequest();
    }
    const QString id = nextID(QStringLiteral("authorization"));
    // The caller's account and the whole body are kept, because the exchange sends only the code
    // and its verifier.
    m_authorizations.append(Authorization{id, *body, QStringLiteral("action"), *accountID});
    return ok(authorizationAnswer(id));
}

Response FakeAccountService::actionsExchange(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = jsonBody(request);
    const std::optional<BrowserCode> code = body ? redeem(*body) : std::nullopt;
    const Authorization* started = code ? authorization(code->authorizationID) : nullptr;
    // The account that started the action, the one that confirmed it and the one exchanging the
    // code must all be the same. The code is read only once an authorization was found, which
    // implies there is one.
    if (!started || started->mode != QLatin1String("action") || started->accountID != *accountID ||
        code->accountID != *accountID) {
        return failure(400, "Код подтверждения недействителен.");
    }
    return perform(PerformedAction{*accountID, started->body.value(QLatin1String("action")).toString(),
                                   started->body.value(QLatin1String("data")).toObject(), false});
}

Response FakeAccountService::perform(const PerformedAction& action) {
    // Recorded before anything else, so tests also see actions that a handler refuses or that have
    // no effect here.
    m_performed.append(action);
    // A handler set for this kind replaces the built-in effect entirely. Kinds without one yield
    // an empty function, which tests false.
    if (const auto handler = m_actionHandlers.value(action.kind)) {
        return handler(action);
    }
    AccountState* owner = state(action.accountID);
    // A missing field reads as empty text. Ids that match nothing change nothing, and the answer
    // is still 200, as it is for kinds not named below.
    const auto text = [&](const char* key) { return action.data.value(QLatin1StringView(key)).toString(); };
    if (action.kind == QLatin1String("create_invite")) {
        return ok({{QStringLiteral("invite_url"), originText() + QStringLiteral("/invite/") + randomText()}});
    }
    if (action.kind == QLatin1String("set_contact_alias") && owner) {
        for (Contact& contact : owner->contacts) {
            if (contact.id == text("contact_id")) {
                // An empty alias is stored as present but empty, so data() still sends the key.
                contact.alias = text("alias");
            }
        }
    } else if (action.kind == QLatin1String("rename_credential") && owner) {
        for (Credential& credential : owner->credentials) {
            if (credential.id == text("credential_id")) {
                credential.name = text("label");
            }
        }
    } else if (action.kind == QLatin1String("revoke_credential") && owner) {
        owner->credentials.removeIf(
            [&](const Credential& credential) { return credential.id == text("credential_id"); });
    } else if (action.kind == QLatin1String("revoke_device_key")) {
        for (DeviceKey& key : m_deviceKeys) {
            if (key.accountID == action.accountID && key.id == text("device_key_id") && !key.revokedAt) {
                // The record stays so the key list can show it as revoked; an earlier revocation
                // time isn't overwritten.
                key.revokedAt = timestamp();
            }
        }
    }
    return ok();
}

void FakeAccountService::setActionHandler(const QString& kind, ActionHandler handler) {
    m_actionHandlers.insert(kind, std::move(handler));
}

void FakeAccountService::loseNextAnswer(const QByteArray& path) {
    // Matching is by path alone, whatever the method. Arming a path twice before a request still
    // loses one answer.
    m_losing.insert(path);
}

Response FakeAccountService::credentials(const RecordedRequest&) {
    const std::optional<QString> accountID = m_caller;
    const AccountState* owner = state(*accountID);
    QJsonArray list;
    for (const Credential& credential : owner->credentials) {
        QJsonObject item{{QStringLiteral("id"), credential.id},
                         {QStringLiteral("name"), credential.name},
                         {QStringLiteral("added_at"), credential.addedAt}};
        insertPresent(item, QStringLiteral("details"), credential.details);
        insertPresent(item, QStringLiteral("last_used"), credential.lastUsed);
        list.append(item);
    }
    return ok({{QStringLiteral("credentials"), list}, {QStringLiteral("can_revoke"), owner->canRevoke}});
}

Response FakeAccountService::deviceKeysList(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    // A session without a device key holds no id, which compares unequal to every key, so none is
    // marked current.
    const std::optional<QString> current = m_sessions.value(bearerToken(request)).deviceKeyID;
    QJsonArray list;
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        if (key.accountID != *accountID) {
            continue;
        }
        QJsonObject item{
            {QStringLiteral("id"), key.id},
            {QStringLiteral("label"), key.label},
            {QStringLiteral("device_info"), key.deviceInfo},
            {QStringLiteral("created_at"), key.createdAt},
            {QStringLiteral("status"), key.revokedAt ? QStringLiteral("revoked") : QStringLiteral("active")},
            {QStringLiteral("current"), current == key.id}};
        insertPresent(item, QStringLiteral("last_used_at"), key.lastUsedAt);
        insertPresent(item, QStringLiteral("revoked_at"), key.revokedAt);
        list.append(item);
    }
    return ok({{QStringLiteral("device_keys"), list}});
}

Response FakeAccountService::lineage(const RecordedRequest&) {
    const std::optional<QString> accountID = m_caller;
    // An account without a role compares unequal to "admin" and is refused like any other role.
    if (account(*accountID)->role != QStringLiteral("admin")) {
        return failure(403, "Раздел доступен только администраторам.");
    }
    QJsonArray nodes;
    for (const AccountState& state : m_accounts) {
        nodes.append(QJsonObject{{QStringLiteral("id"), state.account.id},
                                 {QStringLiteral("nickname"), state.account.nickname},
                                 {QStringLiteral("short_id"), state.account.shortID}});
    }
    return ok({{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), m_edges}});
}

Response FakeAccountService::handoff(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = jsonBody(request);
    // A missing body or target becomes empty text and falls into the unknown-section answer.
    const QString target = body ? body->value(QLatin1String("target")).toString() : QString();
    if (target != QLatin1String("keys") && target != QLatin1String("device-enrollment") &&
        target != QLatin1String("graph")) {
        return failure(400, "Неизвестный раздел.");
    }
    return ok({{QStringLiteral("url"), originText() + QStringLiteral("/mobile/handoff/") + target +
                                           QStringLiteral("?ticket=") + randomText()}});
}

// Open to callers without a live token, so logging out twice, or with an unknown token, also gets
// 200. The session is marked rather than removed.
Response FakeAccountService::logout(const RecordedRequest& request) {
    const auto it = m_sessions.find(bearerToken(request));
    if (it != m_sessions.end()) {
        it->revoked = true;
    }
    return ok();
}

} // namespace testing_support
