/*
 * Answers two ways to sign in or confirm an action: a browser step that ends in a one-time code,
 * and a device key that signs a random challenge. authStart and actionsStart record an
 * Authorization and return its page address; authExchange and actionsExchange later pass the code
 * to redeem, then issue a token or run the action. On the device side an options call stores a
 * DeviceRequest through newDeviceRequest, and deviceFinish checks the signature over its
 * challenge. The action handlers take the acting account from m_caller, which must be set before
 * they run.
 */
#include "dev/service/DevelopmentAccountService.h"

#include "dev/service/AccountServiceReplies.h"
#include "dev/service/DeviceSignature.h"

#include "core/Base64Url.h"
#include "core/Uuid.h"
#include "live/LiveSession.h"

namespace devservice {

namespace {

constexpr int kChallengeSize = 32;
const QString kSignInAuthorizePath = QStringLiteral("/mobile/authorize/");

QJsonObject authorizationAnswer(const QString& id) {
    return {{QStringLiteral("authorization_url"), replies::originText() + kSignInAuthorizePath + id}};
}

} // namespace

// Turns a code and its verifier into the BrowserCode they stand for, or nullopt if a field is
// missing, the code leads to no authorization or the verifier is wrong. A body without both
// strings is refused before the code is taken, so such a call does not use it up.
std::optional<DevelopmentAccountService::BrowserCode>
DevelopmentAccountService::redeem(const QJsonObject& body) {
    if (!replies::hasStrings(body, {"code", "code_verifier"})) {
        return std::nullopt;
    }
    // Single use: a code is gone once presented, whether or not its verifier matches.
    const BrowserCode code = m_codes.take(body.value(QLatin1String("code")).toString());
    const Authorization* confirmed = authorization(code.authorizationID);
    // The code alone is not enough: the verifier must hash to the code_challenge stored when the
    // authorization was started. The null test has to come first, since the comparison reads
    // through confirmed.
    if (!confirmed || replies::s256(body.value(QLatin1String("code_verifier")).toString()) !=
                          confirmed->body.value(QLatin1String("code_challenge")).toString()) {
        return std::nullopt;
    }
    return code;
}

Response DevelopmentAccountService::authStart(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    if (!body || !replies::hasStrings(*body, {"code_challenge", "state", "mode"})) {
        return replies::badRequest();
    }
    const QString mode = body->value(QLatin1String("mode")).toString();
    if (mode != QLatin1String("login") && mode != QLatin1String("register")) {
        return replies::badRequest();
    }
    // The device key is optional, but once that field is present its label and info must come with
    // it, because authExchange reads them from the stored body when it creates the DeviceKey.
    if (body->contains(QLatin1String("device_public_key")) &&
        !replies::hasStrings(*body, {"device_public_key", "device_label", "device_info"})) {
        return replies::badRequest();
    }
    const QString id = nextID(QStringLiteral("authorization"));
    // The whole body is kept: redeem needs its code_challenge and authExchange its device fields.
    // The account is left blank here and comes later from the BrowserCode.
    m_authorizations.append(Authorization{id, *body, mode, QString()});
    return replies::ok(authorizationAnswer(id));
}

Response DevelopmentAccountService::authExchange(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    const std::optional<BrowserCode> code = body ? redeem(*body) : std::nullopt;
    if (!code) {
        return replies::failure(400, "Код подтверждения недействителен.");
    }
    // No null test is needed: redeem returned a code, so it has already found this same
    // authorization.
    const Authorization* started = authorization(code->authorizationID);
    // A code confirmed for an action must not yield a token, and the account it names must still
    // be found. The code is spent even when this refuses it.
    if (started->mode == QLatin1String("action") || !account(code->accountID)) {
        return replies::failure(400, "Код подтверждения недействителен.");
    }
    const QString token = issueToken(code->accountID);
    const QByteArray digest = replies::tokenDigest(token);
    QJsonObject out{{QStringLiteral("token"), token}};
    const QJsonValue publicKeyText = started->body.value(QLatin1String("device_public_key"));
    if (publicKeyText.isString() && bindDeviceKeys) {
        const std::optional<QByteArray> publicKey = base64UrlDecode(publicKeyText.toString());
        if (!publicKey || !device_signature::isPublicKey(*publicKey)) {
            // The token was issued before the key was checked, so its session has to be dropped
            // again, or it would outlive the failed sign-in.
            m_sessions.remove(digest);
            return replies::failure(400, "Некорректный ключ устройства.");
        }
        QString keyID;
        for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
            // Signing in again with the same key on the same account reuses the existing record's
            // ID. A revoked record does not match, so that key gets a new record with a new ID.
            if (key.accountID == code->accountID && key.publicKey == *publicKey && !key.revokedAt) {
                keyID = key.id;
            }
        }
        if (keyID.isEmpty()) {
            keyID = canonicalUuid(QUuid::createUuid());
            m_deviceKeys.append(DeviceKey{
                .id = keyID,
                .accountID = code->accountID,
                .publicKey = *publicKey,
                .label = started->body.value(QLatin1String("device_label")).toString(),
                .deviceInfo = started->body.value(QLatin1String("device_info")).toString(),
                .createdAt = timestamp(),
            });
        }
        m_sessions[digest].deviceKeyID = keyID;
        out.insert(QStringLiteral("device_key_id"), keyID);
    }
    return replies::ok(out);
}

