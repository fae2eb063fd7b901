/*
 * Answers chat bind, refresh and lock requests on a DevelopmentService and builds the bodies of
 * event streams. Each route handler first turns the bearer token into an account and answers 401
 * if that fails. Bindings are stored per token digest, while unlocks and the lock policy are
 * stored per account. The unlock action lets a bind through, the stored binding is what later
 * requests are compared with, and a remote lock clears both for the account. The registered
 * handlers capture this object, so it must outlive their use.
 */
#include "dev/service/DevelopmentChatBindingService.h"

#include "dev/service/AccountServiceReplies.h"
#include "dev/service/DevelopmentAccountService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace devservice {

namespace {

// Nests code and message under "error", as in {"error":{"code":"chat_locked","message":"..."}}.
// The lock routes answer 401 with a plain string under "error" instead, so the two shapes are not
// interchangeable.
Response chatError(int status, const char* code, const char* message) {
    QJsonObject detail{{QStringLiteral("code"), QString::fromUtf8(code)},
                       {QStringLiteral("message"), QString::fromUtf8(message)}};
    return Response::json(
        status, QJsonDocument(QJsonObject{{QStringLiteral("error"), detail}}).toJson(QJsonDocument::Compact));
}

Response unauthorized() {
    return chatError(401, "unauthorized", "Требуется вход.");
}

} // namespace

DevelopmentChatBindingService::DevelopmentChatBindingService(DevelopmentService& fake)
    : m_fake(fake) {
    m_fake.on("POST", "/mobile/chat/bind", [this](const RecordedRequest& r) { return bind(r); });
    m_fake.on("POST", "/mobile/chat/refresh", [this](const RecordedRequest& r) { return refresh(r); });
    m_fake.on("GET", "/mobile/chat/lock", [this](const RecordedRequest& r) { return lockStatus(r); });
    m_fake.on("POST", "/mobile/chat/lock", [this](const RecordedRequest& r) { return lock(r); });
}

// Setting the pointer changes two things at once: accountOf() starts asking the account service
// about tokens, and bind() starts to require an unlock. The service is not owned and must stay
// alive while requests are served.
void DevelopmentChatBindingService::attach(DevelopmentAccountService& accounts) {
    m_accounts = &accounts;
    accounts.setActionHandler(QStringLiteral("unlock_chats"),
                              [this](const DevelopmentAccountService::PerformedAction& a) {
                                  // Repeated unlocks leave one entry. Binding does not consume it,
                                  // so several tokens can bind after one unlock until lock()
                                  // removes it.
                                  m_unlocked.insert(a.accountID);
                                  return Response::json(200, "{}");
                              });
    accounts.setActionHandler(QStringLiteral("set_chat_lock"),
                              [this](const DevelopmentAccountService::PerformedAction& a) {
                                  return changeLock(a.accountID, a.data);
                              });
}

void DevelopmentChatBindingService::onChat(const QByteArray& method, const QByteArray& path,
                                           const Response& response) {
    // The response is captured by value, so the caller's object may go away and each request gets
    // the same scripted answer.
    m_fake.on(method, path, [this, response](const RecordedRequest& r) { return guarded(r, response); });
}

void DevelopmentChatBindingService::onCalls(const QByteArray& method, const QByteArray& path,
                                            const Response& response) {
    onChat(method, path, response);
}

std::optional<QByteArray> DevelopmentChatBindingService::binding(const QString& token) const {
    const auto found = m_bindings.constFind(replies::tokenDigest(token));
    return found == m_bindings.constEnd() ? std::nullopt : std::optional(found->binding);
}

QString DevelopmentChatBindingService::bearerToken(const RecordedRequest& request) const {
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    // The prefix is 7 bytes long, so this check also keeps sliced(7) in range. "Bearer abc" gives
    // "abc"; a missing header or another scheme gives an empty token, which accountOf() refuses.
    if (!authorization.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(authorization.sliced(7));
}

std::optional<QString> DevelopmentChatBindingService::accountOf(const QString& token) const {
    // This must come before the unattached case, where an empty token would otherwise become an
    // account with an empty name.
    if (token.isEmpty()) {
        return std::nullopt;
    }
    if (!m_accounts) {
        return token;
    }
    if (!m_accounts->isTokenActive(token)) {
        return std::nullopt;
    }
    return m_accounts->accountOfToken(token);
}

Response DevelopmentChatBindingService::bind(const RecordedRequest& request) {
    const QString token = bearerToken(request);
    const std::optional<QString> account = accountOf(token);
    if (!account) {
        return unauthorized();
    }
    // The switch is read after the token check, so an unknown token gets 401 whatever is scripted.
    // Scripted answers store no binding and do not raise the bind count.
    switch (bindAnswer) {
    case BindAnswer::NotFound:
        return Response::json(404, R"({"error":"not found"})");
    case BindAnswer::MethodNotAllowed:
        return Response::json(405, {});
    case BindAnswer::Refuse:
        return bindRefusal;
    case BindAnswer::Accept:
        break;
    }
    // Only attach() installs the action that fills m_unlocked, so without accounts this check
    // would refuse each bind.
    if (m_accounts && !m_unlocked.contains(*account)) {
        return chatError(403, "chat_locked", "Чаты закрыты на сервере.");
    }
    // Malformed JSON, a missing field and a value that is not a string all end up as an empty
    // binding here, and are refused below.
    const QByteArray binding =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("binding")).toString().toUtf8();
    // An absent header never equals the body value. The separate empty check is for an empty
    // header sent with an empty binding, which would otherwise match.
    if (binding.isEmpty() || request.header("X-Velarin-Chat-Binding") != binding) {
        return chatError(400, "invalid_binding", "Некорректная привязка чатов.");
    }
    // A second bind replaces this token's binding only; other tokens of the account keep theirs.
    // The account is stored alongside so that lock() and holdsBinding() can search by it.
    m_bindings.insert(replies::tokenDigest(token), Bound{*account, binding});
    ++m_binds;
    return Response::json(200, "{}");
}

