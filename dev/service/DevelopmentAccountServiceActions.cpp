/*
 * Carries out a confirmed account action and answers it with a Response. Control enters at
 * perform, which records the action, lets a registered handler take it over, and otherwise picks
 * the built-in method by the action's kind. The built-in methods take the caller's id and the raw
 * JSON data, check field shape, then existence, ownership and state, and write only after the last
 * check, so a refusal leaves the account state as it was. They share the lists of requests, friend
 * requests, device keys and sessions, and count on perform having confirmed that the caller's
 * account exists.
 */
#include "dev/service/DevelopmentAccountService.h"

#include "dev/service/AccountServiceReplies.h"

#include "core/Uuid.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace devservice {

namespace {

// Title, body and credential name limits are compared with QString::size(), that is in UTF-16 code
// units, and after trimming. The alias limit is counted in graphemes instead.
constexpr qsizetype kTitleLimit = 200;
constexpr qsizetype kBodyLimit = 10000;
constexpr int kAliasLimit = 40;
constexpr qsizetype kCredentialNameMin = 2;
constexpr qsizetype kCredentialNameMax = 64;
constexpr int kInviteHoursMin = 1;
constexpr int kInviteHoursMax = 168;

// Used both for an id that matches nothing and for a request between two other accounts, so the
// caller can't tell the two cases apart.
Response notFoundRequest() {
    return replies::failure(404, "Заявка не найдена.");
}

Response closedRequest() {
    return replies::failure(409, "Заявка уже закрыта.");
}

// The id as the service keys it: a UUID in either letter case, else none.
std::optional<QString> uuidField(const QJsonObject& data, const char* key) {
    // A missing key, a value that isn't a string and a malformed UUID all give none, and the
    // calling method picks the status: decideRequest answers 400, createRequest 404. The result is
    // in canonical form, so it can be compared with stored ids by plain string equality even if
    // the client sent capitals.
    const QJsonValue value = data.value(QLatin1StringView(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    const std::optional<QUuid> uuid = parseUuid(value.toString(), UuidCase::AnyCase);
    return uuid ? std::optional(canonicalUuid(*uuid)) : std::nullopt;
}

// Accepts only JSON true or false. A missing key, 1 or "true" gives none, which keeps a malformed
// decision from being read as false and so carried out as a rejection.
std::optional<bool> boolField(const QJsonObject& data, const char* key) {
    const QJsonValue value = data.value(QLatin1StringView(key));
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

// Counts the characters a user perceives: the finder starts at position 0 and each boundary
// reached closes one grapheme. For "ab" it stops at 1 and 2, then returns -1, giving 2; an empty
// text gives 0. An emoji stored as a surrogate pair counts once here, though size() reports 2.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

} // namespace

// A second handler for the same kind replaces the first. Storing an empty function brings back the
// built-in behaviour, because perform tests the handler before calling it.
void DevelopmentAccountService::setActionHandler(const QString& kind, ActionHandler handler) {
    m_actionHandlers.insert(kind, std::move(handler));
}

// Paths are held in a set, so arming the same path twice before it is requested still leaves one
// entry.
void DevelopmentAccountService::loseNextAnswer(const QByteArray& path) {
    m_losing.insert(path);
}

// The action is recorded before anything is decided, so performedActions() also lists refused
// actions and those answered by a handler.
Response DevelopmentAccountService::perform(const PerformedAction& action) {
    m_performed.append(action);
    // A kind without a handler yields an empty function, which tests false. A handler replaces the
    // whole built-in path, including the account check below.
    if (const auto handler = m_actionHandlers.value(action.kind)) {
        return handler(action);
    }
    using Member = Response (DevelopmentAccountService::*)(const QString&, const QJsonObject&);
    static const struct {
        const char* kind;
        Member member;
    } kinds[] = {
        {"create_request", &DevelopmentAccountService::createRequest},
        {"decide_request", &DevelopmentAccountService::decideRequest},
        {"cancel_request", &DevelopmentAccountService::cancelRequest},
        {"send_contact", &DevelopmentAccountService::sendContact},
        {"decide_contact", &DevelopmentAccountService::decideContact},
        {"set_contact_alias", &DevelopmentAccountService::setContactAlias},
        {"create_invite", &DevelopmentAccountService::createInviteAction},
        {"rename_credential", &DevelopmentAccountService::renameCredential},
        {"revoke_credential", &DevelopmentAccountService::revokeCredential},
        {"revoke_device_key", &DevelopmentAccountService::revokeDeviceKey},
    };
    // Must stay ahead of the dispatch: setContactAlias, renameCredential and revokeCredential
    // dereference the caller's state without a null check. This 401 also returns before the
    // acceptAnyActionData switch, so that switch doesn't soften it.
    if (!account(action.accountID)) {
        return replies::failure(401, "Требуется вход.");
    }
    // Stays the answer when no table entry matches. The kinds in the table are distinct, so at
    // most one member runs although the loop doesn't stop at a match.
    Response response = replies::failure(400, "Неизвестное действие.");
    for (const auto& [kind, member] : kinds) {
        if (action.kind == QLatin1StringView(kind)) {
            response = (this->*member)(action.accountID, action.data);
        }
    }
    // Only refusals are replaced; an action that succeeded keeps its own answer and effect. A
    // create_invite refused for its hours, say 0, still makes a real invitation here, valid for 24
    // hours.
    if (acceptAnyActionData && response.status >= 400) {
        if (action.kind == QLatin1String("create_invite")) {
            return replies::ok({{QStringLiteral("invite_url"),
                                 createInvite(action.accountID, 24).toString(QUrl::FullyEncoded)}});
        }
        return replies::ok();
    }
    return response;
}

// --- approval requests ------------------------------------------------------------------------

Response DevelopmentAccountService::createRequest(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"recipient_id", "title", "body"})) {
        return replies::badRequest();
    }
    const std::optional<QString> recipient = uuidField(data, "recipient_id");
    if (!recipient || !account(*recipient)) {
        return replies::failure(404, "Получатель не найден.");
    }
    // Comes before the friendship check so that writing to oneself gets its own message rather
    // than the 403 about friends.
    if (*recipient == caller) {
        return replies::failure(400, "Нельзя отправить заявку самому себе.");
    }
    if (!areFriends(caller, *recipient)) {
        return replies::failure(403, "Заявки можно отправлять только друзьям.");
    }
    // Trimming comes first, so a title of spaces counts as empty, and surrounding blanks neither
    // use up the limit nor get stored.
    const QString title = data.value(QLatin1String("title")).toString().trimmed();
    const QString body = data.value(QLatin1String("body")).toString().trimmed();
    if (title.isEmpty() || body.isEmpty()) {
        return replies::failure(400, "Заполните заголовок и текст заявки.");
    }
    if (title.size() > kTitleLimit || body.size() > kBodyLimit) {
        return replies::failure(400, "Заголовок или текст заявки слишком длинный.");
    }
    addRequest(caller, *recipient, title, body);
    return replies::done("Заявка отправлена.");
}