Response DevelopmentAccountService::newDeviceRequest(DeviceRequest request) {
    request.id = nextID(QStringLiteral("request"));
    request.challenge = replies::randomBytes(kChallengeSize);
    // The reply is built before the request is moved into the list, because it reads the ID and
    // challenge from it.
    const QJsonObject out{{QStringLiteral("request"), request.id},
                          {QStringLiteral("challenge"), base64UrlEncode(request.challenge)}};
    m_deviceRequests.append(std::move(request));
    return replies::ok(out);
}

Response DevelopmentAccountService::deviceAuthOptions(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    if (!body || !replies::hasStrings(*body, {"public_key"})) {
        return replies::badRequest();
    }
    const std::optional<QByteArray> publicKey =
        base64UrlDecode(body->value(QLatin1String("public_key")).toString());
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        if (publicKey && key.publicKey == *publicKey && !key.revokedAt) {
            // actionKind stays unset, which is how deviceFinish tells a sign-in request from an
            // action. The key ID is stored so that the signature must come from this very key.
            DeviceRequest pending;
            pending.accountID = key.accountID;
            pending.keyID = key.id;
            return newDeviceRequest(std::move(pending));
        }
    }
    return replies::failure(404, "Ключ устройства не найден.");
}

Response DevelopmentAccountService::deviceActionsOptions(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    if (!body || !replies::hasStrings(*body, {"action"}) || !body->value(QLatin1String("data")).isObject()) {
        return replies::badRequest();
    }
    bool hasKey = false;
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        hasKey = hasKey || (key.accountID == *accountID && !key.revokedAt);
    }
    if (!hasKey) {
        return replies::failure(400, "Ключ устройства не привязан.");
    }
    DeviceRequest pending;
    pending.accountID = *accountID;
    pending.actionKind = body->value(QLatin1String("action")).toString();
    pending.actionData = body->value(QLatin1String("data")).toObject();
    return newDeviceRequest(std::move(pending));
}

Response DevelopmentAccountService::deviceAuthFinish(const RecordedRequest& request) {
    return deviceFinish(request, false);
}

Response DevelopmentAccountService::deviceActionsFinish(const RecordedRequest& request) {
    return deviceFinish(request, true);
}

