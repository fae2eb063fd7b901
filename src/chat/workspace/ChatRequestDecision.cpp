/*
 * Turns a decision on a request into its identity, its button title and the kind and payload of
 * its action, worked out from the request id and the status.
 */
#include "chat/workspace/ChatRequestDecision.h"

#include "core/Uuid.h"
#include "live/RequestDecision.h"

QString ChatRequestDecision::id() const {
    return canonicalUuid(requestID) + QLatin1Char(':') + QString(rawValue(status));
}

QString ChatRequestDecision::buttonTitle() const {
    // A pending status is the rejection sent as "continue".
    return status == ApprovalStatus::Pending ? QStringLiteral("Продолжить") : decisionTitle(status);
}

QString ChatRequestDecision::actionKind() const {
    return status == ApprovalStatus::Cancelled ? QStringLiteral("cancel_request")
                                               : QStringLiteral("decide_request");
}

QJsonObject ChatRequestDecision::actionData() const {
    QJsonObject data{{QStringLiteral("id"), canonicalUuid(requestID)}};
    // A cancellation sends the id alone. Otherwise "approve" is an equality test, so Pending goes
    // out as false, just like a rejection.
    if (status != ApprovalStatus::Cancelled) {
        data.insert(QStringLiteral("approve"), status == ApprovalStatus::Approved);
    }
    return data;
}
