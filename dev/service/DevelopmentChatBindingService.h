#pragma once

#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace devservice {

class DevelopmentAccountService;

// The chat side of the service on the routes of a DevelopmentService: chat bindings held per bearer token,
// the account's chat-lock policy, the remote lock, and chat and call routes that hold requests to the
// token's binding.
//
// - POST "/mobile/chat/bind" stores {"binding"} for the token (the header must carry the same value);
//   `bindAnswer` makes it answer 404, 405 or a refusal instead.
// - POST "/mobile/chat/refresh" answers 200 while the header equals the token's binding, else 403.
// - GET "/mobile/chat/lock" answers {"lock_enabled"} of the token's account (on until changed); POST
//   locks the chats: the account's bindings are dropped (and, once attached, its unlock is used up).
// - The signed action "set_chat_lock" {"enabled"} changes the policy; while the lock is on it is
//   refused unless the account holds a chat binding (its chats were unlocked and bound).
// - Routes added with onChat()/onCalls() answer 403 "chat_binding_mismatch" while the token holds a
//   binding that the request does not carry, else their scripted answer.
// A request without a known bearer token gets 401.
class DevelopmentChatBindingService final {
public:
    enum class BindAnswer { Accept, NotFound, MethodNotAllowed, Refuse };

    explicit DevelopmentChatBindingService(DevelopmentService& fake);
    DevelopmentChatBindingService(const DevelopmentChatBindingService&) = delete;
    DevelopmentChatBindingService& operator=(const DevelopmentChatBindingService&) = delete;

    // Takes accounts and tokens from `accounts` and serves its signed actions "unlock_chats" (needed
    // before a bind is accepted) and "set_chat_lock". Without it every token is its own account and
    // binds need no unlock.
    void attach(DevelopmentAccountService& accounts);

    // --- switches
    BindAnswer bindAnswer = BindAnswer::Accept;
    // The answer of a refused bind.
    Response bindRefusal =
        Response::json(403, R"({"error":{"code":"chat_locked","message":"Чаты закрыты на сервере."}})");
    void setLockEnabled(const QString& accountID, bool enabled) { m_lockEnabled[accountID] = enabled; }

    // Persistent answers of a chat or call route that first checks the binding header.
    void onChat(const QByteArray& method, const QByteArray& path, const Response& response);
    void onCalls(const QByteArray& method, const QByteArray& path, const Response& response);

    // --- what happened
    [[nodiscard]] std::optional<QByteArray> binding(const QString& token) const;
    [[nodiscard]] bool lockEnabled(const QString& accountID) const {
        return m_lockEnabled.value(accountID, true);
    }
    [[nodiscard]] bool isUnlocked(const QString& accountID) const { return m_unlocked.contains(accountID); }
    [[nodiscard]] int binds() const { return m_binds; }
    [[nodiscard]] int refreshes() const { return m_refreshes; }
    [[nodiscard]] int remoteLocks() const { return m_remoteLocks; }
    // Changes of the policy that "set_chat_lock" refused because the chats were not bound.
    [[nodiscard]] int refusedLockChanges() const { return m_refusedLockChanges; }
    // Requests that onChat()/onCalls() routes refused for a missing or wrong binding.
    [[nodiscard]] int bindingMismatches() const { return m_mismatches; }

private:
    [[nodiscard]] QString bearerToken(const RecordedRequest& request) const;
    [[nodiscard]] std::optional<QString> accountOf(const QString& token) const;
    Response bind(const RecordedRequest& request);
    Response refresh(const RecordedRequest& request);
    Response lockStatus(const RecordedRequest& request);
    Response lock(const RecordedRequest& request);
    Response guarded(const RecordedRequest& request, const Response& response);
    Response changeLock(const QString& accountID, const QJsonObject& data);
    [[nodiscard]] bool holdsBinding(const QString& accountID) const;

    DevelopmentService& m_fake;
    DevelopmentAccountService* m_accounts = nullptr;
    struct Bound {
        QString account;
        QByteArray binding;
    };
    QHash<QByteArray, Bound> m_bindings; // token digest → binding
    QHash<QString, bool> m_lockEnabled;  // account → policy
    QSet<QString> m_unlocked;            // accounts whose last unlock is not used up by a lock
    int m_binds = 0;
    int m_refreshes = 0;
    int m_remoteLocks = 0;
    int m_mismatches = 0;
    int m_refusedLockChanges = 0;
};

// Writes the body of a call event stream as the service does: events, comments and raw lines, each
// line ended with the chosen line end.
class EventStreamScript {
public:
    explicit EventStreamScript(QByteArray lineEnd = "\n")
        : m_lineEnd(std::move(lineEnd)) {}

    // "id", "event", then one "data" line per line of `data`, then the empty line.
    EventStreamScript& event(const QByteArray& id, const QByteArray& name, const QByteArray& data);
    EventStreamScript& comment(const QByteArray& text);
    EventStreamScript& line(const QByteArray& raw);
    [[nodiscard]] const QByteArray& bytes() const { return m_bytes; }

    // The head of an event stream answer.
    static Response head(const QByteArray& contentType = "text/event-stream", int status = 200);
    // The expired-cursor answer.
    static Response cursorExpired(quint64 latestCursor);

private:
    QByteArray m_lineEnd;
    QByteArray m_bytes;
};

} // namespace devservice