Response DevelopmentAccountService::decideRequest(const QString& caller, const QJsonObject& data) {
    const std::optional<QString> id = uuidField(data, "id");
    const std::optional<bool> approve = boolField(data, "approve");
    if (!id || !approve) {
        return replies::badRequest();
    }
    const auto it = std::find_if(m_requests.begin(), m_requests.end(),
                                 [&](const ApprovalRequest& request) { return request.id == *id; });
    // The three checks narrow in order: an outsider gets 404, the sender 403, and only the
    // recipient learns that a request is already closed (409).
    if (it == m_requests.end() || (it->from != caller && it->to != caller)) {
        return notFoundRequest();
    }
    if (it->to != caller) {
        return replies::failure(403, "Решение по заявке принимает её получатель.");
    }
    if (it->status != RequestStatus::Pending) {
        return closedRequest();
    }
    // The status leaves Pending here, so a repeated decision or a later cancellation gets 409 and
    // decidedAt keeps the time of the first outcome.
    it->status = *approve ? RequestStatus::Approved : RequestStatus::Rejected;
    it->decidedAt = now();
    return *approve ? replies::done("Заявка подтверждена.") : replies::done("Заявка отклонена.");
}

Response DevelopmentAccountService::cancelRequest(const QString& caller, const QJsonObject& data) {
    const std::optional<QString> id = uuidField(data, "id");
    if (!id) {
        return replies::badRequest();
    }
    const auto it = std::find_if(m_requests.begin(), m_requests.end(),
                                 [&](const ApprovalRequest& request) { return request.id == *id; });
    if (it == m_requests.end() || (it->from != caller && it->to != caller)) {
        return notFoundRequest();
    }
    // The mirror image of decideRequest: here the sender may act and the recipient gets 403.
    if (it->from != caller) {
        return replies::failure(403, "Отменить заявку может только её автор.");
    }
    if (it->status != RequestStatus::Pending) {
        return closedRequest();
    }
    it->status = RequestStatus::Cancelled;
    it->decidedAt = now();
    return replies::done("Заявка отменена.");
}

