#pragma once

#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace devservice {

class DevelopmentAccountService;
class DevelopmentChatBindingService;

// {"error": {"code", "message"}} with `status`: the error body every stateful fake answers.
[[nodiscard]] Response serviceError(int status, const QString& code, const QString& message);

// Whether a route or switch `pattern` covers `path`; a pattern ending in "*" covers every path with
// that prefix.
[[nodiscard]] bool routeMatches(const QByteArray& pattern, const QByteArray& path);

// What the stateful fakes do around each route alike: the test's failure and lost-answer switches,
// the caller from the bearer token and the binding check.
class DevelopmentRouteSwitches final {
public:
    // `label` names the service in the problems reported.
    DevelopmentRouteSwitches(const DevelopmentAccountService& accounts, QString label);

    // Requests then also answer 403 "chat_binding_mismatch" while the token holds a binding that the
    // request does not carry.
    void requireBindings(const DevelopmentChatBindingService& bindings) { m_bindings = &bindings; }
    void loseNextAnswer(const QByteArray& method, const QByteArray& path);
    void failRequest(const QByteArray& method, const QByteArray& path, int nth, const Response& failure);

    // A scripted failure due now, or 401 without a live token, or 403 without the token's binding: a
    // response when the request stops here; otherwise `caller` is the account of the token.
    std::optional<Response> refusal(const RecordedRequest& request, std::optional<QString>& caller);
    // Runs `handle`; an exception is reported and answers 500, and an answer to be lost drops the
    // connection.
    Response carryOut(const RecordedRequest& request, const std::function<Response()>& handle);
    // Whether the answer to `request` is to be lost (the switch is spent).
    bool takeLoss(const RecordedRequest& request);

private:
    struct FailureScript {
        QByteArray method;
        QByteArray path;
        int remaining = 0;
        Response failure;
    };

    const DevelopmentAccountService& m_accounts;
    const DevelopmentChatBindingService* m_bindings = nullptr;
    QString m_label;
    QSet<QPair<QByteArray, QByteArray>> m_losing;
    QList<FailureScript> m_failures;
};

} // namespace devservice