Response DevelopmentChatBindingService::refresh(const RecordedRequest& request) {
    const QString token = bearerToken(request);
    if (!accountOf(token)) {
        return unauthorized();
    }
    // Counted before the comparison, so refreshes refused with 403 are included, but those refused
    // with 401 are not.
    ++m_refreshes;
    const std::optional<QByteArray> held = binding(token);
    // Stricter than guarded(): a token with no binding at all is refused here too.
    if (!held || request.header("X-Velarin-Chat-Binding") != *held) {
        return chatError(403, "chat_binding_mismatch", "Привязка чатов устарела.");
    }
    return Response::json(200, "{}");
}

Response DevelopmentChatBindingService::lockStatus(const RecordedRequest& request) {
    const std::optional<QString> account = accountOf(bearerToken(request));
    if (!account) {
        return Response::json(401, R"({"error":"unauthorized"})");
    }
    const QJsonObject answer{{QStringLiteral("lock_enabled"), lockEnabled(*account)}};
    return Response::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

Response DevelopmentChatBindingService::lock(const RecordedRequest& request) {
    const std::optional<QString> account = accountOf(bearerToken(request));
    if (!account) {
        return Response::json(401, R"({"error":"unauthorized"})");
    }
    ++m_remoteLocks;
    m_unlocked.remove(*account);
    // erase() already returns the following entry, so the iterator is advanced by hand only when
    // nothing was removed. With two tokens bound for A and one for B, locking A leaves just B's.
    for (auto it = m_bindings.begin(); it != m_bindings.end();) {
        it = it->account == *account ? m_bindings.erase(it) : std::next(it);
    }
    return Response::json(200, "{}");
}

Response DevelopmentChatBindingService::changeLock(const QString& accountID, const QJsonObject& data) {
    const QJsonValue enabled = data.value(QStringLiteral("enabled"));
    // A missing field, 1 or "true" is refused before the policy is touched.
    if (!enabled.isBool()) {
        return replies::badRequest();
    }
    // A locked account's switch needs open chats: only a bound session may turn the lock off.
    if (lockEnabled(accountID) && !holdsBinding(accountID)) {
        ++m_refusedLockChanges;
        return replies::failure(403, "Сначала откройте чаты.");
    }
    // Turning the lock on from off needs no binding, since the check above applies only while it
    // is on. Existing bindings and unlocks stay as they are.
    m_lockEnabled[accountID] = enabled.toBool();
    return Response::json(200, "{}");
}

bool DevelopmentChatBindingService::holdsBinding(const QString& accountID) const {
    return std::any_of(m_bindings.cbegin(), m_bindings.cend(),
                       [&](const Bound& bound) { return bound.account == accountID; });
}

Response DevelopmentChatBindingService::guarded(const RecordedRequest& request, const Response& response) {
    const QString token = bearerToken(request);
    if (!accountOf(token)) {
        return unauthorized();
    }
    const std::optional<QByteArray> held = binding(token);
    // A token without a binding passes through to the scripted answer; once it has one, a missing
    // header counts as a mismatch.
    if (held && request.header("X-Velarin-Chat-Binding") != *held) {
        ++m_mismatches;
        return chatError(403, "chat_binding_mismatch", "Привязка чатов устарела.");
    }
    return response;
}

EventStreamScript& EventStreamScript::event(const QByteArray& id, const QByteArray& name,
                                            const QByteArray& data) {
    line("id: " + id);
    line("event: " + name);
    // "a\nb" becomes two data lines, and empty data still gives one empty data line. The blank
    // line written afterwards ends the event for the reader.
    for (const QByteArray& value : data.split('\n')) {
        line("data: " + value);
    }
    return line({});
}

EventStreamScript& EventStreamScript::comment(const QByteArray& text) {
    return line(':' + text);
}

EventStreamScript& EventStreamScript::line(const QByteArray& raw) {
    // The text is added unaltered, so a line break inside it is not replaced by m_lineEnd.
    m_bytes += raw + m_lineEnd;
    return *this;
}

Response EventStreamScript::head(const QByteArray& contentType, int status) {
    Response response;
    response.status = status;
    response.headers.append(HttpHeader{"Content-Type", contentType});
    response.headers.append(HttpHeader{"Cache-Control", "no-cache"});
    return response;
}

// The cursor is written as decimal digits, so the whole quint64 range up to 18446744073709551615
// appears exactly.
Response EventStreamScript::cursorExpired(quint64 latestCursor) {
    return Response::json(
        409, R"({"error":{"code":"cursor_expired","message":"Курсор устарел.","latest_cursor":)" +
                 QByteArray::number(latestCursor) + "}}");
}

} // namespace devservice