// --- friends ----------------------------------------------------------------------------------

Response DevelopmentAccountService::sendContact(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"contact_uuid"})) {
        return replies::badRequest();
    }
    const std::optional<QString> contactUUID = uuidField(data, "contact_uuid");
    if (!contactUUID) {
        return replies::failure(400, "Некорректный UUID.");
    }
    const AccountState* target = stateByContactUUID(*contactUUID);
    if (!target) {
        return replies::failure(404, "Пользователь с таким UUID не найден.");
    }
    const QString targetID = target->account.id;
    if (targetID == caller) {
        return replies::failure(400, "Нельзя добавить в друзья самого себя.");
    }
    if (areFriends(caller, targetID)) {
        return replies::failure(409, "Вы уже друзья.");
    }
    // Looks in one direction only, so it serves both for a repeat (caller to target) and for a
    // crossing request (target to caller). Answered requests don't match, so a declined one
    // doesn't block asking again.
    const auto pending = [&](const QString& from, const QString& to) {
        return std::find_if(m_friendRequests.begin(), m_friendRequests.end(),
                            [&](const FriendRequest& request) {
                                return request.from == from && request.to == to &&
                                       request.status == FriendRequestStatus::Pending;
                            });
    };
    if (pending(caller, targetID) != m_friendRequests.end()) {
        return replies::failure(409, "Запрос уже отправлен и ждёт ответа.");
    }
    // Both asked: the other's request counts as accepted.
    if (const auto crossing = pending(targetID, caller); crossing != m_friendRequests.end()) {
        crossing->status = FriendRequestStatus::Accepted;
        befriend(caller, targetID);
        return replies::done("Вы теперь друзья.");
    }
    addFriendRequest(caller, targetID);
    return replies::done("Запрос в друзья отправлен.");
}

Response DevelopmentAccountService::decideContact(const QString& caller, const QJsonObject& data) {
    const std::optional<bool> accept = boolField(data, "accept");
    if (!replies::hasStrings(data, {"id"}) || !accept) {
        return replies::badRequest();
    }
    // The id is compared exactly as sent, without the UUID normalisation used for approval
    // requests, so letter case matters.
    const QString id = data.value(QLatin1String("id")).toString();
    const auto it = std::find_if(m_friendRequests.begin(), m_friendRequests.end(),
                                 [&](const FriendRequest& request) { return request.id == id; });
    // The sender of a friend request gets the same 404 as a stranger, unlike approval requests,
    // where the other party gets 403.
    if (it == m_friendRequests.end() || it->to != caller) {
        return replies::failure(404, "Запрос дружбы не найден.");
    }
    if (it->status != FriendRequestStatus::Pending) {
        return replies::failure(409, "На этот запрос уже ответили.");
    }
    it->status = *accept ? FriendRequestStatus::Accepted : FriendRequestStatus::Declined;
    if (!*accept) {
        return replies::done("Запрос отклонён.");
    }
    befriend(caller, it->from);
    return replies::done("Теперь вы друзья.");
}

Response DevelopmentAccountService::setContactAlias(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"contact_id", "alias"})) {
        return replies::badRequest();
    }
    const std::optional<QString> contactID = uuidField(data, "contact_id");
    AccountState* owner = state(caller);
    // An unreadable contact_id is treated like an id that isn't among the contacts, so both end in
    // 404. The alias is written to the caller's own contact entry, and the friend's entry for the
    // caller stays untouched.
    const auto it = !contactID
                        ? owner->contacts.end()
                        : std::find_if(owner->contacts.begin(), owner->contacts.end(),
                                       [&](const Contact& contact) { return contact.id == *contactID; });
    if (it == owner->contacts.end()) {
        return replies::failure(404, "Такого человека нет среди ваших друзей.");
    }
    const QString alias = data.value(QLatin1String("alias")).toString().trimmed();
    if (graphemeCount(alias) > kAliasLimit) {
        return replies::failure(400, "Псевдоним длиннее 40 символов.");
    }
    // An empty alias removes it.
    it->alias = alias.isEmpty() ? std::nullopt : std::optional(alias);
    return alias.isEmpty() ? replies::done("Псевдоним удалён.") : replies::done("Псевдоним сохранён.");
}

