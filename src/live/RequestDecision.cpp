/*
 * Maps a request to the decisions it offers, and a decision to its button title, its look and the
 * action to send. The functions keep no state; the status value returned by availableDecisions()
 * is what the other three take.
 */
#include "live/RequestDecision.h"

#include "core/Uuid.h"

std::vector<ApprovalStatus> availableDecisions(const LiveRequest& request) {
    if (request.status != ApprovalStatus::Pending) {
        return {};
    }
    if (request.direction == ApprovalDirection::Incoming) {
        return {ApprovalStatus::Approved, ApprovalStatus::Rejected};
    }
    return {ApprovalStatus::Cancelled};
}

QString decisionTitle(ApprovalStatus decision) {
    switch (decision) {
    case ApprovalStatus::Approved:
        return QStringLiteral("Подтвердить");
    case ApprovalStatus::Rejected:
        return QStringLiteral("Отклонить");
    case ApprovalStatus::Cancelled:
        return QStringLiteral("Отменить заявку");
    case ApprovalStatus::Pending:
        break;
    }
    // Pending is no decision, so it gets an empty title.
    return {};
}

bool isDestructive(ApprovalStatus decision) {
    return decision == ApprovalStatus::Rejected || decision == ApprovalStatus::Cancelled;
}

DecisionAction decisionAction(const QUuid& requestID, ApprovalStatus decision) {
    QJsonObject data{{QStringLiteral("id"), canonicalUuid(requestID)}};
    // Returns before "approve" is added, since the kind alone says what a cancellation does.
    if (decision == ApprovalStatus::Cancelled) {
        return {QStringLiteral("cancel_request"), data};
    }
    data.insert(QStringLiteral("approve"), decision == ApprovalStatus::Approved);
    return {QStringLiteral("decide_request"), data};
}
