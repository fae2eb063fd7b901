#pragma once

#include "live/LiveModel.h"

#include <QJsonObject>
#include <QString>

#include <vector>

// The decisions a request offers and what each one sends. A decision is the status it leads to:
// Approved, Rejected or Cancelled.

// The addressee of a pending request approves or rejects it, its author cancels it; a decided
// request offers nothing, whatever its direction.
[[nodiscard]] std::vector<ApprovalStatus> availableDecisions(const LiveRequest& request);

// The title of the decision's button, which the confirmation repeats.
[[nodiscard]] QString decisionTitle(ApprovalStatus decision);
// Rejecting and cancelling cannot be taken back: their buttons carry the destructive look.
[[nodiscard]] bool isDestructive(ApprovalStatus decision);

// The signed action of a decision.
struct DecisionAction {
    QString kind;
    QJsonObject data;

    friend bool operator==(const DecisionAction&, const DecisionAction&) = default;
};
// "decide_request" with {"id", "approve"} for an approval or a rejection, "cancel_request" with
// {"id"} alone for a cancellation; the id in lower-case canonical form.
[[nodiscard]] DecisionAction decisionAction(const QUuid& requestID, ApprovalStatus decision);