Response DevelopmentAccountService::createInviteAction(const QString& caller, const QJsonObject& data) {
    const QJsonValue hours = data.value(QLatin1String("hours"));
    const double value = hours.toDouble(-1);
    // Accepts whole JSON numbers from 1 to 168 inclusive: 24 passes, while 1.5 fails the floor
    // test, 0 and 169 the range, and "24" the type test. That makes the int conversions below
    // exact.
    if (!hours.isDouble() || value != std::floor(value) || value < kInviteHoursMin ||
        value > kInviteHoursMax) {
        return replies::failure(400, "Срок действия ссылки — от 1 до 168 часов.");
    }
    const QUrl link = createInvite(caller, int(value));
    return replies::ok(
        {{QStringLiteral("invite_url"), link.toString(QUrl::FullyEncoded)},
         {QStringLiteral("message"), QStringLiteral("Ссылка действует %1 ч.").arg(int(value))}});
}

// --- credentials and device keys ---------------------------------------------------------------

Response DevelopmentAccountService::renameCredential(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"credential_id", "label"})) {
        return replies::badRequest();
    }
    AccountState* owner = state(caller);
    const QString id = data.value(QLatin1String("credential_id")).toString();
    // Searches the caller's own credentials only, so the id of another account's credential
    // answers 404.
    const auto it = std::find_if(owner->credentials.begin(), owner->credentials.end(),
                                 [&](const Credential& credential) { return credential.id == id; });
    if (it == owner->credentials.end()) {
        return replies::failure(404, "Способ входа не найден.");
    }
    const QString label = data.value(QLatin1String("label")).toString().trimmed();
    if (label.size() < kCredentialNameMin || label.size() > kCredentialNameMax) {
        return replies::failure(400, "Название должно быть от 2 до 64 символов.");
    }
    it->name = label;
    return replies::done("Название изменено.");
}

Response DevelopmentAccountService::revokeCredential(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"credential_id"})) {
        return replies::badRequest();
    }
    AccountState* owner = state(caller);
    const QString id = data.value(QLatin1String("credential_id")).toString();
    const auto it = std::find_if(owner->credentials.begin(), owner->credentials.end(),
                                 [&](const Credential& credential) { return credential.id == id; });
    if (it == owner->credentials.end()) {
        return replies::failure(404, "Способ входа не найден.");
    }
    // Checked after the lookup, so an unknown id answers 404 even when the account couldn't revoke
    // anything.
    if (!canRevoke(*owner)) {
        return replies::failure(403, "Последний способ входа отключить нельзя.");
    }
    // The entry is removed outright, so revoking the same id again answers 404. A device key, by
    // contrast, stays listed with its revocation time and answers 409.
    owner->credentials.erase(it);
    return replies::done("Способ входа отключён.");
}

Response DevelopmentAccountService::revokeDeviceKey(const QString& caller, const QJsonObject& data) {
    if (!replies::hasStrings(data, {"device_key_id"})) {
        return replies::badRequest();
    }
    const QString id = data.value(QLatin1String("device_key_id")).toString();
    const auto it = std::find_if(m_deviceKeys.begin(), m_deviceKeys.end(), [&](const DeviceKey& key) {
        return key.id == id && key.accountID == caller;
    });
    if (it == m_deviceKeys.end()) {
        return replies::failure(404, "Ключ устройства не найден.");
    }
    if (it->revokedAt) {
        return replies::failure(409, "Ключ устройства уже отключён.");
    }
    it->revokedAt = timestamp();
    // The sessions signed in on that machine end with its key; the screen never offers the key of
    // the session asking, which stays so that it can show the result.
    for (auto session = m_sessions.begin(); session != m_sessions.end(); ++session) {
        // A session without a device key holds no id and never matches. With key K revoked from
        // session A, another session B on K ends, while A and a session C without a key go on.
        // Sessions are flagged rather than erased, which keeps the iteration valid.
        if (session->deviceKeyID == id && session.key() != m_callerDigest) {
            session->revoked = true;
        }
    }
    return replies::done("Ключ устройства отключён.");
}

} // namespace devservice