Response DevelopmentAccountService::deviceFinish(const RecordedRequest& request, bool action) {
    const std::optional<QString> bearer = m_caller;
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    if (!body || !replies::hasStrings(*body, {"request", "signature"})) {
        return replies::badRequest();
    }
    const QString requestID = body->value(QLatin1String("request")).toString();
    const std::optional<QByteArray> signature =
        base64UrlDecode(body->value(QLatin1String("signature")).toString());
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_deviceRequests.size(); ++i) {
        // The kind must match the endpoint, so a sign-in challenge cannot be finished as an action
        // or the reverse. An action must also belong to the caller; a sign-in has no such test,
        // and bearer is then not read, so it may be empty.
        if (m_deviceRequests[i].id == requestID && m_deviceRequests[i].actionKind.has_value() == action &&
            (!action || m_deviceRequests[i].accountID == *bearer)) {
            index = i;
        }
    }
    if (index < 0 || !signature) {
        return replies::failure(400, "Запрос подписи не найден.");
    }
    // A request that already succeeded is answered from its stored reply when the same signature
    // comes again, so a client's retry does not run the action twice or issue a second token. A
    // different signature gets 409.
    if (m_deviceRequests[index].signature) {
        if (*m_deviceRequests[index].signature == *signature) {
            return *m_deviceRequests[index].answer;
        }
        return replies::failure(409, "Запрос подписи уже использован.");
    }

    const DeviceRequest pending = m_deviceRequests[index];
    DeviceKey* signer = nullptr;
    for (DeviceKey& key : m_deviceKeys) {
        // An action may be signed by whichever unrevoked key the account holds, while a sign-in
        // accepts just the key that asked for the challenge.
        const bool candidate = !key.revokedAt && key.accountID == pending.accountID &&
                               (pending.actionKind.has_value() || key.id == pending.keyID);
        if (candidate && device_signature::verify(key.publicKey, pending.challenge, *signature)) {
            signer = &key;
        }
    }
    // Nothing is stored on the request here, so after a bad signature the same challenge can still
    // be answered correctly.
    if (!signer) {
        ++m_rejectedSignatures;
        return replies::failure(400, "Подпись не прошла проверку.");
    }
    ++m_verifiedSignatures;
    signer->lastUsedAt = timestamp();
    const QString signerID = signer->id;

    Response response;
    if (action) {
        response = perform(PerformedAction{pending.accountID, *pending.actionKind, pending.actionData, true});
    } else {
        const QString token = issueToken(pending.accountID);
        m_sessions[replies::tokenDigest(token)].deviceKeyID = signerID;
        response =
            replies::ok({{QStringLiteral("token"), token}, {QStringLiteral("device_key_id"), signerID}});
    }
    // The reply is kept whatever perform returned, so a failed action is also replayed rather than
    // tried again.
    m_deviceRequests[index].signature = *signature;
    m_deviceRequests[index].answer = response;
    return response;
}

Response DevelopmentAccountService::actionsStart(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    if (!body || !replies::hasStrings(*body, {"action", "code_challenge", "state"}) ||
        !body->value(QLatin1String("data")).isObject()) {
        return replies::badRequest();
    }
    const QString id = nextID(QStringLiteral("authorization"));
    // The mode is fixed here, not read from the body, and the caller's account is recorded so that
    // actionsExchange can compare it.
    m_authorizations.append(Authorization{id, *body, QStringLiteral("action"), *accountID});
    return replies::ok(authorizationAnswer(id));
}

Response DevelopmentAccountService::actionsExchange(const RecordedRequest& request) {
    const std::optional<QString> accountID = m_caller;
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    const std::optional<BrowserCode> code = body ? redeem(*body) : std::nullopt;
    const Authorization* started = code ? authorization(code->authorizationID) : nullptr;
    // The caller must be both the account that started the action and the one that confirmed it in
    // the browser. redeem has run by now, so a mismatch still costs the code.
    if (!started || started->mode != QLatin1String("action") || started->accountID != *accountID ||
        code->accountID != *accountID) {
        return replies::failure(400, "Код подтверждения недействителен.");
    }
    return perform(PerformedAction{*accountID, started->body.value(QLatin1String("action")).toString(),
                                   started->body.value(QLatin1String("data")).toObject(), false});
}

} // namespace devservice
