/*
 * Wraps the handler of a stateful route. refusal() runs first and decides whether the request
 * stops before the handler; carryOut() then runs the handler and replaces its answer if it threw
 * or is to be lost. Since a loss is applied after the handler, its changes stand although the
 * client sees only a closed connection.
 */
#include "dev/service/DevelopmentRouteSwitches.h"

#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/ProblemReporter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <utility>

namespace devservice {

Response serviceError(int status, const QString& code, const QString& message) {
    const QJsonObject detail{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    return Response::json(
        status, QJsonDocument(QJsonObject{{QStringLiteral("error"), detail}}).toJson(QJsonDocument::Compact));
}

bool routeMatches(const QByteArray& pattern, const QByteArray& path) {
    return pattern.endsWith('*') ? path.startsWith(pattern.chopped(1)) : pattern == path;
}

DevelopmentRouteSwitches::DevelopmentRouteSwitches(const DevelopmentAccountService& accounts, QString label)
    : m_accounts(accounts)
    , m_label(std::move(label)) {}

// Matched exactly, without the "*" patterns that failRequest() accepts. Being a set, it holds one
// loss per route however often this is called.
void DevelopmentRouteSwitches::loseNextAnswer(const QByteArray& method, const QByteArray& path) {
    m_losing.insert({method, path});
}

void DevelopmentRouteSwitches::failRequest(const QByteArray& method, const QByteArray& path, int nth,
                                           const Response& failure) {
    m_failures.append(FailureScript{method, path, nth, failure});
}

std::optional<Response> DevelopmentRouteSwitches::refusal(const RecordedRequest& request,
                                                          std::optional<QString>& caller) {
    // The countdown comes last in the condition, so only matching requests count. Scripts after
    // the one that fires do not count that request: two scripts with nth 1 for one route fail the
    // next two requests in turn.
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        FailureScript& script = m_failures[i];
        if (script.method == request.method && routeMatches(script.path, request.path) &&
            --script.remaining == 0) {
            // Copied first, because script refers into the list that removeAt() changes.
            const Response failure = script.failure;
            m_failures.removeAt(i);
            return failure;
        }
    }
    // caller has to come in empty: without a bearer header it is left as it was, and the check
    // below only asks whether it holds a value.
    const QByteArray header = request.header("Authorization").value_or(QByteArray());
    if (header.startsWith("Bearer ")) {
        caller = m_accounts.accountOfToken(QString::fromUtf8(header.mid(7)));
    }
    if (!caller) {
        return serviceError(401, QStringLiteral("unauthorized"), QStringLiteral("Требуется вход."));
    }
    if (m_bindings) {
        const std::optional<QByteArray> binding = m_bindings->binding(QString::fromUtf8(header.mid(7)));
        // A missing header compares as an empty optional, unequal to any binding held, so it is
        // refused like a wrong one. A token without a binding passes.
        if (binding && request.header("X-Velarin-Chat-Binding") != binding) {
            return serviceError(403, QStringLiteral("chat_binding_mismatch"),
                                QStringLiteral("Чаты этого устройства не привязаны."));
        }
    }
    return std::nullopt;
}

Response DevelopmentRouteSwitches::carryOut(const RecordedRequest& request,
                                            const std::function<Response()>& handle) {
    Response response;
    try {
        response = handle();
    } catch (const std::exception& e) {
        // A throwing handler returns before takeLoss(), so the loss stays armed for a later
        // request.
        reportProblem(QStringLiteral("%1: %2 %3 threw: %4")
                          .arg(m_label, QString::fromUtf8(request.method), QString::fromUtf8(request.path),
                               QString::fromUtf8(e.what())));
        return serviceError(500, QStringLiteral("internal"), QStringLiteral("Внутренняя ошибка сервера."));
    }
    if (takeLoss(request)) {
        return Response::drop();
    }
    return response;
}

bool DevelopmentRouteSwitches::takeLoss(const RecordedRequest& request) {
    return m_losing.remove({request.method, request.path});
}

} // namespace devservice
